"""Trains the saliency network on the CPU.

    python3 model/train.py --photos FOLDER --out CHECKPOINT [--steps N]

FOLDER holds images/*.jpg and masks/*.png; about one photograph in nine is held out for
evaluate.py and never trained on. A checkpoint is written every few hundred steps (and the run
resumes from it with --resume), so an interrupted run still leaves a usable network: its weights
averaged over the recent steps, which export.py writes out.
"""

import argparse
import copy
import math
import os
import sys
import time

# Threads that wait passively for work: spinning ones stall each other when other programs share
# the machine's cores, and a step can then take ten times as long.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batches  # noqa: E402
import file_network  # noqa: E402
import hints  # noqa: E402
import photos  # noqa: E402
import tflite_graph  # noqa: E402
import warm_start  # noqa: E402
from net import SQUASH, SaliencyNet, count_multiply_adds, count_parameters  # noqa: E402


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("--photos", required=True, help="folder with images/ and masks/")
    parser.add_argument("--out", required=True, help="checkpoint to write")
    parser.add_argument("--steps", type=int, default=14000)
    parser.add_argument("--minutes", type=float,
                        help="a time budget: the schedule ends after --steps or this long, "
                        "whichever comes first (the run is then no longer exactly repeatable)")
    parser.add_argument("--batch", type=int, default=24)
    parser.add_argument("--synthetic", type=int, default=2,
                        help="generated scenes in each batch, out of --batch")
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--weight-decay", type=float, default=5e-4)
    parser.add_argument("--warmup", type=int, default=300)
    parser.add_argument("--constant-lr", action="store_true",
                        help="hold --lr after the warm-up rather than following a cosine down; for "
                        "a short stretch of a trained network with --resume")
    parser.add_argument("--overlap", choices=("iou", "f-measure"), default="iou",
                        help="the loss of the map's overlap with the mask: the intersection over "
                        "union, or the F-measure that evaluate.py scores")
    parser.add_argument("--overlap-weight", type=float, default=1.0,
                        help="the weight of the overlap's loss beside the cross-entropy's")
    parser.add_argument("--cross-entropy-weight", type=float, default=1.0,
                        help="the weight of the cross-entropy against the graded target")
    parser.add_argument("--harshness", type=float, default=0.5, metavar="SHARE",
                        help="how common the harsh conditions of the frames (grey, dim or uneven "
                        "light, blur, noise) are, as a share of their full rates")
    parser.add_argument("--ease-from", type=float, default=0.65, metavar="FRACTION",
                        help="from this far through the schedule, harsh conditions of the frames "
                        "grow rarer, down to a quarter as common at the end")
    parser.add_argument("--average", type=float, default=0.999,
                        help="decay of the running average of the weights")
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--batch-threads", type=int, default=2,
                        help="threads of the process that makes the batches")
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--every", type=int, default=50, help="steps between progress lines")
    parser.add_argument("--save-every", type=int, default=500)
    parser.add_argument("--resume", action="store_true", help="continue from --out")
    parser.add_argument("--start-from", metavar="MODEL",
                        help="start from the weights of this model file (as export.py wrote it) "
                        "rather than from random ones")
    parser.add_argument("--teacher", metavar="MODEL",
                        help="learn the map that the network of this model file makes of each "
                        "training frame, in place of the photograph's mask (distillation)")
    parser.add_argument("--teacher-share", type=float, default=1.0, metavar="SHARE",
                        help="with --teacher, the teacher's share of the target; the photograph's "
                        "mask makes up the rest")
    parser.add_argument("--hint", metavar="MODEL",
                        help="also learn the features that the network of this model file "
                        "computes at the same points of the encoder and decoder")
    parser.add_argument("--hint-weight", type=float, default=1.0, metavar="WEIGHT",
                        help="with --hint, the weight of the features' loss beside the map's")
    parser.add_argument("--darker-share", type=float, default=0.0, metavar="SHARE",
                        help="the share of frames that the network sees in 15 to 50%% of their "
                        "light while the file of --hint or --teacher sees them as they were made, "
                        "so that dim frames learn what full light gives")
    parser.add_argument("--paste", type=float, default=0.0, metavar="SHARE",
                        help="the share of each batch that gets a part of another frame pasted in")
    parser.add_argument("--file-squash", type=float, nargs=2, default=SQUASH,
                        metavar=("LOW", "HIGH"),
                        help="the linear squash that the files of --start-from, --teacher and "
                        "--hint carry in their last convolution, which reading them undoes "
                        "(default: the one that export.py folds in now; the network embedded "
                        "before the fused ReLU was exported with -6 6)")
    parser.add_argument("--schema", help="schema.fbs of TensorFlow Lite, to read --start-from, "
                        "--teacher and --hint (default: the one that the release build found)")
    parser.add_argument("--flatc", default="flatc")
    parser.add_argument("--leave-out", metavar="PREFIX",
                        help="train on none of the photographs whose names start with PREFIX "
                        "(a whole collection), so that evaluate.py --collection can score them")
    return parser.parse_args()


