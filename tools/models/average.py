"""Averages the weights of detector runs that started from one checkpoint, then recomputes
BatchNorm's statistics for the averaged weights.

  python3 tools/models/average.py --data tools/models/work/data8/det --out soup.pt A.pt B.pt ...

Runs fine-tuned from the same weights stay in one basin, so their average is a model of its
own. Each run alone joins a few rows of tight text that the others keep apart (a different few
each time); the average keeps what they agree on.
"""

import argparse
import os
import random
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import models  # noqa: E402
import train_det  # noqa: E402


def average(states):
    """The element-wise mean of float tensors; integer ones (BatchNorm's batch count) from the
    first state."""
    keys = states[0].keys()
    if any(s.keys() != keys for s in states):
        raise SystemExit("the checkpoints hold different tensors: not runs of one network")
    return {k: (sum(s[k] for s in states) / len(states)) if states[0][k].is_floating_point()
            else states[0][k] for k in keys}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.join(HERE, "work", "data", "det"))
    ap.add_argument("--out", required=True)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    model = models.DetNet()
    model.load_state_dict(average([torch.load(p, map_location="cpu") for p in args.checkpoints]))
    train, _ = train_det.split_pages(args.data)
    if not train:
        raise SystemExit(f"no training pages in {args.data}")
    train_det.recalibrate(model, train, random.Random(args.seed), 8)
    torch.save(model.state_dict(), args.out)
    print(f"{args.out} written ({len(args.checkpoints)} runs averaged, BatchNorm recalibrated)")


if __name__ == "__main__":
    main()
