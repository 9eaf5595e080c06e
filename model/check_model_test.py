"""Tests that check_model.py accepts the model that the project keeps and names each rule it breaks.

    python3 model/check_model_test.py [--schema SCHEMA.fbs] [--flatc FLATC]

Breaks one rule at a time in a copy of model/v17_2_yuv_float16_256x192.tflite. Needs numpy and
flatbuffers, not PyTorch, so that the build's tests run it.
"""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_model  # noqa: E402
import tflite_graph as tg  # noqa: E402

SCHEMA = None
MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                     "v17_2_yuv_float16_256x192.tflite")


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


def padded_past_the_limit(model, text):
    # An unused buffer that takes the file over its size limit.
    buffer = SCHEMA.Buffer.BufferT()
    buffer.data = bytes(check_model.MAX_BYTES)
    model.buffers.append(buffer)


def second_subgraph(model, text):
    model.subgraphs.append(copy.deepcopy(model.subgraphs[0]))


def computed_bias(model, text):
    # A convolution whose bias is the frame itself, which the accelerator cannot take as a bias.
    first(model, "CONV_2D").inputs[2] = model.subgraphs[0].inputs[0]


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
    ("a file of more than 430 KB", padded_past_the_limit, "bytes, more than 440320"),
    ("two subgraphs", second_subgraph, "2 subgraphs, not one"),
    ("a bias that is computed", computed_bias, "the bias is not constant"),
]


class CheckModelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(MODEL, "rb") as f:
            cls.data = f.read()
        cls.model = SCHEMA.Model.ModelT.InitFromObj(SCHEMA.Model.Model.GetRootAs(cls.data, 0))

    def test_accepts_the_kept_model_and_its_copy(self):
        self.assertEqual(check_model.Checker(SCHEMA, self.data).run(), [])
        self.assertEqual(check_model.Checker(SCHEMA, tg.pack(SCHEMA, self.model)).run(), [])

    def test_reports_each_broken_rule(self):
        for label, breakage, expected in BREAKAGES:
            with self.subTest(label):
                model = copy.deepcopy(self.model)
                breakage(model, label)
                problems = check_model.Checker(SCHEMA, tg.pack(SCHEMA, model)).run()
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_reports_data_off_the_16_byte_boundaries(self):
        problems = check_model.Checker(SCHEMA, tg.pack(SCHEMA, self.model, alignment=4)).run()
        self.assertTrue(problems)
        self.assertTrue(all("not on 16 bytes" in p for p in problems), problems)


if __name__ == "__main__":
    SCHEMA, rest = tg.schema_from_command_line()
    unittest.main(argv=[sys.argv[0]] + rest)
