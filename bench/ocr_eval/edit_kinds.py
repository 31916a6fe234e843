"""Where the pipeline's character errors come from: the edits that run.py's CER counts, split
by kind, so that a change of the models can be aimed at the errors that weigh most.

  python3 bench/ocr_eval/edit_kinds.py [--set tools/models/work/eval[,DIR...]]
                                       [--build build-models] [--models assets/models]

Kinds: rows read twice (the row's read text more than 1.5 times as long as the true one, plus
5: the two passes of a narrow screen cut it into lines differently and the duplicate test kept
both; every edit of such a row counts here), characters substituted, dropped and added, spaces
dropped and added, and characters of lines that overlap no true row.
"""

import argparse
import collections
import json
import os
import subprocess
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", default=os.path.join(run.ROOT, "tools", "models", "work", "eval"))
    ap.add_argument("--build", default=os.path.join(run.ROOT, "build-models"))
    ap.add_argument("--models", default=os.path.join(run.ROOT, "assets", "models"))
    args = ap.parse_args()
    ocr_tool = os.path.join(args.build, "tools", "veilmark-ocr")
    totals = collections.Counter()
    chars = 0
    for set_dir in args.set.split(","):
        with open(os.path.join(set_dir, "truth.json")) as f:
            items = json.load(f)
        for item in items:
            image = os.path.join(set_dir, item["image"])
            res = subprocess.run([ocr_tool, "--models", args.models, image], capture_output=True, text=True)
            if res.returncode != 0 or not res.stdout:
                raise RuntimeError(f"veilmark-ocr failed on {item['image']}")
            lines = json.loads(res.stdout.splitlines()[0])["lines"]
            pairs, extra = run.row_pairs(run.truth_rows(item["words"]), lines)
            for got, want in pairs:
                kinds = edit_kinds(got, want)
                if len(got) > 1.5 * len(want) + 5:
                    totals["rows read twice"] += sum(kinds.values())
                else:
                    totals.update(kinds)
                chars += len(want)
            totals["lines on no row"] += sum(len(t) for t in extra)
    edits = sum(totals.values())
    print(json.dumps({"chars": chars, "edits": edits, "cer": round(edits / max(1, chars), 4),
                      "by_kind": {k: {"edits": v, "share_of_chars": round(v / max(1, chars), 4)}
                                  for k, v in totals.most_common()}}))


if __name__ == "__main__":
    sys.exit(main())
