"""Writes a model file again with another linear squash of its map, and the file's reference map.

    python3 model/resquash.py --from-squash LOW HIGH --to-squash LOW HIGH [--schema SCHEMA.fbs] \
        [--out model/v17_2_yuv_float16_256x192.tflite] [--reference model/reference_map.txt] MODEL

The graph's map is the network's logit z squashed to (z - low) / (high - low), folded into the
head (see `net.separable_head`: a depthwise convolution and a pointwise sum of its channels). Only
the head changes: the depthwise convolution's float16 weights are scaled, the sum's bias takes the
new offset, and every other byte of the graph's data stays as it was. So the network need not be
trained or exported again when only the squash should change. The file is checked
(check_model.py) before it is written. The reference map is the new file's own graph run in
float32 by file_network.py (its weights as the file holds them), on the scene that the C++ test
draws.
"""

import argparse
import copy
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export  # noqa: E402
import file_network  # noqa: E402
import tflite_graph as tg  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def rescaled(old, new):
    """(scale, offset) that turn a map squashed by `old` into one squashed by `new`."""
    (old_low, old_high), (new_low, new_high) = old, new
    return (old_high - old_low) / (new_high - new_low), (old_low - new_low) / (new_high - new_low)


def resquash(schema, data, old, new):
    """The bytes of model `data`, whose map carries squash `old`, with squash `new` in its place.
    Raises ValueError when the graph does not end in the head that the exporter writes."""
    model = schema.Model.ModelT.InitFromObj(schema.Model.Model.GetRootAs(data, 0))
    model = copy.deepcopy(model)
    graph = model.subgraphs[0]
    codes = schema.BuiltinOperator.BuiltinOperator
    producers = {o: op for op in graph.operators for o in op.outputs}

    def code(op):
        c = model.operatorCodes[op.opcodeIndex]
        return max(c.builtinCode, c.deprecatedBuiltinCode)

    def stored(t):
        """The float16 constant behind tensor `t` (itself, or the input of its DEQUANTIZE)."""
        producer = producers.get(t)
        if producer is not None and code(producer) == codes.DEQUANTIZE:
            t = producer.inputs[0]
        tensor = graph.tensors[t]
        if tensor.type != schema.TensorType.TensorType.FLOAT16:
            raise ValueError(f"{tensor.name}: not a float16 constant")
        return model.buffers[tensor.buffer]

    resize = producers.get(graph.outputs[0])
    total = producers.get(resize.inputs[0]) if resize is not None else None
    head = producers.get(total.inputs[0]) if total is not None else None
    if resize is None or code(resize) != codes.RESIZE_BILINEAR or total is None or \
            code(total) != codes.CONV_2D or head is None or \
            code(head) != codes.DEPTHWISE_CONV_2D:
        raise ValueError("the graph does not end in a depthwise head, its sum and a resize")
    ones = np.frombuffer(bytes(stored(total.inputs[1]).data), np.float16)
    if not (ones == 1).all():
        raise ValueError("the head's sum does not add its channels as they are")
    activation = schema.ActivationFunctionType.ActivationFunctionType.NONE
    if total.builtinOptions.fusedActivationFunction != activation or \
            head.builtinOptions.fusedActivationFunction != activation:
        raise ValueError("the head carries an activation, which a squash cannot pass through")

    scale, offset = rescaled(old, new)

    def rewrite(buffer, change):
        values = np.frombuffer(bytes(buffer.data), np.float16).astype(np.float64)
        buffer.data = np.frombuffer(change(values).astype(np.float16).tobytes(), np.uint8)

    rewrite(stored(head.inputs[1]), lambda w: w * scale)
    rewrite(stored(head.inputs[2]), lambda b: b * scale)
    rewrite(stored(total.inputs[2]), lambda b: b * scale + offset)
    return tg.pack(schema, model)


def write_reference(schema, data, squash, path):
    """The reference map of export.py, computed by the file's own graph in float32."""
    network = file_network.FileNetwork(schema, data, squash)
    low, high = squash
    with torch.no_grad():
        logits = network(export.scene_input(export.reference_scene()))
    result = torch.clamp((logits - low) / (high - low), 0.0, 1.0)[0, 0].numpy()
    export.write_reference_map(result, "the model's graph", data, path)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("model")
    parser.add_argument("--from-squash", type=float, nargs=2, required=True,
                        metavar=("LOW", "HIGH"), help="the squash that MODEL carries")
    parser.add_argument("--to-squash", type=float, nargs=2, required=True,
                        metavar=("LOW", "HIGH"), help="the squash to write in its place")
    parser.add_argument("--schema", help="schema.fbs of TensorFlow Lite (default: the one "
                        "that the release build found)")
    parser.add_argument("--flatc", default="flatc")
    parser.add_argument("--out", default=os.path.join(HERE, "v17_2_yuv_float16_256x192.tflite"))
    parser.add_argument("--reference", default=os.path.join(HERE, "reference_map.txt"))
    args = parser.parse_args()

    schema = tg.load_schema(args.schema or tg.schema_of_build(), args.flatc)
    with open(args.model, "rb") as f:
        original = f.read()
    new = tuple(args.to_squash)
    try:
        data = resquash(schema, original, tuple(args.from_squash), new)
    except ValueError as error:
        sys.exit(f"{args.model}: {error}")
    export.write_checked(schema, data, args.out)
    result = write_reference(schema, data, new, args.reference)
    print(f"{args.out}: {len(data)} bytes, squash {new}")
    print(f"{args.reference}: map of the reference scene in {result.min():.3f}..{result.max():.3f}")


if __name__ == "__main__":
    main()
