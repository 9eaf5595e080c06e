"""Scores the network on the held-out photographs, beside always answering the frame's centre.

    python3 model/evaluate.py --photos FOLDER --checkpoint CHECKPOINT
    python3 model/evaluate.py --photos FOLDER --model MODEL.tflite --file-squash LOW HIGH

Two scores, as autofocus would feel them:
- max F: the F-measure (beta squared 0.3) of the map cut at each of 256 thresholds, averaged over
  the photographs, at the best threshold; the map is stretched back to the photograph's own size.
- box on object: how often the centre of the first box of the library's box search (default
  parameters, fitted to the photograph's shape) lies on the object.
The map is the one the exported model gives (squashed and clamped). The frame-centre baseline
scores a centred Gaussian map and a box at the frame's centre. With --conditions, the network is
also scored on video-range, dim and noisy frames. The portrait photographs (taller than wide, and
so squeezed the most by the stretch to 4:3) are scored apart as well. With --collection, a network
that train.py --leave-out kept from a whole collection is scored on every photograph of it. With
--model, a model file's own graph is scored (run in PyTorch by file_network.py), at the squash
that the file carries unless --squash names another.
"""

import argparse
import os
import sys

import numpy as np

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")  # As in train.py.
import torch  # noqa: E402
from PIL import Image  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_network  # noqa: E402
import photos  # noqa: E402
import tflite_graph as tg  # noqa: E402
from net import HEIGHT, SQUASH, WIDTH, SaliencyNet, exported_map  # noqa: E402

THRESHOLDS = np.arange(256) / 255.0


def f_measure_curve(saliency, mask):
    """F (beta squared 0.3) of `saliency` cut at each threshold, against a binary mask."""
    positive = mask > 0.5
    total = positive.sum()
    values = np.sort(saliency[positive])
    everything = np.sort(saliency.ravel())
    # Pixels at or above each threshold: all of them, and those on the object.
    selected = everything.size - np.searchsorted(everything, THRESHOLDS, side="left")
    hits = values.size - np.searchsorted(values, THRESHOLDS, side="left")
    precision = np.where(selected > 0, hits / np.maximum(selected, 1), 0.0)
    recall = hits / max(total, 1)
    denominator = 0.3 * precision + recall
    return np.where(denominator > 0, 1.3 * precision * recall / np.maximum(denominator, 1e-12),
                    0.0)


