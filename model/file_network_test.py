"""Tests that file_network.py computes what the network of a model file computes.

    python3 model/file_network_test.py [--schema SCHEMA.fbs]
"""

import os
import sys
import unittest

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_network  # noqa: E402
import tflite_graph as tg  # noqa: E402
from net import HEIGHT, WIDTH  # noqa: E402
import warm_start_test  # noqa: E402
from warm_start_test import exported_network  # noqa: E402

SCHEMA = None


def one_operator_file(code, slope):
    """A 3 x 3 convolution of 3 to 4 channels, then `code` with the constant `slope`."""
    g = tg.Graph(SCHEMA)
    x = g.input((1, 8, 8, 3))
    torch.manual_seed(3)
    weight, bias = torch.randn(4, 3, 3, 3), torch.randn(4)
    y = g.conv(x, weight, bias, 1)
    z = g.tensor(g.shapes[y], "activated")
    g.operator(code, [y, g.weights(slope.reshape(1, 1, 4), "slope")], [z])
    saved = dict(tg.VERSIONS)
    tg.VERSIONS[code] = 1
    try:
        data = g.finish(x, z, "test")
    finally:
        tg.VERSIONS.clear()
        tg.VERSIONS.update(saved)
    return data, weight, bias


class FileNetworkTest(unittest.TestCase):
    def test_an_exported_network_computes_the_network(self):
        net, data = exported_network(4)
        frames = torch.rand(2, 3, HEIGHT, WIDTH)
        runner = file_network.FileNetwork(SCHEMA, data)
        with torch.no_grad():
            expected, actual = net(frames), runner(frames)
        self.assertEqual(actual.shape, expected.shape)
        # The file holds float16 weights.
        scale = expected.abs().max().item()
        self.assertLess((expected - actual).abs().max().item(), 0.02 * scale)

    def test_a_learnt_slope_below_zero_scales_each_channel(self):
        slope = np.array([0.0, 0.1, 0.5, 2.0], np.float32)
        data, weight, bias = one_operator_file("PRELU", slope)
        x = torch.randn(1, 3, 8, 8)
        y = F.conv2d(F.pad(x, (1, 1, 1, 1)), weight, bias)
        expected = torch.where(y >= 0, y, y * torch.from_numpy(slope).reshape(1, 4, 1, 1))
        actual = file_network.FileNetwork(SCHEMA, data, squash=(0.0, 1.0))(x)
        self.assertLess((expected - actual).abs().max().item(), 0.01 * y.abs().max().item())

    def test_an_operator_that_it_lacks_is_refused(self):
        data, _, _ = one_operator_file("MUL", np.ones(4, np.float32))
        with self.assertRaisesRegex(ValueError, "holds MUL"):
            file_network.FileNetwork(SCHEMA, data)


if __name__ == "__main__":
    SCHEMA, rest = tg.schema_from_command_line()
    warm_start_test.SCHEMA = SCHEMA
    unittest.main(argv=[sys.argv[0]] + rest)
