"""Tests that check_model.py accepts the exported graph and names each rule it breaks.

    python3 model/check_model_test.py [--schema SCHEMA.fbs]

Builds the graph of an untrained network (the weights do not matter to the rules), then breaks
one rule at a time in a copy of it.
"""

import copy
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


def first(model, code_name):
    """The first operator of the given kind, in a ModelT of the schema SCHEMA."""
    code = getattr(SCHEMA.BuiltinOperator.BuiltinOperator, code_name)
    for op in model.subgraphs[0].operators:
        if model.operatorCodes[op.opcodeIndex].builtinCode == code:
            return op
    raise LookupError(code_name)


def rename(model, text):
    model.subgraphs[0].tensors[5].name = model.subgraphs[0].tensors[6].name


def version(code_name, value):
    def change(model, text):
        code = getattr(SCHEMA.BuiltinOperator.BuiltinOperator, code_name)
        for c in model.operatorCodes:
            if c.builtinCode == code:
                c.version = value
    return change


def dynamic(model, text):
    tensor = model.subgraphs[0].tensors[model.subgraphs[0].inputs[0]]
    tensor.shapeSignature = [-1] + list(tensor.shape[1:])


def activation_of(code_name, activation):
    def change(model, text):
        first(model, code_name).builtinOptions.fusedActivationFunction = \
            getattr(SCHEMA.ActivationFunctionType.ActivationFunctionType, activation)
    return change


def prelu_in_place_of_add(model, text):
    # The operator code of the residual additions becomes PRELU: a graph with a separate
    # activation pass.
    for c in model.operatorCodes:
        if c.builtinCode == SCHEMA.BuiltinOperator.BuiltinOperator.ADD:
            c.builtinCode = c.deprecatedBuiltinCode = SCHEMA.BuiltinOperator.BuiltinOperator.PRELU


def float32_weights(model, text):
    # Make a convolution's weights a float32 constant in place of the DEQUANTIZE's output.
    subgraph = model.subgraphs[0]
    conv = first(model, "CONV_2D")
    half = next(op for op in subgraph.operators if op.outputs == [conv.inputs[1]]).inputs[0]
    subgraph.tensors[half].type = SCHEMA.TensorType.TensorType.FLOAT32
    conv.inputs[1] = half


def input_renamed(model, text):
    model.subgraphs[0].tensors[model.subgraphs[0].inputs[0]].name = "input"


def signature_key(model, text):
    model.signatureDefs[0].outputs[0].name = "output"


# Each way to break the graph, and a word that the checker's report must then hold.
BREAKAGES = [
    ("two tensors of one name", rename, "used twice"),
    ("a PRELU operator", prelu_in_place_of_add, "(PRELU): not an allowed operator"),
    ("CONV_2D version 6", version("CONV_2D", 6), "version 6"),
    ("activation fused into CONCATENATION", activation_of("CONCATENATION", "RELU"),
     "fused activation"),
    ("TANH fused into CONV_2D", activation_of("CONV_2D", "TANH"), "not one of NONE, RELU"),
    ("SIGN_BIT fused into DEPTHWISE_CONV_2D", activation_of("DEPTHWISE_CONV_2D", "SIGN_BIT"),
     "not one of NONE, RELU"),
    ("TANH fused into ADD", activation_of("ADD", "TANH"), "not one of NONE, RELU"),
    ("a dynamic batch", dynamic, "shape signature"),
    ("float32 weights", float32_weights, "float16"),
    ("another input name", input_renamed, "input is"),
    ("another output key", signature_key, "signature maps"),
]


class CheckModelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.manual_seed(0)
        net = SaliencyNet().eval()
        cls.data = export.build_model(net, SCHEMA, "test")
        cls.model = SCHEMA.Model.ModelT.InitFromObj(SCHEMA.Model.Model.GetRootAs(cls.data, 0))

    def test_accepts_the_exported_graph(self):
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

    def test_reports_each_broken_rule(self):
        for label, breakage, expected in BREAKAGES:
            with self.subTest(label):
                model = copy.deepcopy(self.model)
                breakage(model, label)
                problems = check_model.Checker(SCHEMA, tg.pack(SCHEMA, model)).run()
                self.assertTrue(any(expected in p for p in problems), problems)


if __name__ == "__main__":
    SCHEMA, rest = tg.schema_from_command_line()
    unittest.main(argv=[sys.argv[0]] + rest)
