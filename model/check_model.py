"""Checks a saliency model file against what the library and the accelerator require of it.

    python3 model/check_model.py [--schema SCHEMA.fbs] MODEL.tflite

The library binds its images to the model's tensors by name and shape, and the accelerator's
operator filter must accept every node, since the default road has no CPU fallback. Prints one
line per broken rule and exits non-zero if there is any.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tflite_graph as tg  # noqa: E402

INPUT_SHAPE = [1, 192, 256, 3]
OUTPUT_SHAPE = [1, 192, 256, 1]
MAX_BYTES = 430 * 1024

# Operators the graph may hold, with the highest version the accelerator takes. Activations ride on
# the convolutions: an activation of its own would be a further pass over a whole feature map.
ALLOWED = {"DEQUANTIZE": None, "CONV_2D": 5, "PAD": 2, "DEPTHWISE_CONV_2D": 6,
           "ADD": 4, "MAX_POOL_2D": 2, "RESIZE_BILINEAR": None, "CONCATENATION": 2}
# The activations that a convolution or an addition may carry: those that the CPU's kernels fold
# into the operator's own output clamp.
FOLDED_ACTIVATIONS = ("NONE", "RELU", "RELU6")


class Checker:
    def __init__(self, schema, data):
        self.s = schema
        self.data = data
        self.problems = []
        model = schema.Model.Model.GetRootAs(data, 0)
        self.model = schema.Model.ModelT.InitFromObj(model)
        self.codes = {v: k for k, v in vars(schema.BuiltinOperator.BuiltinOperator).items()
                      if not k.startswith("_")}
        self.types = {v: k for k, v in vars(schema.TensorType.TensorType).items()
                      if not k.startswith("_")}

    def fail(self, text):
        self.problems.append(text)

    def run(self):
        if self.data[4:8] != b"TFL3":
            self.fail("the file identifier is not TFL3")
        if self.model.version != 3:
            self.fail(f"schema version {self.model.version}, not 3")
        if len(self.data) > MAX_BYTES:
            self.fail(f"{len(self.data)} bytes, more than {MAX_BYTES}")
        if len(self.model.subgraphs) != 1:
            self.fail(f"{len(self.model.subgraphs)} subgraphs, not one")
        self.g = self.model.subgraphs[0]
        if _text(self.g.name) != tg.SUBGRAPH:
            self.fail(f"the subgraph is named {_text(self.g.name)!r}")
        self.check_tensors()
        self.check_interface()
        self.producers = {}
        for op in self.g.operators:
            for o in op.outputs:
                self.producers.setdefault(o, op)
        for index, op in enumerate(self.g.operators):
            self.check_operator(index, op)
        return self.problems

    def name(self, t):
        return _text(self.g.tensors[t].name)

    def shape(self, t):
        return [int(d) for d in self.g.tensors[t].shape]

    def type(self, t):
        return self.types[self.g.tensors[t].type]

    def constant(self, t):
        tensor = self.g.tensors[t]
        buffer = self.model.buffers[tensor.buffer]
        return buffer.data is not None and len(buffer.data) > 0

    def opcode(self, op):
        code = self.model.operatorCodes[op.opcodeIndex]
        return self.codes[max(code.builtinCode, code.deprecatedBuiltinCode)], code.version

    def constant_parameter(self, t):
        """Constant, or the DEQUANTIZE of a constant parameter."""
        if self.constant(t):
            return True
        producer = self.producers.get(t)
        return (producer is not None and self.opcode(producer)[0] == "DEQUANTIZE"
                and self.constant_parameter(producer.inputs[0]))

    def check_tensors(self):
        names = [self.name(t) for t in range(len(self.g.tensors))]
        duplicates = {n for n in names if names.count(n) > 1}
        if duplicates:
            self.fail(f"tensor names used twice: {sorted(duplicates)}")
        for t, tensor in enumerate(self.g.tensors):
            if tensor.shapeSignature is not None and -1 in list(tensor.shapeSignature):
                self.fail(f"{self.name(t)}: -1 in its shape signature")
            if self.constant(t) and self.type(t) not in ("FLOAT16", "INT32"):
                self.fail(f"{self.name(t)}: constant of type {self.type(t)}, not float16")
        for b, buffer in enumerate(self.model.buffers):
            if buffer.data is not None and len(buffer.data) > 0:
                offset = _data_offset(self.s, self.data, b)
                if offset % 16:
                    self.fail(f"buffer {b} starts at {offset}, not on 16 bytes")

    def check_interface(self):
        g = self.g
        for what, tensors, name, shape in [("input", g.inputs, tg.INPUT_NAME, INPUT_SHAPE),
                                           ("output", g.outputs, tg.OUTPUT_NAME, OUTPUT_SHAPE)]:
            if len(tensors) != 1:
                self.fail(f"{len(tensors)} {what}s, not one")
                continue
            t = tensors[0]
            if self.name(t) != name or self.shape(t) != shape or self.type(t) != "FLOAT32":
                self.fail(f"{what} is {self.name(t)} {self.type(t)} {self.shape(t)}, "
                          f"not {name} FLOAT32 {shape}")
        signatures = self.model.signatureDefs or []
        if len(signatures) != 1 or _text(signatures[0].signatureKey) != tg.SIGNATURE:
            self.fail(f"the signatures are not one {tg.SIGNATURE!r}")
            return
        sig = signatures[0]
        inputs = {_text(m.name): m.tensorIndex for m in sig.inputs}
        outputs = {_text(m.name): m.tensorIndex for m in sig.outputs}
        if inputs != {tg.INPUT_KEY: g.inputs[0]} or outputs != {tg.OUTPUT_KEY: g.outputs[0]}:
            self.fail(f"the signature maps {inputs} and {outputs}")

    def check_operator(self, index, op):
        code, version = self.opcode(op)
        where = f"operator {index} ({code})"
        if code not in ALLOWED:
            self.fail(f"{where}: not an allowed operator")
            return
        if ALLOWED[code] is not None and version > ALLOWED[code]:
            self.fail(f"{where}: version {version}")
        for t in op.inputs:
            if t >= 0 and self.type(t) not in ("FLOAT32", "INT32", "FLOAT16"):
                self.fail(f"{where}: input {self.name(t)} of type {self.type(t)}")
        options = op.builtinOptions
        none = self.s.ActivationFunctionType.ActivationFunctionType.NONE
        if code in ("MAX_POOL_2D", "CONCATENATION") and options.fusedActivationFunction != none:
            self.fail(f"{where}: fused activation")
        if code == "CONCATENATION" and len(op.inputs) < 2:
            self.fail(f"{where}: fewer than two inputs")
        if code in ("CONV_2D", "DEPTHWISE_CONV_2D", "ADD"):
            activations = self.s.ActivationFunctionType.ActivationFunctionType
            if options.fusedActivationFunction not in \
                    [getattr(activations, a) for a in FOLDED_ACTIVATIONS]:
                self.fail(f"{where}: fused activation {options.fusedActivationFunction}, "
                          f"not one of {', '.join(FOLDED_ACTIVATIONS)}")
        if code in ("CONV_2D", "DEPTHWISE_CONV_2D"):
            if len(op.inputs) >= 3 and op.inputs[2] != -1 and \
                    not self.constant_parameter(op.inputs[2]):
                self.fail(f"{where}: the bias is not constant")
            if not self.constant_parameter(op.inputs[1]):
                self.fail(f"{where}: the weights are not constant")
            if self.producers.get(op.inputs[1]) is None or \
                    self.opcode(self.producers[op.inputs[1]])[0] != "DEQUANTIZE":
                self.fail(f"{where}: weights not stored as float16")
        if code == "ADD":
            a, b = op.inputs
            if self.constant(a) and self.constant(b):
                self.fail(f"{where}: both inputs constant")
            for x, y in zip(reversed(self.shape(a)), reversed(self.shape(b))):
                if x != 1 and y != 1 and x != y:
                    self.fail(f"{where}: shapes do not broadcast")
        if code == "PAD":
            paddings = op.inputs[1]
            rank = len(self.shape(op.inputs[0]))
            if self.type(paddings) != "INT32" or self.shape(paddings) != [rank, 2]:
                self.fail(f"{where}: paddings not int32 [{rank}, 2]")
            elif not self.constant(paddings):
                self.fail(f"{where}: paddings not constant")
            else:
                values = np.frombuffer(bytes(self.model.buffers[
                    self.g.tensors[paddings].buffer].data), np.int32).reshape(rank, 2)
                if rank >= 4 and values[:rank - 3].any():
                    self.fail(f"{where}: padding on the batch")
        if code == "DEQUANTIZE" and not self.constant(op.inputs[0]):
            self.fail(f"{where}: dequantizes a tensor that is not constant")


def _text(value):
    return value.decode() if isinstance(value, bytes) else value


def _data_offset(schema, data, index):
    model = schema.Model.Model.GetRootAs(data, 0)
    buffer = model.Buffers(index)
    # The vector's first element, as an offset into the file.
    o = buffer._tab.Offset(4)
    return buffer._tab.Vector(o)


def check_file(schema, path):
    with open(path, "rb") as f:
        data = f.read()
    return Checker(schema, data).run()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--schema", help="schema.fbs of TensorFlow Lite (default: the one "
                        "that the release build found)")
    parser.add_argument("--flatc", default="flatc")
    parser.add_argument("model")
    args = parser.parse_args()
    problems = check_file(tg.load_schema(args.schema or tg.schema_of_build(), args.flatc), args.model)
    for problem in problems:
        print(problem)
    print(f"{args.model}: {'OK' if not problems else f'{len(problems)} problems'}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
