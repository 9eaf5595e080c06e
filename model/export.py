"""Exports a trained checkpoint as the library's TensorFlow Lite model, and its reference map.

    python3 model/export.py --checkpoint CHECKPOINT [--schema SCHEMA.fbs] \
        [--out model/v17_2_yuv_float16_256x192.tflite] [--reference model/reference_map.txt]

SCHEMA.fbs is tensorflow/lite/schema/schema.fbs of the TensorFlow Lite sources; by default the
one that the release build (build/release) uses. Batch normalisation is folded into the convolutions, the map's squash into the last one,
and every weight is stored as float16. The model is checked (check_model.py) before it is
written. The reference map is the trained network's own output, in float32, on a scene that the
C++ test draws the same way, so that the test can tell that the file computes the network.
"""

import argparse
import hashlib
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_model  # noqa: E402
import tflite_graph as tg  # noqa: E402
from net import HEIGHT, WIDTH, SaliencyNet, count_multiply_adds, count_parameters, \
    exported_map  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE_STEP = 8  # The reference map is sampled every this many pixels in x and y.


def reference_scene():
    """[192, 256, 3] uint8 Y, U, V: an ellipse, off-centre, on a graded and textured ground.
    tests/model/saliency_model_test.cc draws the same scene."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.int64)
    inside = (x - 168) ** 2 * 36 * 36 + (y - 84) ** 2 * 48 * 48 <= 36 * 36 * 48 * 48
    luma = np.where(inside, 190 + (x + y) % 7, 70 + x // 4 + (x * 3 + y * 5) % 13)
    u = np.where(inside, 100, 128 + y % 9 - 4)
    v = np.where(inside, 165, 124 + x % 5)
    return np.stack([luma, u, v], -1).astype(np.uint8)


def scene_input(scene):
    """As the pre-processing scales 8-bit samples: one multiplication by the float nearest 1/255."""
    values = scene.astype(np.float32) * np.float32(1.0 / 255.0)
    return torch.from_numpy(values).permute(2, 0, 1).unsqueeze(0)


def load_network(path, which):
    state = torch.load(path)
    net = SaliencyNet()
    net.load_state_dict(state[which])
    net.eval()
    return net, state


def build_model(net, schema, description):
    g = tg.Graph(schema)
    x = g.input((1, HEIGHT, WIDTH, 3))
    with torch.no_grad():
        y = net.export(g, x)
    return g.finish(x, y, description)


def write_reference(net, model_bytes, path):
    with torch.no_grad():
        result = exported_map(net, scene_input(reference_scene()))[0, 0].numpy()
    write_reference_map(result, "the trained network", model_bytes, path)
    return result


def write_reference_map(result, source, model_bytes, path):
    """Writes map `result` [192, 256] of the reference scene, computed by `source` in float32,
    for the model of `model_bytes`."""
    digest = hashlib.md5(model_bytes).hexdigest()
    with open(path, "w") as f:
        f.write(f"# The saliency map of the reference scene, by {source} in float32.\n")
        f.write(f"# model md5 {digest}\n")
        f.write("# x y value\n")
        for y in range(REFERENCE_STEP // 2, HEIGHT, REFERENCE_STEP):
            for x in range(REFERENCE_STEP // 2, WIDTH, REFERENCE_STEP):
                f.write(f"{x} {y} {result[y, x]:.6f}\n")


def write_checked(schema, data, path):
    """Writes model `data` to `path` if check_model.py finds no problem; exits otherwise."""
    problems = check_model.Checker(schema, data).run()
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(f"not written: {len(problems)} problems")
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--checkpoint", required=True)
    parser.add_argument("--schema", help="schema.fbs of TensorFlow Lite (default: the one "
                        "that the release build found)")
    parser.add_argument("--flatc", default="flatc")
    parser.add_argument("--weights", choices=["average", "net"], default="average",
                        help="the running average of the weights, or the last step's")
    parser.add_argument("--out", default=os.path.join(HERE, "v17_2_yuv_float16_256x192.tflite"))
    parser.add_argument("--reference", default=os.path.join(HERE, "reference_map.txt"))
    args = parser.parse_args()

    net, state = load_network(args.checkpoint, args.weights)
    schema = tg.load_schema(args.schema or tg.schema_of_build(), args.flatc)
    description = f"Saliency network, {state['step']} training steps"
    data = build_model(net, schema, description)
    write_checked(schema, data, args.out)
    result = write_reference(net, data, args.reference)
    print(f"{args.out}: {len(data)} bytes, {count_parameters(net)} parameters, "
          f"{count_multiply_adds(net) / 1e6:.1f} M multiply-adds, from step {state['step']}")
    print(f"{args.reference}: map of the reference scene in {result.min():.3f}..{result.max():.3f}")


if __name__ == "__main__":
    main()
