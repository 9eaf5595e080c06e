"""Writes a TensorFlow Lite flatbuffer for the network, with the schema's own generated code.

The Python classes come from the schema (schema.fbs of the TensorFlow Lite sources) through
`flatc --python --gen-object-api`, run once into a temporary folder, so the file's layout is the
schema's and nothing of it is written by hand here.
"""

import argparse
import atexit
import importlib
import math
import os
import shutil
import subprocess
import sys
import tempfile

import flatbuffers
import numpy as np

INPUT_NAME = "serving_default_input_1:0"
OUTPUT_NAME = "StatefulPartitionedCall:0"
SIGNATURE = "serving_default"
INPUT_KEY, OUTPUT_KEY = "input_1", "saliency"
SUBGRAPH = "main"


def schema_of_build(build="build/release"):
    """The schema of the TensorFlow Lite sources that a build of the library uses."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    note = os.path.join(root, build, "tflite_schema.txt")
    if not os.path.exists(note):
        sys.exit(f"{note} is missing: configure the release build first, or pass --schema")
    with open(note) as f:
        return f.read().strip()


def schema_from_command_line():
    """For a test program: the schema that --schema and --flatc name (by default the release
    build's), and the remaining arguments."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--schema")
    parser.add_argument("--flatc", default="flatc")
    args, rest = parser.parse_known_args()
    return load_schema(args.schema or schema_of_build(), args.flatc), rest


def load_schema(schema_path, flatc="flatc"):
    """Generates and imports the schema's Python package; returns its module namespace."""
    folder = tempfile.mkdtemp(prefix="tflite_schema_")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    subprocess.run([flatc, "--python", "--gen-object-api", "-o", folder, schema_path], check=True)
    sys.path.insert(0, folder)

    class Schema:
        pass

    schema = Schema()
    for name in ["Model", "SubGraph", "Tensor", "Operator", "OperatorCode", "Buffer",
                 "SignatureDef", "TensorMap", "BuiltinOperator", "BuiltinOptions", "TensorType",
                 "Padding", "ActivationFunctionType", "Conv2DOptions",
                 "DepthwiseConv2DOptions", "AddOptions", "ConcatenationOptions",
                 "ResizeBilinearOptions", "DequantizeOptions"]:
        module = importlib.import_module("tflite." + name)
        setattr(schema, name, module)
    return schema


# The operators of the graph and the version of each that its options call for.
VERSIONS = {"DEQUANTIZE": 3, "CONV_2D": 1, "DEPTHWISE_CONV_2D": 1, "ADD": 1,
            "CONCATENATION": 1, "RESIZE_BILINEAR": 3}


class Graph:
    """One subgraph in NHWC, built operator by operator. Weights arrive as PyTorch tensors in
    NCHW layouts and are stored as float16 behind DEQUANTIZE operators."""

    def __init__(self, schema):
        self.s = schema
        self.tensors = []  # TensorT
        self.shapes = []
        self.buffers = [schema.Buffer.BufferT()]  # Buffer 0 is the empty one, by convention.
        self.operators = []
        self.opcodes = {}  # name -> index
        self.names = set()
        self.counter = 0

    # Tensors.
    def tensor(self, shape, name, type_name="FLOAT32", data=None):
        assert name not in self.names, name
        self.names.add(name)
        t = self.s.Tensor.TensorT()
        t.shape = [int(d) for d in shape]
        t.type = getattr(self.s.TensorType.TensorType, type_name)
        t.name = name
        t.buffer = 0
        if data is not None:
            buffer = self.s.Buffer.BufferT()
            buffer.data = np.ascontiguousarray(data).tobytes()
            self.buffers.append(buffer)
            t.buffer = len(self.buffers) - 1
        self.tensors.append(t)
        self.shapes.append(tuple(t.shape))
        return len(self.tensors) - 1

    def size(self, x):
        """(height, width) of an NHWC tensor."""
        return self.shapes[x][1], self.shapes[x][2]

    def fresh(self, kind):
        self.counter += 1
        return f"{kind}_{self.counter}"

    def weights(self, array, name):
        """A float16 constant and the DEQUANTIZE that makes it float32; returns the latter."""
        array = np.asarray(array, np.float32)
        half = self.tensor(array.shape, name + "/float16", "FLOAT16", array.astype(np.float16))
        full = self.tensor(array.shape, name)
        self.operator("DEQUANTIZE", [half], [full])
        return full

    def operator(self, code, inputs, outputs, options_type=None, options=None):
        if code not in self.opcodes:
            self.opcodes[code] = len(self.opcodes)
        op = self.s.Operator.OperatorT()
        op.opcodeIndex = self.opcodes[code]
        op.inputs, op.outputs = list(inputs), list(outputs)
        if options is not None:
            op.builtinOptionsType = getattr(self.s.BuiltinOptions.BuiltinOptions, options_type)
            op.builtinOptions = options
        self.operators.append(op)

    # Layers.
    def input(self, shape):
        return self.tensor(shape, INPUT_NAME)

    def _convolution(self, kind, x, weight, bias, stride, relu, layout, options_type, options):
        name = self.fresh(kind)
        w = self.weights(layout(weight.numpy()), name + "/weights")
        b = self.weights(bias.numpy(), name + "/bias")
        height, width = self.size(x)
        channels = self.shapes[w][3] if kind == "depthwise" else self.shapes[w][0]
        shape = (1, math.ceil(height / stride), math.ceil(width / stride), channels)
        y = self.tensor(shape, name)
        options.padding = self.s.Padding.Padding.SAME
        options.strideW = options.strideH = stride
        options.dilationWFactor = options.dilationHFactor = 1
        activations = self.s.ActivationFunctionType.ActivationFunctionType
        options.fusedActivationFunction = activations.RELU if relu else activations.NONE
        self.operator("CONV_2D" if kind == "conv" else "DEPTHWISE_CONV_2D", [x, w, b], [y],
                      options_type, options)
        return y

    def conv(self, x, weight, bias, stride, relu=False):
        # [out, in, h, w] to [out, h, w, in].
        return self._convolution("conv", x, weight, bias, stride, relu,
                                 lambda w: w.transpose(0, 2, 3, 1), "Conv2DOptions",
                                 self.s.Conv2DOptions.Conv2DOptionsT())

    def depthwise_conv(self, x, weight, bias, stride, relu=False):
        options = self.s.DepthwiseConv2DOptions.DepthwiseConv2DOptionsT()
        options.depthMultiplier = 1
        # [channels, 1, h, w] to [1, h, w, channels].
        return self._convolution("depthwise", x, weight, bias, stride, relu,
                                 lambda w: w.transpose(1, 2, 3, 0), "DepthwiseConv2DOptions",
                                 options)

    def add(self, a, b, relu=False):
        assert self.shapes[a] == self.shapes[b]
        y = self.tensor(self.shapes[a], self.fresh("add"))
        options = self.s.AddOptions.AddOptionsT()
        activations = self.s.ActivationFunctionType.ActivationFunctionType
        options.fusedActivationFunction = activations.RELU if relu else activations.NONE
        self.operator("ADD", [a, b], [y], "AddOptions", options)
        return y

    def concat(self, inputs):
        shape = list(self.shapes[inputs[0]])
        shape[3] = sum(self.shapes[i][3] for i in inputs)
        y = self.tensor(shape, self.fresh("concat"))
        options = self.s.ConcatenationOptions.ConcatenationOptionsT()
        options.axis = 3
        options.fusedActivationFunction = self.s.ActivationFunctionType.ActivationFunctionType.NONE
        self.operator("CONCATENATION", inputs, [y], "ConcatenationOptions", options)
        return y

    def resize(self, x, size):
        name = self.fresh("resize")
        target = self.tensor([2], name + "/size", "INT32", np.array(size, np.int32))
        y = self.tensor((1, size[0], size[1], self.shapes[x][3]), name)
        options = self.s.ResizeBilinearOptions.ResizeBilinearOptionsT()
        options.alignCorners = False
        options.halfPixelCenters = True
        self.operator("RESIZE_BILINEAR", [x, target], [y], "ResizeBilinearOptions", options)
        return y

    # The file.
    def finish(self, x, output, description):
        """The model's bytes, with `x` as input and `output` renamed to the output's name."""
        s = self.s
        self.names.discard(self.tensors[output].name)
        assert OUTPUT_NAME not in self.names
        self.tensors[output].name = OUTPUT_NAME

        subgraph = s.SubGraph.SubGraphT()
        subgraph.name = SUBGRAPH
        subgraph.tensors, subgraph.operators = self.tensors, self.operators
        subgraph.inputs, subgraph.outputs = [x], [output]

        codes = []
        for name in sorted(self.opcodes, key=self.opcodes.get):
            code = s.OperatorCode.OperatorCodeT()
            value = getattr(s.BuiltinOperator.BuiltinOperator, name)
            code.builtinCode = value
            code.deprecatedBuiltinCode = min(value, 127)
            code.version = VERSIONS[name]
            codes.append(code)

        def tensor_map(key, index):
            entry = s.TensorMap.TensorMapT()
            entry.name, entry.tensorIndex = key, index
            return entry

        signature = s.SignatureDef.SignatureDefT()
        signature.signatureKey = SIGNATURE
        signature.subgraphIndex = 0
        signature.inputs = [tensor_map(INPUT_KEY, x)]
        signature.outputs = [tensor_map(OUTPUT_KEY, output)]

        model = s.Model.ModelT()
        model.version = 3
        model.description = description
        model.operatorCodes = codes
        model.subgraphs = [subgraph]
        model.buffers = self.buffers
        model.signatureDefs = [signature]

        return pack(s, model)


def pack(schema, model, alignment=16):
    """The bytes of a ModelT, every buffer's data starting on `alignment` bytes of the file (the
    default is what the library needs; a test asks for less to make a file that breaks it)."""
    builder = flatbuffers.Builder(1 << 20)
    _pack_buffers_aligned(schema, alignment)
    builder.Finish(model.Pack(builder), file_identifier=b"TFL3")
    return bytes(builder.Output())


def _pack_buffers_aligned(schema, alignment):
    """Makes every buffer's data start on a boundary of `alignment` bytes of the file: kernels
    that read float16 or SIMD vectors straight from the mapped model need 16."""

    def pack(self, b):
        data = None
        if self.data is not None:
            raw = bytes(self.data)
            b.StartVector(1, len(raw), alignment)
            b.head = b.Head() - len(raw)
            b.Bytes[b.Head():b.Head() + len(raw)] = raw
            data = b.EndVector()
        schema.Buffer.BufferStart(b)
        if data is not None:
            schema.Buffer.BufferAddData(b, data)
        return schema.Buffer.BufferEnd(b)

    schema.Buffer.BufferT.Pack = pack
