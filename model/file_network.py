"""Runs the graph of a model file in PyTorch, so that a network exported before can teach a new
one whatever its layout and activations (see train.py --teacher and --hint).

It takes the operators that this project's model files hold: DEQUANTIZE of float16 constants,
CONV_2D and DEPTHWISE_CONV_2D with SAME or VALID padding and a fused ReLU or ReLU6, PRELU, ADD,
CONCATENATION of channels, and RESIZE_BILINEAR with half-pixel centres.
"""

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

from net import SQUASH, same_padding


class FileNetwork(nn.Module):
    """The file's graph as a frozen module. Input: [N, C, H, W], the file's NHWC input with the
    channels first; output: the graph's map as logits, [N, 1, H, W], with the linear squash that
    the file's last convolution carries undone. Raises ValueError for a graph that it cannot run."""

    def __init__(self, schema, data, squash=SQUASH):
        super().__init__()
        self.schema = schema
        self.squash = squash
        model = schema.Model.ModelT.InitFromObj(schema.Model.Model.GetRootAs(data, 0))
        self.graph = model.subgraphs[0]
        names = {value: name for name, value in vars(schema.BuiltinOperator.BuiltinOperator).items()
                 if not name.startswith("_")}
        self.constants = {}
        self.steps = []
        for op in self.graph.operators:
            code = model.operatorCodes[op.opcodeIndex]
            name = names[max(code.builtinCode, code.deprecatedBuiltinCode)]
            if name == "DEQUANTIZE":
                self.constants[op.outputs[0]] = self._constant(model, op.inputs[0])
                continue
            if name not in self.RUNNERS:
                raise ValueError(f"the model file holds {name}, which this runner lacks")
            self.steps.append((getattr(self, self.RUNNERS[name]), op))
            for t in op.inputs:
                stored = model.buffers[self.graph.tensors[t].buffer].data
                if t not in self.constants and stored is not None and len(stored):
                    self.constants[t] = self._constant(model, t)

    def _constant(self, model, index):
        tensor = self.graph.tensors[index]
        types = self.schema.TensorType.TensorType
        stored = {types.FLOAT16: np.float16, types.FLOAT32: np.float32, types.INT32: np.int32}
        values = np.frombuffer(bytes(model.buffers[tensor.buffer].data), stored[tensor.type])
        values = values.astype(np.int64 if tensor.type == types.INT32 else np.float32)
        return torch.from_numpy(values.reshape(list(tensor.shape)))

    def last_tensor_shaped(self, channels, height, width):
        """The index of the last tensor that the graph computes with this shape (one frame).
        Raises ValueError when it computes none."""
        wanted = [1, height, width, channels]
        found = [op.outputs[0] for _, op in self.steps
                 if list(self.graph.tensors[op.outputs[0]].shape) == wanted]
        if not found:
            raise ValueError(f"the graph computes no tensor of {channels} x {height} x {width}")
        return found[-1]

    @torch.no_grad()
    def forward(self, x, keep=()):
        """The logits; with `keep`, a list of tensor indices, also those tensors ([N, C, H, W])."""
        values = dict(self.constants)
        values[self.graph.inputs[0]] = x
        for run, op in self.steps:
            values[op.outputs[0]] = run(op, *[values[t] for t in op.inputs])
        low, high = self.squash
        logits = values[self.graph.outputs[0]] * (high - low) + low
        if keep:
            return logits, [values[t] for t in keep]
        return logits

    RUNNERS = {"CONV_2D": "_conv", "DEPTHWISE_CONV_2D": "_depthwise_conv", "PRELU": "_prelu",
               "ADD": "_add", "CONCATENATION": "_concatenation",
               "RESIZE_BILINEAR": "_resize_bilinear"}

    def _conv(self, op, x, weight, bias):
        weight = weight.permute(0, 3, 1, 2)  # [out, h, w, in] to [out, in, h, w].
        return self._convolution(op, x, weight, bias, groups=1)

    def _depthwise_conv(self, op, x, weight, bias):
        weight = weight.permute(3, 0, 1, 2)  # [1, h, w, channels] to [channels, 1, h, w].
        return self._convolution(op, x, weight, bias, groups=weight.shape[0])

    def _convolution(self, op, x, weight, bias, groups):
        options = op.builtinOptions
        if options.padding == self.schema.Padding.Padding.SAME:
            top, bottom = same_padding(x.shape[2], weight.shape[2], options.strideH)
            left, right = same_padding(x.shape[3], weight.shape[3], options.strideW)
            x = F.pad(x, (left, right, top, bottom))
        y = F.conv2d(x, weight, bias, (options.strideH, options.strideW), groups=groups)
        return self._activation(op, y)

    def _prelu(self, op, x, slope):
        return torch.where(x >= 0, x, x * slope.reshape(1, -1, 1, 1))

    def _add(self, op, a, b):
        return self._activation(op, a + b)

    def _concatenation(self, op, *inputs):
        if op.builtinOptions.axis not in (3, -1):
            raise ValueError("only a concatenation of channels is taken")
        return self._activation(op, torch.cat(inputs, 1))

    def _resize_bilinear(self, op, x, size):
        options = op.builtinOptions
        if options.alignCorners or not options.halfPixelCenters:
            raise ValueError("only a resize with half-pixel centres is taken")
        return F.interpolate(x, size=tuple(int(v) for v in size), mode="bilinear",
                             align_corners=False)

    def _activation(self, op, y):
        kinds = self.schema.ActivationFunctionType.ActivationFunctionType
        kind = op.builtinOptions.fusedActivationFunction
        if kind == kinds.RELU:
            return F.relu(y)
        if kind == kinds.RELU6:
            return F.relu6(y)
        if kind != kinds.NONE:
            raise ValueError(f"a fused activation of kind {kind}, which this runner lacks")
        return y
