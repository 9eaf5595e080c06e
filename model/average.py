"""Averages the weights of checkpoints of one run, or of runs that parted from one checkpoint.

    python3 model/average.py --out CHECKPOINT CHECKPOINT...

Each checkpoint's running average of the weights (what export.py and evaluate.py read) is averaged
weight by weight into a checkpoint that those two read, and that records where it came from and,
when every checkpoint left out the same photographs (train.py --leave-out), which those were.
Networks that did not share most of their training do not average into a working one.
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


def common_leave_out(states):
    """The --leave-out that every checkpoint's run shares, or None: the average saw the rest."""
    prefixes = {state.get("arguments", {}).get("leave_out") for state in states}
    return prefixes.pop() if len(prefixes) == 1 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("checkpoints", nargs="+")
    args = parser.parse_args()
    states = [torch.load(path) for path in args.checkpoints]
    try:
        weights = averaged(states)
    except ValueError as error:
        raise SystemExit(error)
    torch.save({"average": weights, "net": weights,
                "step": max(state["step"] for state in states),
                "seconds": max(state["seconds"] for state in states),
                "averaged": list(args.checkpoints),
                "arguments": {"leave_out": common_leave_out(states)}}, args.out)
    print(f"averaged {len(states)} checkpoints into {args.out}")


if __name__ == "__main__":
    main()
