"""Tests that the hints compare a network's features with the file's tensors of the same points.

    python3 model/hints_test.py [--schema SCHEMA.fbs]
"""

import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_network  # noqa: E402
import file_network_test  # noqa: E402
import hints  # noqa: E402
import tflite_graph as tg  # noqa: E402
import warm_start_test  # noqa: E402
from net import HEIGHT, WIDTH, SaliencyNet  # noqa: E402


class HintsTest(unittest.TestCase):
    def test_a_networks_own_file_gives_it_its_own_features(self):
        net, data = warm_start_test.exported_network(5)
        hinting = hints.Hints(net, file_network.FileNetwork(warm_start_test.SCHEMA, data))
        frames = torch.rand(2, 3, HEIGHT, WIDTH)
        with torch.no_grad():
            net(frames)
            _, wanted = file_network.FileNetwork(warm_start_test.SCHEMA, data)(
                frames, keep=hinting.tensors)
        for name, w in zip(hints.POINTS, wanted):
            own = hinting._seen[name]
            self.assertEqual(own.shape, w.shape, name)
            # The file holds float16 weights.
            self.assertLess((own - w).abs().max().item(), 0.02 * own.abs().max().item(), name)

    def test_the_loss_is_the_error_relative_to_the_files_features(self):
        net, data = warm_start_test.exported_network(6)
        hinting = hints.Hints(net, file_network.FileNetwork(warm_start_test.SCHEMA, data))
        for adapter in hinting.adapters:
            torch.nn.init.dirac_(adapter.weight)
            torch.nn.init.zeros_(adapter.bias)
        frames = torch.rand(2, 3, HEIGHT, WIDTH)
        with torch.no_grad():
            net(frames)
            own = [hinting._seen[name] for name in hints.POINTS]
            self.assertLess(hinting.loss(own).item(), 1e-6)
            self.assertAlmostEqual(hinting.loss([2 * t for t in own]).item(), 0.25, places=4)

    def test_a_file_without_a_points_shape_is_refused(self):
        data, _, _ = file_network_test.one_operator_file("PRELU", np.ones(4, np.float32))
        with self.assertRaisesRegex(ValueError, "computes no tensor"):
            hints.Hints(SaliencyNet(), file_network.FileNetwork(warm_start_test.SCHEMA, data))


if __name__ == "__main__":
    SCHEMA, rest = tg.schema_from_command_line()
    warm_start_test.SCHEMA = file_network_test.SCHEMA = SCHEMA
    unittest.main(argv=[sys.argv[0]] + rest)