def iou_loss(probability, mask):
    intersection = (probability * mask).sum((1, 2, 3))
    union = (probability + mask - probability * mask).sum((1, 2, 3))
    return (1 - (intersection + 1) / (union + 1)).mean()


def f_measure_loss(probability, mask, beta_squared=0.3):
    """1 - the F-measure of the map's probabilities against the mask, with evaluate.py's beta."""
    overlap = (probability * mask).sum((1, 2, 3))
    f = (((1 + beta_squared) * overlap + 1)
         / (beta_squared * mask.sum((1, 2, 3)) + probability.sum((1, 2, 3)) + 1))
    return (1 - f).mean()


OVERLAP_LOSSES = {"iou": iou_loss, "f-measure": f_measure_loss}


def saliency_loss(args, logits, target, mask):
    overlap = OVERLAP_LOSSES[args.overlap](torch.sigmoid(logits), mask)
    return (args.cross_entropy_weight * F.binary_cross_entropy_with_logits(logits, target)
            + args.overlap_weight * overlap)


def progress(args, step, seconds):
    """How far the run is, from 0 to 1, in steps or in its time budget."""
    done = step / args.steps
    if args.minutes:
        done = max(done, seconds / (60 * args.minutes))
    return min(done, 1.0)


def augmentation_strength(args, done):
    """--harshness until --ease-from, then down to a quarter of it at the end of the run."""
    if done <= args.ease_from:
        return args.harshness
    return args.harshness * (1.0 - 0.75 * (done - args.ease_from) / (1.0 - args.ease_from))


def learning_rate(args, step, done):
    """A warm-up, then a cosine from the full rate down to 2% of it at the end of the run (or the
    full rate throughout, with --constant-lr)."""
    if step < args.warmup:
        return args.lr * (step + 1) / args.warmup
    if args.constant_lr:
        return args.lr
    start = args.warmup / args.steps
    fraction = max(0.0, (done - start) / (1 - start))
    return args.lr * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * fraction)))


@torch.no_grad()
def update_average(average, net, decay):
    for a, p in zip(average.state_dict().values(), net.state_dict().values()):
        if a.dtype.is_floating_point:
            a.mul_(decay).add_(p, alpha=1 - decay)
        else:
            a.copy_(p)


def save(path, **state):
    temporary = path + ".tmp"
    torch.save(state, temporary)
    os.replace(temporary, path)


def schema(args):
    return tflite_graph.load_schema(args.schema or tflite_graph.schema_of_build(), args.flatc)


def start_from(args, net, frames):
    with open(args.start_from, "rb") as f:
        convolutions = warm_start.file_convolutions(schema(args), f.read())
    fresh = warm_start.warm_start(net, convolutions, frames, tuple(args.file_squash))
    print(f"started from {args.start_from}; random start for {', '.join(fresh) or 'none'}",
          flush=True)


def file_network_of(args, path):
    with open(path, "rb") as f:
        return file_network.FileNetwork(schema(args), f.read(), tuple(args.file_squash))


class Hinting:
    """--hint: the file's network, the hints that the network learns from it, and an optimiser of
    their own, so that a checkpoint without them still resumes."""

    def __init__(self, args, net):
        self.file = file_network_of(args, args.hint)
        self.hints = hints.Hints(net, self.file)
        self.optimizer = torch.optim.AdamW(self.hints.parameters(), lr=args.lr, weight_decay=0.0)
        self.weight = args.hint_weight
        print(f"learning the features of {args.hint}", flush=True)

    def state(self):
        return {"adapters": self.hints.adapters.state_dict(),
                "hint_optimizer": self.optimizer.state_dict()}

    def restore(self, state):
        if "adapters" in state:
            self.hints.adapters.load_state_dict(state["adapters"])
            self.optimizer.load_state_dict(state["hint_optimizer"])


class Darkening:
    """--darker-share: which frames the network sees darker, and how much. Seeded apart from the
    batches, and kept in checkpoints, so that a resumed run darkens the frames it would have."""

    def __init__(self, share, seed):
        self.share = share
        self.generator = torch.Generator().manual_seed(seed + 3)

    def __call__(self, yuv, video=None):
        """`yuv` with its share darkened; `video` [N] marks the frames in video range."""
        if self.share <= 0:
            return yuv
        n = yuv.shape[0]
        chosen = torch.rand(n, generator=self.generator) < self.share
        light = 0.15 + 0.35 * torch.rand(n, generator=self.generator)
        return torch.where(chosen.reshape(n, 1, 1, 1), photos.darker(yuv, light, video), yuv)

    def state(self):
        return {"darkening": self.generator.get_state()}

    def restore(self, state):
        if "darkening" in state:
            self.generator.set_state(state["darkening"])


