#!/usr/bin/python3
"""Scores a folder of captures made by make_pages.py with the real-screens scorer's own
functions (imported, not copied): the same reading, planning, coverage and edit distance.

  /usr/bin/python3 bench/ocr_tiles/score_dir.py --dir build-tiles/tall-pages \
      --ocr-tool build-tiles/tools/veilmark-ocr --plan-tool build-tiles/tools/veilmark-plan \
      [--scorer ../shared/real-screens/score.py] [--only tall-1280x4000,...] [--misses]
      [--as-screens] [--values values.json]

Prints one line per capture and a JSON summary last. --as-screens reads each capture as the
screens it would take to show it instead (crops of 1920 x 1080 at most, overlapping, each read
and planned on its own) and scores every value in the first crop that holds it whole: what the
same pages give when read as screenshots. --values writes every value's coverage, to compare
two runs value by value.
"""

import argparse
import importlib.util
import json
import os
import tempfile

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_scorer(path):
    spec = importlib.util.spec_from_file_location("real_screens_score", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def screen_crops(width, height):
    """Screen-sized crops over a capture, overlapping enough to hold any value whole."""
    cw, ch = min(width, 1920), min(height, 1080)
    def starts(total, size, overlap):
        if total <= size:
            return [0]
        out = list(range(0, total - size, size - overlap))
        return out + [total - size]
    return [(x, y, cw, ch) for y in starts(height, ch, 240) for x in starts(width, cw, 640)]


def inside(box, crop):
    x, y, w, h = box
    cx, cy, cw, ch = crop
    return x >= cx and y >= cy and x + w <= cx + cw and y + h <= cy + ch


def read_as_screens(sc, a, path, img, record):
    """Coverage of each value by reading the crop that first holds it whole; the lines of all
    crops, for the edit distance, in crop order; the summed wall time."""
    crops = screen_crops(img.shape[1], img.shape[0])
    cov = [None] * len(record["secrets"])
    lines_all, wall_all = [], 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for crop in crops:
            x, y, w, h = crop
            wanted = [i for i, s in enumerate(record["secrets"])
                      if cov[i] is None and all(inside(b, crop) for b in s["boxes"])]
            crop_path = os.path.join(tmp, "crop.png")
            Image.fromarray(img[y:y + h, x:x + w]).save(crop_path)
            wall, lines = sc.read(a.ocr_tool, a.models, crop_path)
            wall_all += wall
            lines_all += lines
            if not wanted:
                continue
            regions = sc.plan(a.plan_tool, lines)
            sub = {"secrets": [dict(record["secrets"][i], boxes=[[b[0] - x, b[1] - y, b[2], b[3]]
                                                                 for b in record["secrets"][i]["boxes"]])
                               for i in wanted]}
            for i, c in zip(wanted, sc.coverage(img[y:y + h, x:x + w], sub, regions)):
                cov[i] = c
    return wall_all, lines_all, [c for c in cov if c is not None]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--ocr-tool", required=True)
    ap.add_argument("--plan-tool", required=True)
    ap.add_argument("--models")
    ap.add_argument("--scorer", default=os.path.join(os.path.dirname(ROOT), "shared",
                                                     "real-screens", "score.py"))
    ap.add_argument("--only", help="comma-separated capture names")
    ap.add_argument("--misses", action="store_true")
    ap.add_argument("--as-screens", action="store_true")
    ap.add_argument("--values", help="write every value's coverage here")
    a = ap.parse_args()
    sc = load_scorer(a.scorer)
    names = sorted(f[:-4] for f in os.listdir(a.dir) if f.endswith(".png"))
    if a.only:
        names = [n for n in names if n in a.only.split(",")]
    groups = {}
    values = {}
    for name in names:
        path = os.path.join(a.dir, name + ".png")
        record = json.load(open(os.path.join(a.dir, name + ".json")))
        img = np.asarray(Image.open(path).convert("RGB"))
        truth = "\n".join(l["text"] for l in record["lines"])
        if a.as_screens:
            wall, lines, cov = read_as_screens(sc, a, path, img, record)
            false = 0
        else:
            wall, lines = sc.read(a.ocr_tool, a.models, path)
            regions = sc.plan(a.plan_tool, lines)
            cov = sc.coverage(img, record, regions)
            false = sc.false_regions(img.shape, record, regions)
        # Overlapping crops read some text twice: their edit distance would mean nothing.
        dist = 0 if a.as_screens else sc.levenshtein(truth, "\n".join(l["text"] for l in lines))
        covered = sum(c["covered"] for c in cov)
        values[name] = {c["value"]: c["covered"] for c in cov}
        print(f"{name}: cer {dist / max(len(truth), 1):.4f} wall {wall:.2f}s "
              f"secrets {covered}/{len(cov)} false {false} lines {len(lines)}", flush=True)
        if a.misses and not a.as_screens:
            for c, s in zip(cov, record["secrets"]):
                if not c["covered"]:
                    x, y = s["boxes"][0][0], s["boxes"][0][1]
                    print(f"   missed {s['id']} at ({x:.0f}, {y:.0f}) ({c['ink_covered']:.2f})")
                    for l in lines:
                        if abs(l["bbox"][1] - y) < 12:
                            print(f"      read at x {l['bbox'][0]:.0f}: {l['text'][:110]!r}")
        g = groups.setdefault(name.split("-")[0], {"secrets": 0, "covered": 0, "chars": 0,
                                                   "edits": 0, "walls": [], "false": 0})
        g["secrets"] += len(cov)
        g["covered"] += covered
        g["chars"] += len(truth)
        g["edits"] += dist
        g["walls"].append(round(wall, 2))
        g["false"] += false
    summary = {k: {"recall": round(g["covered"] / max(g["secrets"], 1), 4),
                   "covered": f"{g['covered']}/{g['secrets']}",
                   "cer": round(g["edits"] / max(g["chars"], 1), 4),
                   "false_regions": g["false"], "wall_s": g["walls"]}
               for k, g in groups.items()}
    if a.values:
        with open(a.values, "w") as f:
            json.dump(values, f, indent=1)
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
