"""Tests that the exporter writes a graph that check_model.py accepts, with the activations on the
convolutions and additions.

    python3 model/export_test.py [--schema SCHEMA.fbs]

Builds the graph of an untrained network: the weights do not matter to the rules.
"""

import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_model  # noqa: E402
import export  # noqa: E402
import tflite_graph as tg  # noqa: E402
from net import SaliencyNet  # noqa: E402

SCHEMA = None


class ExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.manual_seed(0)
        net = SaliencyNet().eval()
        cls.data = export.build_model(net, SCHEMA, "test")
        cls.model = SCHEMA.Model.ModelT.InitFromObj(SCHEMA.Model.Model.GetRootAs(cls.data, 0))

    def test_the_checker_accepts_the_exported_graph(self):
        self.assertEqual(check_model.Checker(SCHEMA, self.data).run(), [])

    def test_convolutions_and_additions_carry_the_activations(self):
        net = SaliencyNet()
        expected = sum(1 for m in net.modules() if getattr(m, "act", False) is True)
        codes = SCHEMA.BuiltinOperator.BuiltinOperator
        relu = SCHEMA.ActivationFunctionType.ActivationFunctionType.RELU
        carried = [op for op in self.model.subgraphs[0].operators
                   if self.model.operatorCodes[op.opcodeIndex].builtinCode
                   in (codes.CONV_2D, codes.DEPTHWISE_CONV_2D, codes.ADD)
                   and op.builtinOptions.fusedActivationFunction == relu]
        self.assertEqual(len(carried), expected)
        self.assertGreater(expected, 0)


if __name__ == "__main__":
    SCHEMA, rest = tg.schema_from_command_line()
    unittest.main(argv=[sys.argv[0]] + rest)