def main():
    args = parse_arguments()
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)

    train_names, validation_names = photos.split(args.photos)
    if args.leave_out:
        train_names = [n for n in train_names if not n.startswith(args.leave_out)]
        if not train_names:
            sys.exit(f"every training photograph starts with {args.leave_out!r}")
    print(f"{len(train_names)} photographs to train on ({len(validation_names)} held out"
          f"{', and none starting with ' + repr(args.leave_out) if args.leave_out else ''})",
          flush=True)

    # With channels last, the CPU's convolution kernels train a fifth faster.
    net = SaliencyNet().to(memory_format=torch.channels_last)
    print(f"{count_parameters(net)} parameters, {count_multiply_adds(net) / 1e6:.1f} M "
          "multiply-adds a frame", flush=True)
    optimizer = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=args.weight_decay)
    average = copy.deepcopy(net)
    hinting = Hinting(args, net) if args.hint else None
    darkening = Darkening(args.darker_share, args.seed)
    step, seconds, makers = 0, 0.0, None
    resume = args.resume and os.path.exists(args.out)
    if resume:
        state = torch.load(args.out)
        net.load_state_dict(state["net"])
        average.load_state_dict(state["average"])
        optimizer.load_state_dict(state["optimizer"])
        makers = {key: state[key] for key in ("augmenter", "scenes", "pastes") if key in state}
        step, seconds = state["step"], state["seconds"]
        if hinting is not None:
            hinting.restore(state)
        darkening.restore(state)
        print(f"resumed at step {step}", flush=True)
    settings = dict(seed=args.seed, size=args.batch, synthetic=args.synthetic, paste=args.paste)
    with batches.Prefetcher(args.photos, train_names, settings, makers,
                            args.batch_threads) as prefetcher:
        if args.start_from and not resume:
            start_from(args, net, prefetcher.take(args.harshness)[0])
            average.load_state_dict(net.state_dict())
        train(args, net, average, optimizer, hinting, darkening, prefetcher, step, seconds)


def teacher_of(args, hinting):
    if not args.teacher:
        return None
    print(f"learning the maps of {args.teacher}", flush=True)
    if hinting is not None and os.path.samefile(args.teacher, args.hint):
        return hinting.file
    return file_network_of(args, args.teacher)


def files_outputs(teacher, hinting, yuv):
    """The teacher's logits and the hinting file's features, in one pass when they are one file."""
    taught, wanted = None, None
    if hinting is not None:
        logits, wanted = hinting.file(yuv, keep=hinting.hints.tensors)
        taught = logits if teacher is hinting.file else None
    if teacher is not None and taught is None:
        taught = teacher(yuv)
    return taught, wanted


def train(args, net, average, optimizer, hinting, darkening, prefetcher, step, seconds):
    teacher = teacher_of(args, hinting)
    optimizers = [optimizer] + ([hinting.optimizer] if hinting is not None else [])
    net.train()
    running, counted, since = 0.0, 0, time.time()
    while progress(args, step, seconds + time.time() - since) < 1.0:
        done = progress(args, step, seconds + time.time() - since)
        lr = learning_rate(args, step, done)
        for group in (g for o in optimizers for g in o.param_groups):
            group["lr"] = lr
        yuv, mask, target, video, makers = prefetcher.take(augmentation_strength(args, done))
        taught, wanted = files_outputs(teacher, hinting, yuv)
        if taught is not None:
            taught, share = torch.sigmoid(taught), args.teacher_share
            target = share * taught + (1 - share) * target
            mask = share * taught + (1 - share) * mask
        seen = darkening(yuv, video)
        out, side16, side8 = net(seen.contiguous(memory_format=torch.channels_last), sides=True)
        loss = (saliency_loss(args, out, target, mask)
                + 0.4 * saliency_loss(args, side16, target, mask)
                + 0.4 * saliency_loss(args, side8, target, mask))
        if hinting is not None:
            loss = loss + hinting.weight * hinting.hints.loss(wanted)
        for o in optimizers:
            o.zero_grad(set_to_none=True)
        loss.backward()
        for o in optimizers:
            o.step()
        # Averaging starts once the first, noisy steps are over.
        update_average(average, net, 0.0 if step < args.warmup else args.average)
        step += 1
        running += loss.item()
        counted += 1

        now = time.time()
        seconds += now - since
        since = now
        last = progress(args, step, seconds) >= 1.0
        if step % args.every == 0 or last:
            done = progress(args, step, seconds)
            print(f"step {step} ({100 * done:.1f}%) loss {running / counted:.4f} lr {lr:.2e} "
                  f"{seconds / step:.2f} s/step elapsed {seconds / 60:.1f} min "
                  f"left {seconds * (1 - done) / max(done, 1e-9) / 60:.1f} min", flush=True)
            running, counted = 0.0, 0
        if step % args.save_every == 0 or last:
            save(args.out, net=net.state_dict(), average=average.state_dict(),
                 optimizer=optimizer.state_dict(), **makers, step=step, seconds=seconds,
                 arguments=vars(args), **darkening.state(),
                 **(hinting.state() if hinting is not None else {}))
    print(f"done: {step} steps in {seconds / 60:.1f} min", flush=True)


if __name__ == "__main__":
    main()
