"""Tests that resquash.py changes only the map's squash of a model file.

    python3 model/resquash_test.py [--schema SCHEMA.fbs]
"""

import copy
import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_network  # noqa: E402
import resquash  # noqa: E402
import tflite_graph as tg  # noqa: E402
from net import SQUASH  # noqa: E402

SCHEMA = None
MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                     "v17_2_yuv_float16_256x192.tflite")


def logits(data, squash, frame):
    return file_network.FileNetwork(SCHEMA, data, squash)(frame)


class ResquashTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(MODEL, "rb") as f:
            cls.data = f.read()
        cls.frame = torch.rand(1, 3, 192, 256, generator=torch.Generator().manual_seed(4))
        cls.expected = logits(cls.data, SQUASH, cls.frame)

    def test_the_file_gives_the_same_logits_at_the_other_squash(self):
        # Halving and doubling the head are exact in float16; other scales round its weights.
        for other, tolerance in (((-8.0, 8.0), 1e-4), ((-6.0, 6.0), 2e-2)):
            with self.subTest(other):
                data = resquash.resquash(SCHEMA, self.data, SQUASH, other)
                error = (logits(data, other, self.frame) - self.expected).abs().max().item()
                self.assertLess(error, tolerance)

    def test_only_the_head_changes(self):
        data = resquash.resquash(SCHEMA, self.data, SQUASH, (-8.0, 8.0))
        self.assertEqual(len(data), len(self.data))
        changed = sum(a != b for a, b in zip(data, self.data))
        # The 3 x 3 depthwise weights of 16 channels and the sum's bias, two bytes each.
        self.assertGreater(changed, 0)
        self.assertLessEqual(changed, 2 * (3 * 3 * 16 + 1))

    def test_refuses_a_head_that_carries_an_activation(self):
        model = SCHEMA.Model.ModelT.InitFromObj(SCHEMA.Model.Model.GetRootAs(self.data, 0))
        model = copy.deepcopy(model)
        codes = SCHEMA.BuiltinOperator.BuiltinOperator
        last = [op for op in model.subgraphs[0].operators
                if model.operatorCodes[op.opcodeIndex].builtinCode == codes.CONV_2D][-1]
        last.builtinOptions.fusedActivationFunction = \
            SCHEMA.ActivationFunctionType.ActivationFunctionType.RELU
        with self.assertRaisesRegex(ValueError, "activation"):
            resquash.resquash(SCHEMA, tg.pack(SCHEMA, model), SQUASH, (-8.0, 8.0))


if __name__ == "__main__":
    SCHEMA, rest = tg.schema_from_command_line()
    unittest.main(argv=[sys.argv[0]] + rest)
