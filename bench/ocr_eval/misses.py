"""Why the planted values that run.py counts as missed were missed: one JSON line per value
that the planner covers on the true text but not on the pipeline's lines, then a summary.

  python3 bench/ocr_eval/misses.py [--set tools/models/work/eval[,DIR...]]
                                   [--build build-models] [--models assets/models]
                                   [--lines DIR] [--show-text]

Causes:
- "short": some line reads the value right, as a word of its own, and its region still leaves
  drawn pixels out; "side" tells where ("left", "right" or "middle") and "px" how many pixel
  columns of ink are left out;
- "joined": the value is read right but only inside a longer word (its space to a neighbour was
  dropped, or a neighbour's characters were read into it), so the detectors no longer see it;
- "misread": no line holds the value as it is written.
The values and what was read stay out of the output unless --show-text is given.
"""

import argparse
import collections
import difflib
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402


def miss_cause(value, texts):
    """The cause of a missed value: "short", "joined" or "misread", from the texts read."""
    if any(value in t.split(" ") for t in texts):
        return "short"
    if any(value in t for t in texts):
        return "joined"
    return "misread"


def uncovered_side(ink, covered):
    """(side, columns): where the value's drawn pixels that no region covers lie, as "left" or
    "right" when they are all in the outer fifth of its ink on that side, else "middle"."""
    cols = np.flatnonzero((ink & ~covered).any(axis=0))
    ink_cols = np.flatnonzero(ink.any(axis=0))
    if not len(cols) or not len(ink_cols):
        return "none", 0
    lo, hi = ink_cols.min(), ink_cols.max()
    span = hi - lo
    if cols.min() > lo + 0.8 * span:
        return "right", int(hi - cols.min() + 1)
    if cols.max() < lo + 0.2 * span:
        return "left", int(cols.max() - lo + 1)
    return "middle", len(cols)


def nearest_reading(value, box, lines):
    """The stretch of the line over the value's box that shares most with it."""
    _, x, y, w, h = box
    best = (0, None)
    for ln in lines:
        bx, by, bw, bh = ln["bbox"]
        if by > y + h or by + bh < y or bx > x + w or bx + bw < x:
            continue
        text = ln["text"]
        m = difflib.SequenceMatcher(None, value, text, autojunk=False).find_longest_match(
            0, len(value), 0, len(text))
        if m.size > best[0]:
            start = max(0, m.b - m.a)
            best = (m.size, text[start:start + len(value) + 2])
    return best[1]


def image_misses(item, lines, grey, plan_tool, profile):
    """The missed values of one image: (box, cause, side, px) each."""
    h, w = grey.shape
    truth = run.plan(plan_tool, run.truth_lines(run.truth_rows(item["words"])), profile)
    truth_hit, _ = run.secret_hits(item["secrets"], truth, grey)
    regions = run.plan_lines(plan_tool, lines, profile)
    hit, _ = run.secret_hits(item["secrets"], regions, grey)
    covered = run.region_mask(regions, h, w)
    texts = [ln["text"] for ln in lines]
    out = []
    for box, t, e in zip(item["secrets"], truth_hit, hit):
        if not t or e:
            continue
        x0, y0, ink = run.ink_mask(grey, box)
        side, px = uncovered_side(ink, covered[y0:y0 + ink.shape[0], x0:x0 + ink.shape[1]])
        out.append((box, miss_cause(box[0], texts), side, px))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", default=os.path.join(run.ROOT, "tools", "models", "work", "eval"))
    ap.add_argument("--build", default=os.path.join(run.ROOT, "build-models"))
    ap.add_argument("--models", default=os.path.join(run.ROOT, "assets", "models"))
    ap.add_argument("--profile", default="public-blog")
    ap.add_argument("--lines", default=None,
                    help="read the lines that run.py --lines-out wrote here instead of reading "
                         "the images again")
    ap.add_argument("--show-text", action="store_true",
                    help="also print each missed value and the nearest stretch read over it")
    args = ap.parse_args()
    ocr_tool = os.path.join(args.build, "tools", "veilmark-ocr")
    plan_tool = os.path.join(args.build, "tools", "veilmark-plan")
    from PIL import Image
    causes, sides, widths = collections.Counter(), collections.Counter(), collections.Counter()
    for set_dir, item, image, lines in run.set_lines(args.set, args.lines, ocr_tool, args.models):
        grey = np.asarray(Image.open(image).convert("L"), dtype=np.float32)
        for box, cause, side, px in image_misses(item, lines, grey, plan_tool, args.profile):
            row = {"set": os.path.basename(set_dir), "image": item["image"],
                   "width": grey.shape[1], "cause": cause, "side": side, "px": px}
            if args.show_text:
                row.update(value=box[0], read=nearest_reading(box[0], box, lines))
            print(json.dumps(row), flush=True)
            causes[cause] += 1
            if cause == "short":
                sides[side] += 1
            widths[grey.shape[1]] += 1
    print(json.dumps({"missed": sum(causes.values()), "by_cause": dict(causes.most_common()),
                      "short_by_side": dict(sides.most_common()),
                      "by_capture_width": dict(sorted(widths.items()))}))


if __name__ == "__main__":
    sys.exit(main())