def round_half_away(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def first_box(saliency_map, image_width, image_height, stride=3, aspects=(1.0, 0.5, 2.0),
              scales=(1600.0,)):
    """The library's first box (x0, x1, y0, y1 in fractions of the map), in float32 as it is."""
    m = np.asarray(saliency_map, np.float32)
    H, W = m.shape
    f = np.float32(np.float32(W / image_width) / np.float32(H / image_height))
    aspects = [np.float32(a) * f for a in aspects]
    scales = [np.float32(s) * np.float32(1 / f) for s in scales]
    table = np.zeros((H + 1, W + 1), np.float64)
    table[1:, 1:] = m.astype(np.float64).cumsum(0).cumsum(1)
    cy, cx = np.meshgrid(np.arange(0, H, stride), np.arange(0, W, stride), indexing="ij")
    cy, cx = cy.ravel(), cx.ravel()
    candidates = []  # Per centre, the candidates in scale-then-aspect order.
    for s in scales:
        for a in aspects:
            w = int(round_half_away(np.sqrt(np.float32(s * a))))
            h = int(round_half_away(np.float32(w) / a))
            x0, y0 = cx - w // 2, cy - h // 2
            x1, y1 = x0 + w, y0 + h
            valid = (x0 >= 0) & (y0 >= 0) & (x1 < W) & (y1 < H) & (w > 0) & (h >= 1)
            x0c, x1c = np.clip(x0, 0, W), np.clip(x1, 0, W)
            y0c, y1c = np.clip(y0, 0, H), np.clip(y1, 0, H)
            mean = (table[y1c, x1c] + table[y0c, x0c] - table[y0c, x1c] - table[y1c, x0c]) \
                / max(w * h, 1)
            candidates.append((np.where(valid, mean, -np.inf), x0, x1, y0, y1))
    means = np.stack([c[0] for c in candidates], 1).ravel()
    best = int(np.argmax(means))
    if not means[best] > 0:
        return 0.0, 1.0, 0.0, 1.0
    centre, which = divmod(best, len(candidates))
    _, x0, x1, y0, y1 = candidates[which]
    return x0[centre] / W, x1[centre] / W, y0[centre] / H, y1[centre] / H


def on_object(mask, x, y):
    h, w = mask.shape
    return mask[min(int(y * h), h - 1), min(int(x * w), w - 1)] > 0.5


def centre_prior():
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    return np.exp(-(((x + 0.5) / WIDTH - 0.5) ** 2 / (2 * 0.2 ** 2)
                    + ((y + 0.5) / HEIGHT - 0.5) ** 2 / (2 * 0.2 ** 2))).astype(np.float32)


def to_photo_size(saliency_map, size):
    image = Image.fromarray(saliency_map.astype(np.float32), mode="F")
    return np.asarray(image.resize((size[1], size[0]), Image.BILINEAR))


CONDITIONS = {
    "full range": lambda rgb, g: photos.frames(rgb),
    "video range": lambda rgb, g: photos.quantise(photos.to_video_range(photos.frames(rgb))),
    "dim (a quarter of the light)": lambda rgb, g: photos.frames(rgb * 0.25),
    "noisy": lambda rgb, g: photos.quantise(
        (photos.frames(rgb) + 0.03 * torch.randn((1, 3, HEIGHT, WIDTH), generator=g)).clamp(0, 1)),
}


class Scores:
    def __init__(self):
        self.curves, self.hits, self.portrait = [], [], []

    def add(self, saliency_map, mask, box_centre=None):
        size = mask.shape
        self.portrait.append(size[0] > size[1])
        self.curves.append(f_measure_curve(to_photo_size(saliency_map, size), mask))
        if box_centre is None:
            x0, x1, y0, y1 = first_box(saliency_map, size[1], size[0])
            box_centre = ((x0 + x1) / 2, (y0 + y1) / 2)
        self.hits.append(on_object(mask, *box_centre))

    def line(self, label, portrait_only=False):
        chosen = [i for i, p in enumerate(self.portrait) if p or not portrait_only]
        max_f = np.mean([self.curves[i] for i in chosen], 0).max()
        hits = np.mean([self.hits[i] for i in chosen])
        return f"{label:44s} max F {max_f:.4f}   box on object {100 * hits:.1f}%"


def model_network(path, schema_path, squash):
    """A model file's graph as a network that gives logits, and an empty state."""
    with open(path, "rb") as f:
        data = f.read()
    schema = tg.load_schema(schema_path or tg.schema_of_build())
    return file_network.FileNetwork(schema, data, squash), {}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--photos", required=True)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--checkpoint")
    source.add_argument("--model", metavar="MODEL.tflite", help="score a model file's graph")
    parser.add_argument("--file-squash", type=float, nargs=2, metavar=("LOW", "HIGH"),
                        help="with --model, the linear squash that the file carries")
    parser.add_argument("--schema", help="with --model, schema.fbs of TensorFlow Lite (default: "
                        "the one that the release build found)")
    parser.add_argument("--weights", choices=["average", "net"], default="average")
    parser.add_argument("--conditions", action="store_true")
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--squash", type=float, nargs=2, metavar=("LOW", "HIGH"),
                        help="score another squash of the logits than the exported one")
    parser.add_argument("--collection", metavar="PREFIX",
                        help="score every photograph whose name starts with PREFIX, held out or "
                        "not: the collection that a run of train.py --leave-out never saw")
    parser.add_argument("--on-training-photographs", type=int, metavar="N",
                        help="score N of the photographs trained on instead (to choose settings "
                        "without looking at the held-out ones)")
    args = parser.parse_args()
    torch.set_num_threads(args.threads)

    if args.model:
        if args.file_squash is None:
            sys.exit("--model needs --file-squash, the squash that the file carries")
        if args.collection:
            sys.exit("a model file does not say which photographs its training left out")
        net, state = model_network(args.model, args.schema, tuple(args.file_squash))
    else:
        net = SaliencyNet()
        state = torch.load(args.checkpoint)
        net.load_state_dict(state[args.weights])
        net.eval()
    training, names = photos.split(args.photos)
    if args.on_training_photographs:
        names = training[::max(1, len(training) // args.on_training_photographs)]
    which = "training" if args.on_training_photographs else "held-out"
    if args.collection:
        left_out = state.get("arguments", {}).get("leave_out")
        if left_out is None or not args.collection.startswith(left_out):
            sys.exit(f"the network was trained on photographs starting with {args.collection!r}")
        names = [n for n in photos.list_photos(args.photos) if n.startswith(args.collection)]
        which = f"never-seen {args.collection!r}"
    if not names:
        sys.exit("no photographs to score")
    squash = tuple(args.squash or args.file_squash or SQUASH)
    conditions = CONDITIONS if args.conditions else {"full range": CONDITIONS["full range"]}
    scores = {label: Scores() for label in conditions}
    baseline = Scores()
    prior = centre_prior()
    generator = torch.Generator().manual_seed(5)
    for name in names:
        rgb, _ = photos.load_pair(args.photos, name, (HEIGHT, WIDTH))
        _, mask = photos.load_pair(args.photos, name, None)
        mask = (mask > 0.5).astype(np.float32)
        rgb = torch.from_numpy(rgb.copy()).permute(2, 0, 1).unsqueeze(0).float() / 255.0
        for label, condition in conditions.items():
            yuv = condition(rgb, generator)
            with torch.no_grad():
                saliency_map = exported_map(net, yuv, squash)[0, 0].numpy()
            scores[label].add(saliency_map, mask)
        baseline.add(prior, mask, box_centre=(0.5, 0.5))
    if args.model:
        print(f"{len(names)} {which} photographs, model {args.model}, squash {squash}")
    else:
        print(f"{len(names)} {which} photographs, network after {state['step']} steps "
              f"({state['seconds'] / 60:.0f} min), squash {squash}")
    for label, s in scores.items():
        print(s.line(f"network, {label}"))
    print(baseline.line("frame centre"))
    portraits = sum(baseline.portrait)
    print(scores["full range"].line(f"network, the {portraits} portrait photographs", True))
    print(baseline.line(f"frame centre, the {portraits} portrait photographs", True))


if __name__ == "__main__":
    main()
