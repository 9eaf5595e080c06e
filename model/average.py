"""Averages the weights of checkpoints of one run, or of runs that parted from one checkpoint.

    python3 model/average.py --out CHECKPOINT [--into CHECKPOINT [--step STEP]] CHECKPOINT...

Each checkpoint's running average of the weights (what export.py and evaluate.py read) is averaged
weight by weight into a checkpoint that those two read, and that records where it came from and
which photographs every checkpoint left out (train.py --leave-out). Checkpoints that left out
different photographs are refused: their mean saw some of each, and evaluate.py --collection would
score it on photographs that it learnt. Networks that did not share most of their training do not
average into a working one.

With --into, the average instead takes the place of the weights and of their running average in a
copy of that checkpoint of train.py, which keeps its optimiser, hint adapters and batch state, and
its step count becomes --step: train.py --resume then runs a schedule of its own from the average
(from the warm-up's end when --step is the warm-up's length).
"""

import argparse

import torch


def averaged(states):
    """The mean of the states' running averages; integer buffers come from the first."""
    first = states[0]["average"]
    if any(state["average"].keys() != first.keys() for state in states):
        raise ValueError("the checkpoints are not of one network")
    return {name: (sum(state["average"][name] for state in states) / len(states)
                   if value.dtype.is_floating_point else value)
            for name, value in first.items()}


def leave_out(state):
    return state.get("arguments", {}).get("leave_out")


def common_leave_out(states):
    """The --leave-out that every checkpoint's run shares (None for none). Raises ValueError when
    they differ."""
    prefixes = {leave_out(state) for state in states}
    if len(prefixes) != 1:
        raise ValueError("the checkpoints left out different photographs: "
                         + ", ".join(sorted(repr(p) for p in prefixes)))
    return prefixes.pop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--into", metavar="CHECKPOINT",
                        help="a checkpoint of train.py whose optimiser and batch state the average "
                        "takes on, to be resumed")
    parser.add_argument("--step", type=int, default=0,
                        help="with --into, the step count that the resumed schedule starts at")
    parser.add_argument("checkpoints", nargs="+")
    args = parser.parse_args()
    states = [torch.load(path) for path in args.checkpoints]
    try:
        weights = averaged(states)
        left_out = common_leave_out(states)
    except ValueError as error:
        raise SystemExit(error)
    if args.into:
        state = torch.load(args.into)
        if "optimizer" not in state:
            raise SystemExit(f"{args.into} is not a checkpoint that train.py resumes from")
        if leave_out(state) != left_out:
            raise SystemExit(f"{args.into} left out {leave_out(state)!r}, the averaged checkpoints "
                             f"{left_out!r}")
        state.update(average=weights, net=weights, step=args.step, seconds=0.0)
    else:
        state = {"average": weights, "net": weights,
                 "step": max(state["step"] for state in states),
                 "seconds": max(state["seconds"] for state in states),
                 "arguments": {"leave_out": left_out}}
    state["averaged"] = list(args.checkpoints)
    torch.save(state, args.out)
    print(f"averaged {len(states)} checkpoints into {args.out}")


if __name__ == "__main__":
    main()
