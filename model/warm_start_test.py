"""Tests that a network started from an exported file computes what the file's network computed.

    python3 model/warm_start_test.py [--schema SCHEMA.fbs]
"""

import os
import sys
import unittest
from unittest import mock

import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export  # noqa: E402
import net as net_module  # noqa: E402
import tflite_graph as tg  # noqa: E402
import warm_start  # noqa: E402
from net import HEIGHT, WIDTH, SaliencyNet  # noqa: E402

SCHEMA = None


def exported_network(seed, squash=net_module.SQUASH):
    """An untrained network whose normalisations do something, and its file, exported with
    `squash`."""
    torch.manual_seed(seed)
    net = SaliencyNet()
    for m in net.modules():
        if isinstance(m, torch.nn.BatchNorm2d):
            m.running_mean.uniform_(-0.2, 0.2)
            m.running_var.uniform_(0.5, 2.0)
            m.weight.data.uniform_(0.5, 1.5)
            m.bias.data.uniform_(-0.2, 0.2)
    net.eval()
    with mock.patch.object(net_module, "SQUASH", squash):
        return net, export.build_model(net, SCHEMA, "test")


def tolerance(logits, squash):
    """How far a network started from a file exported with `squash` may be from its logits: the
    file holds float16 weights, and the head's bias, near 0.5 once squashed, is rounded to half of
    float16's step there, whatever the logits' scale."""
    low, high = squash
    return 0.02 * logits.abs().max().item() + (high - low) * 2.0 ** -12


class WarmStartTest(unittest.TestCase):
    def test_the_started_network_computes_the_files_network_while_training(self):
        original, data = exported_network(1)
        frames = torch.rand(4, 3, HEIGHT, WIDTH)
        started = SaliencyNet().train()
        fresh = warm_start.warm_start(started, warm_start.file_convolutions(SCHEMA, data), frames)
        self.assertEqual(fresh, [])
        with torch.no_grad():
            expected, actual = original(frames), started(frames)
        self.assertLess((expected - actual).abs().max().item(),
                        tolerance(expected, net_module.SQUASH))

    def test_a_file_of_another_squash_is_read_with_that_squash(self):
        low, high = net_module.SQUASH
        other = (low - 2.0, high + 2.0)
        original, data = exported_network(2, other)
        frames = torch.rand(2, 3, HEIGHT, WIDTH)
        with torch.no_grad():
            expected = original(frames)
        for squash, right in ((other, True), (net_module.SQUASH, False)):
            started = SaliencyNet().train()
            warm_start.warm_start(started, warm_start.file_convolutions(SCHEMA, data), frames,
                                  squash)
            with torch.no_grad():
                error = (expected - started(frames)).abs().max().item()
            self.assertEqual(error < tolerance(expected, other), right, squash)

    def test_a_separable_head_with_biases_joins_into_the_same_convolution(self):
        torch.manual_seed(3)
        depthwise, depthwise_bias = torch.randn(4, 1, 3, 3), torch.randn(4)
        pointwise, pointwise_bias = torch.randn(1, 4, 1, 1), torch.randn(1)
        x = torch.randn(1, 4, 8, 8)
        expected = F.conv2d(F.conv2d(x, depthwise, depthwise_bias, padding=1, groups=4),
                            pointwise, pointwise_bias)
        weight, bias = warm_start.joined_head([(depthwise, depthwise_bias),
                                               (pointwise, pointwise_bias)])
        actual = F.conv2d(x, weight, bias, padding=1)
        self.assertLess((expected - actual).abs().max().item(), 1e-4)

    def test_a_file_of_another_network_is_refused(self):
        _, data = exported_network(2)
        convolutions = warm_start.file_convolutions(SCHEMA, data)[:-3]
        with self.assertRaises(ValueError):
            warm_start.warm_start(SaliencyNet(), convolutions, torch.rand(2, 3, HEIGHT, WIDTH))


if __name__ == "__main__":
    SCHEMA, rest = tg.schema_from_command_line()
    unittest.main(argv=[sys.argv[0]] + rest)
