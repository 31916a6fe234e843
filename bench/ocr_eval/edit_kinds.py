"""Where the pipeline's character errors come from: the edits that run.py's CER counts, split
by kind, so that a change of the models can be aimed at the errors that weigh most.

  python3 bench/ocr_eval/edit_kinds.py [--set tools/models/work/eval[,DIR...]]
                                       [--build build-models] [--models assets/models]
                                       [--lines DIR]

Kinds: lines inside another line (a line given no words that lies mostly inside another line:
a row that the two passes of a narrow screen cut into lines differently and both keep, or
a row of tight terminal text read twice, once merged),
characters substituted, dropped and added, spaces dropped and added, characters of other lines
given no words, and characters of words that no line reads.
"""

import argparse
import collections
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402


def edit_kinds(got, want):
    """The edits of one smallest alignment of got (read) to want (true), by kind."""
    n, m = len(got), len(want)
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        d[i][0] = i
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (got[i - 1] != want[j - 1]))
    kinds = collections.Counter()
    i, j = n, m
    while i or j:
        if i and j and d[i][j] == d[i - 1][j - 1] + (got[i - 1] != want[j - 1]):
            if got[i - 1] != want[j - 1]:
                kinds["substituted"] += 1
            i, j = i - 1, j - 1
        elif j and d[i][j] == d[i][j - 1] + 1:
            kinds["space dropped" if want[j - 1] == " " else "character dropped"] += 1
            j -= 1
        else:
            kinds["space added" if got[i - 1] == " " else "character added"] += 1
            i -= 1
    return kinds


def covered_by_other(lines, i):
    """Whether at least half of line i's box lies inside another line's box."""
    x, y, w, h = lines[i]["bbox"]
    for j, ln in enumerate(lines):
        if j != i:
            a, b, c, d = ln["bbox"]
            ix = min(x + w, a + c) - max(x, a)
            iy = min(y + h, b + d) - max(y, b)
            if ix > 0 and iy > 0 and ix * iy >= 0.5 * w * h:
                return True
    return False


def line_kinds(words, lines):
    """The edits of one image by kind, and the characters of the words no line reads."""
    pairs, dropped = run.line_pairs(words, lines)
    kinds = collections.Counter()
    for i, (got, want) in enumerate(pairs):
        if not want:
            kinds["lines inside another line" if covered_by_other(lines, i) else "lines on no word"] += len(got)
        else:
            kinds.update(edit_kinds(got, want))
    return kinds, sum(len(w[0]) for w in dropped)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", default=os.path.join(run.ROOT, "tools", "models", "work", "eval"))
    ap.add_argument("--build", default=os.path.join(run.ROOT, "build-models"))
    ap.add_argument("--models", default=os.path.join(run.ROOT, "assets", "models"))
    ap.add_argument("--lines", default=None,
                    help="score the lines that run.py --lines-out wrote here instead of reading "
                         "the images again")
    args = ap.parse_args()
    ocr_tool = os.path.join(args.build, "tools", "veilmark-ocr")
    totals = collections.Counter()
    chars = 0
    for _, item, _, lines in run.set_lines(args.set, args.lines, ocr_tool, args.models):
        kinds, dropped = line_kinds(item["words"], lines)
        totals.update(kinds)
        totals["words no line reads"] += dropped
        chars += run.truth_chars(item["words"])
    edits = sum(totals.values())
    print(json.dumps({"chars": chars, "edits": edits, "cer": round(edits / max(1, chars), 4),
                      "by_kind": {k: {"edits": v, "share_of_chars": round(v / max(1, chars), 4)}
                                  for k, v in totals.most_common()}}))


if __name__ == "__main__":
    sys.exit(main())
