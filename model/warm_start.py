"""Starts a network from the weights of an exported model file rather than from random ones.

The file holds each convolution with its batch normalisation folded in, in the order that the
network writes them (see `SaliencyNet.export`). Every convolution of the network whose shape
matches the file's next one takes its weights; one that does not match (a layer that the file's
network lacks) keeps its random start, and a new residual block starts as the identity. The
normalisations are then set, from the batch statistics of one batch, so that the network in
training mode computes what the file's convolutions compute.

Activations that the file holds in place of the network's own (a learnt slope below zero, say)
are dropped: training adapts the network to its own.
"""

import numpy as np
import torch

from net import SQUASH, Block, ConvUnit


def file_convolutions(schema, data):
    """[(weight, bias)] of the file's CONV_2D and DEPTHWISE_CONV_2D operators, in order, as
    float32 tensors in PyTorch's layouts ([out, in, h, w], or [channels, 1, h, w] when
    depthwise)."""
    model = schema.Model.ModelT.InitFromObj(schema.Model.Model.GetRootAs(data, 0))
    graph = model.subgraphs[0]
    codes = schema.BuiltinOperator.BuiltinOperator
    producers = {o: op for op in graph.operators for o in op.outputs}

    def constant(t):
        producer = producers.get(t)
        if producer is not None:  # A DEQUANTIZE of a float16 constant.
            t = producer.inputs[0]
        tensor = graph.tensors[t]
        kind = np.float16 if tensor.type == schema.TensorType.TensorType.FLOAT16 else np.float32
        values = np.frombuffer(bytes(model.buffers[tensor.buffer].data), kind)
        return values.astype(np.float32).reshape(list(tensor.shape))

    convolutions = []
    for op in graph.operators:
        code = model.operatorCodes[op.opcodeIndex]
        code = max(code.builtinCode, code.deprecatedBuiltinCode)
        if code == codes.CONV_2D:
            weight = constant(op.inputs[1]).transpose(0, 3, 1, 2)
        elif code == codes.DEPTHWISE_CONV_2D:
            weight = constant(op.inputs[1]).transpose(3, 0, 1, 2)
        else:
            continue
        convolutions.append((torch.from_numpy(weight.copy()),
                             torch.from_numpy(constant(op.inputs[2]).copy())))
    return convolutions


def take(remaining, shape):
    """Pops the next of `remaining` if it has `shape`. A pointwise convolution that the file splits
    in two around a resize (`net.resized_and_joined`) is joined again. None when neither fits."""
    if remaining and remaining[0][0].shape == shape:
        return remaining.pop(0)
    if len(remaining) >= 2 and remaining[0][0].shape[2:] == remaining[1][0].shape[2:] == (1, 1):
        (first, first_bias), (second, second_bias) = remaining[:2]
        if first.shape[0] == second.shape[0] and \
                first.shape[1] + second.shape[1] == shape[1] and shape[2:] == (1, 1):
            del remaining[:2]
            return torch.cat([first, second], 1), first_bias + second_bias
    return None


def joined_head(remaining):
    """The head that the file writes as a depthwise convolution and a pointwise sum
    (`net.separable_head`), as the one convolution to one channel that it is; None when the two
    left in `remaining` are not of that form."""
    (depthwise, depthwise_bias), (pointwise, pointwise_bias) = remaining
    channels = depthwise.shape[0]
    if depthwise.shape[1] != 1 or pointwise.shape != (1, channels, 1, 1):
        return None
    remaining.clear()
    mix = pointwise[0, :, 0, 0]
    weight = (mix.reshape(channels, 1, 1) * depthwise[:, 0]).unsqueeze(0)
    return weight, pointwise_bias + (mix * depthwise_bias).sum()


@torch.no_grad()
def warm_start(net, convolutions, frames, squash=SQUASH):
    """Takes `convolutions` (of `file_convolutions`) into `net`, with `frames` [N, 3, H, W] for
    the normalisations' statistics and `squash` the linear squash that the file's last convolution
    carries; returns the names of the layers that kept a random start."""
    units = [(name, m) for name, m in net.named_modules() if isinstance(m, ConvUnit)]
    remaining = list(convolutions)
    biases, fresh = {}, []
    for name, unit in units:
        taken = take(remaining, unit.conv.weight.shape)
        if taken is not None:
            unit.conv.weight.copy_(taken[0])
            biases[unit.bn] = taken[1]
        else:
            fresh.append(name)
    left = len(remaining)
    head = joined_head(remaining) if left == 2 else remaining.pop(0) if left == 1 else None
    if head is None or head[0].shape != net.head.weight.shape:
        raise ValueError(f"the file's convolutions do not fit the network: {left} left over "
                         "where the head alone should be")
    weight, bias = head
    low, high = squash
    net.head.weight.copy_(weight * (high - low))
    net.head.bias.copy_(bias * (high - low) + low)

    for name, block in net.named_modules():
        if isinstance(block, Block) and block.shortcut and f"{name}.project" in fresh:
            block.project.bn.weight.zero_()

    def calibrate(bn, inputs):
        x = inputs[0]
        mean = x.mean((0, 2, 3))
        variance = x.var((0, 2, 3), unbiased=False)
        bn.weight.copy_(torch.sqrt(variance + bn.eps))
        bn.bias.copy_(mean + biases[bn])
        bn.running_mean.copy_(mean)
        bn.running_var.copy_(variance)

    hooks = [bn.register_forward_pre_hook(calibrate) for bn in biases]
    was_training = net.training
    net.train()
    net(frames)
    net.train(was_training)
    for hook in hooks:
        hook.remove()
    return fresh
