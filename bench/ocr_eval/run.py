"""Accuracy of the whole OCR pipeline on the held-out screenshots, beside Tesseract 5 feeding
the same planner. One JSON line per image and engine, then one summary line per engine.

  python3 bench/ocr_eval/run.py [--set tools/models/work/eval[,DIR...]] [--build build-models]
                                [--models assets/models] [--profile public-blog]
                                [--lines-out DIR]

Several sets given together are scored as one set.

Metrics:
- cer: character error rate. Every ground-truth word is given to the engine line whose box covers
  most of it, if at least half; each line's text is compared with its words joined left to
  right (a line given no words counts all its characters, so a row kept twice is charged), and
  every character of a word given to no line counts as dropped; over the ground-truth
  characters of the image's rows (runs of spaces count as one).
- cer_first_pass: the same over the first pass's lines only (a diagnostic: images under 1600
  pixels wide are read twice, and a row that the two passes cut into lines differently is kept
  twice by the pipeline's duplicate test).
- word_recall: share of ground-truth words whose box is at least half covered by line boxes.
- secret_recall: among the planted values that the planner covers when given the true text
  (see truth_secret_recall), the share whose drawn pixels (those of the value's box that
  differ from its background by more than 40 grey levels) the planner's regions cover
  completely.
- false_regions: regions per image that touch no planted value.
- truth_secret_recall: the same planner on the ground-truth text with exact boxes: the ceiling
  that perfect OCR would reach, so planner limits are not charged to OCR.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def edit_distance(a, b):
    if len(a) < len(b):
        a, b = b, a
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def norm(s):
    return re.sub(r" +", " ", s).strip()


def truth_rows(words):
    """Words grouped into rows by vertical overlap, each row left to right."""
    rows = []
    for w in sorted(words, key=lambda w: (w[2] + w[4] / 2, w[1])):
        cy = w[2] + w[4] / 2
        for row in rows:
            if row["top"] <= cy <= row["bottom"]:
                row["words"].append(w)
                break
        else:
            rows.append({"top": w[2], "bottom": w[2] + w[4], "words": [w]})
    for row in rows:
        row["words"].sort(key=lambda w: w[1])
        row["text"] = join_words(row["words"])
    return rows


def touching(a, b):
    """Word b starts where word a ends: no space was drawn between them."""
    return b[1] - (a[1] + a[3]) < 0.1 * max(a[4], b[4])


def join_words(words):
    """Texts of one row's words, left to right; words whose boxes touch (two text nodes with
    no space between them, like a label and the value after it) are written without one."""
    text = ""
    for k, w in enumerate(words):
        if k:
            prev = words[k - 1]
            text += "" if touching(prev, w) else " "
        text += w[0]
    return text


def line_pairs(words, lines):
    """(read, true) text of every engine line, in line order, and the ground-truth words that no
    line reads. A word belongs to the line whose box covers the largest share of it, at least
    half; its true text is its words left to right. Matching words rather than rows means that
    a line is charged once however the words of a table row are staggered, that cells joined
    into one line are still compared with what they hold, and that a row a narrow screen keeps
    twice (one pass's lines and the other's) is charged: the second reading gets no words."""
    boxes = np.array([ln["bbox"] for ln in lines], dtype=np.float64).reshape(-1, 4)
    members = [[] for _ in lines]
    dropped = []
    for w in words:
        ix = np.minimum(boxes[:, 0] + boxes[:, 2], w[1] + w[3]) - np.maximum(boxes[:, 0], w[1])
        iy = np.minimum(boxes[:, 1] + boxes[:, 3], w[2] + w[4]) - np.maximum(boxes[:, 1], w[2])
        share = np.clip(ix, 0, None) * np.clip(iy, 0, None) / max(1e-6, w[3] * w[4])
        best = int(np.argmax(share)) if len(lines) else -1
        if best >= 0 and share[best] >= 0.5:
            members[best].append(w)
        else:
            dropped.append(w)
    pairs = [(norm(ln["text"]), norm(join_words(sorted(m, key=lambda w: w[1]))))
             for ln, m in zip(lines, members)]
    return pairs, dropped


def truth_chars(words):
    """The ground-truth characters of an image's rows (runs of spaces count as one)."""
    return sum(len(norm(row["text"])) for row in truth_rows(words))


def cer(words, lines):
    """Edits of the engine's lines against the words they cover, plus every character of the
    words no line covers, and truth_chars."""
    pairs, dropped = line_pairs(words, lines)
    edits = sum(edit_distance(got, want) for got, want in pairs)
    return edits + sum(len(w[0]) for w in dropped), truth_chars(words)


def coverage_mask(boxes, h, w):
    m = np.zeros((h, w), dtype=bool)
    for x, y, bw, bh in boxes:
        x0, y0 = max(0, int(np.floor(x))), max(0, int(np.floor(y)))
        x1, y1 = min(w, int(np.ceil(x + bw))), min(h, int(np.ceil(y + bh)))
        m[y0:y1, x0:x1] = True
    return m


def region_mask(regions, h, w):
    """The pixels that the planner's regions cover."""
    return coverage_mask([(r["x"], r["y"], r["w"], r["h"]) for r in regions], h, w)


def word_recall(words, lines, h, w):
    m = coverage_mask([ln["bbox"] for ln in lines], h, w)
    found = 0
    for _, x, y, bw, bh in words:
        x0, y0 = max(0, int(x)), max(0, int(y))
        x1, y1 = min(w, int(np.ceil(x + bw))), min(h, int(np.ceil(y + bh)))
        area = max(1, (x1 - x0) * (y1 - y0))
        found += m[y0:y1, x0:x1].sum() / area >= 0.5
    return found


def ink_mask(grey, box):
    """The pixels of a value's box that differ clearly from the box's background (its border's
    median), in page coordinates; faint anti-aliasing fringes do not count."""
    h, w = grey.shape
    _, x, y, bw, bh = box
    x0, y0 = max(0, int(np.floor(x))), max(0, int(np.floor(y)))
    x1, y1 = min(w, int(np.ceil(x + bw))), min(h, int(np.ceil(y + bh)))
    crop = grey[y0:y1, x0:x1]
    if crop.size == 0:
        return x0, y0, np.zeros((0, 0), dtype=bool)
    border = np.concatenate([crop[0], crop[-1], crop[:, 0], crop[:, -1]])
    ink = np.abs(crop - np.median(border)) > 40
    return x0, y0, ink


def secret_hits(secrets, regions, grey):
    """A planted value counts when every clearly drawn pixel of it lies under a region."""
    h, w = grey.shape
    m = region_mask(regions, h, w)
    hits = []
    for s in secrets:
        x0, y0, ink = ink_mask(grey, s)
        if ink.size == 0:
            hits.append(False)
            continue
        covered = m[y0:y0 + ink.shape[0], x0:x0 + ink.shape[1]]
        hits.append(bool(covered[ink].all()) if ink.any() else bool(covered.all()))
    false = 0
    for r in regions:
        if not any(r["x"] < x + bw and x < r["x"] + r["w"] and r["y"] < y + bh and y < r["y"] + r["h"]
                   for _, x, y, bw, bh in secrets):
            false += 1
    return hits, false


def plan(tool, lines, profile):
    doc = {"profile": profile, "allowlist": [], "lines": lines}
    res = subprocess.run([tool], input=json.dumps(doc), capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError(f"veilmark-plan failed: {res.stderr.strip()[:200]}")
    return json.loads(res.stdout)


def plan_lines(tool, lines, profile):
    """The planner's regions over an engine's read lines."""
    return plan(tool, [{"text": ln["text"], "bbox": ln["bbox"], "char_boxes": ln.get("char_boxes")}
                       for ln in lines], profile)


def truth_lines(rows):
    """Ground-truth rows as planner lines, every byte of a word an equal slice of its box."""
    out = []
    for row in rows:
        text, boxes = "", []
        for k, (t, x, y, bw, bh) in enumerate(row["words"]):
            if k:
                prev = row["words"][k - 1]
                gx = prev[1] + prev[3]
                if not touching(prev, row["words"][k]):
                    text += " "
                    boxes.append([gx, y, max(0.0, x - gx), bh])
            for i in range(len(t)):
                boxes.append([x + bw * i / len(t), y, bw / len(t), bh])
            text += t
        xs = [b[0] for b in boxes]
        x0, x1 = min(xs), max(b[0] + b[2] for b in boxes)
        out.append({"text": text, "bbox": [x0, row["top"], x1 - x0, row["bottom"] - row["top"]],
                    "char_boxes": boxes})
    return out


def lines_file(lines_dir, set_dir, image):
    """Where --lines-out keeps one image's lines (set_lines reads them back)."""
    return os.path.join(lines_dir, f"{os.path.basename(set_dir)}_{image}.json")


def set_lines(sets, lines_dir, ocr_tool, models):
    """(set_dir, item, image path, lines) for every image of the comma-separated sets: the lines
    that --lines-out kept in lines_dir when it is given, else the pipeline's lines read now."""
    for set_dir in sets.split(","):
        with open(os.path.join(set_dir, "truth.json")) as f:
            items = json.load(f)
        for item in items:
            image = os.path.join(set_dir, item["image"])
            if lines_dir:
                with open(lines_file(lines_dir, set_dir, item["image"])) as f:
                    lines = json.load(f)
            else:
                lines, _ = veilmark_lines(ocr_tool, models, image)
            yield set_dir, item, image, lines


def veilmark_lines(ocr_tool, models, image):
    """The pipeline's lines of one image, with character boxes, and its time in ms."""
    res = subprocess.run([ocr_tool, "--models", models, "--char-boxes", image],
                         capture_output=True, text=True)
    out = json.loads(res.stdout.splitlines()[0]) if res.stdout else {"error": res.stderr}
    if "error" in out:
        raise RuntimeError(f"veilmark-ocr failed on {os.path.basename(image)}")
    return out["lines"], out["ms"]


def tesseract_lines(image, cache_dir):
    """Tesseract 5's words as lines; each word's box split evenly over its characters. Its
    answer does not depend on our models, so it is kept beside the set and reused."""
    cache = os.path.join(cache_dir, os.path.basename(image) + ".json")
    if os.path.exists(cache):
        with open(cache) as f:
            saved = json.load(f)
        return saved["lines"], saved["ms"]
    start = time.monotonic()
    # Passive OpenMP waiting: on a busy machine spinning workers make Tesseract many times slower.
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")
    res = subprocess.run(["tesseract", image, "-", "--psm", "3", "tsv"], capture_output=True,
                         text=True, env=env)
    ms = (time.monotonic() - start) * 1000.0
    groups = {}
    for ln in res.stdout.splitlines()[1:]:
        f = ln.split("\t")
        if len(f) < 12 or f[0] != "5" or not f[11].strip():
            continue
        key = (f[1], f[2], f[3], f[4])
        groups.setdefault(key, []).append((f[11], float(f[6]), float(f[7]), float(f[8]), float(f[9])))
    lines = []
    for words in groups.values():
        words.sort(key=lambda w: w[1])
        top = min(w[2] for w in words)
        bottom = max(w[2] + w[4] for w in words)
        row = {"words": words, "top": top, "bottom": bottom}
        lines.extend(truth_lines([row]))
    os.makedirs(cache_dir, exist_ok=True)
    with open(cache, "w") as f:
        json.dump({"lines": lines, "ms": ms}, f)
    return lines, ms


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", default=os.path.join(ROOT, "tools", "models", "work", "eval"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build-models"))
    ap.add_argument("--models", default=os.path.join(ROOT, "assets", "models"))
    ap.add_argument("--profile", default="public-blog")
    ap.add_argument("--engines", default="veilmark,tesseract")
    ap.add_argument("--lines-out", default=None,
                    help="also write the pipeline's lines of every image here, as SET_IMAGE.json, "
                         "for error analysis")
    args = ap.parse_args()
    ocr_tool = os.path.join(args.build, "tools", "veilmark-ocr")
    plan_tool = os.path.join(args.build, "tools", "veilmark-plan")
    # Several sets (comma-separated) are scored as one: a change of a few values stands out
    # from the spread between trials only over a few thousand values.
    items = []
    for set_dir in args.set.split(","):
        with open(os.path.join(set_dir, "truth.json")) as f:
            items += [dict(item, set_dir=set_dir) for item in json.load(f)]
    engines = [e for e in args.engines.split(",")
               if e == "veilmark" or (e == "tesseract" and shutil.which("tesseract"))]
    totals = {e: dict(edits=0, edits_first=0, chars=0, words=0, found=0, secrets=0, hits=0, false=0, images=0,
                      truth_hits=0, coverable=0, ms=[], ms_1080p=[], kinds={}) for e in engines}
    from PIL import Image
    for item in items:
        path = os.path.join(item["set_dir"], item["image"])
        im = Image.open(path).convert("RGB")
        w, h = im.size
        grey = np.asarray(im.convert("L"), dtype=np.float32)
        rows = truth_rows(item["words"])
        truth_regions = plan(plan_tool, truth_lines(rows), args.profile)
        truth_hit, _ = secret_hits(item["secrets"], truth_regions, grey)
        # Only values the planner covers when it reads the true text measure the OCR.
        truth_hits = sum(truth_hit)
        for engine in engines:
            if engine == "veilmark":
                lines, ms = veilmark_lines(ocr_tool, args.models, path)
                if args.lines_out:
                    os.makedirs(args.lines_out, exist_ok=True)
                    out = lines_file(args.lines_out, item["set_dir"], item["image"])
                    with open(out, "w") as f:
                        json.dump(lines, f)
            else:
                lines, ms = tesseract_lines(path, os.path.join(item["set_dir"], "tesseract"))
            regions = plan_lines(plan_tool, lines, args.profile)
            edits, chars = cer(item["words"], lines)
            # The same scored on the first pass's lines alone: what the second pass's lines add
            # or double (a row chained one way in one pass and another way in the other stays
            # twice under the duplicate test).
            edits_first, _ = cer(item["words"], [ln for ln in lines if not ln.get("upscaled")])
            found = word_recall(item["words"], lines, h, w)
            hit, false = secret_hits(item["secrets"], regions, grey)
            hits = sum(h and t for h, t in zip(hit, truth_hit))
            t = totals[engine]
            t["edits"] += edits
            t["edits_first"] += edits_first
            t["chars"] += chars
            t["words"] += len(item["words"])
            t["found"] += found
            t["secrets"] += len(item["secrets"])
            t["coverable"] += truth_hits
            t["hits"] += hits
            t["truth_hits"] += truth_hits
            t["false"] += false
            t["images"] += 1
            kind = t["kinds"].setdefault(item.get("kind", "other"), [0, 0, 0, 0])
            kind[0] += edits
            kind[1] += chars
            kind[2] += hits
            kind[3] += truth_hits
            t["ms"].append(ms)
            if (w, h) == (1920, 1080):
                t["ms_1080p"].append(ms)
            print(json.dumps({"set": os.path.basename(item["set_dir"]), "image": item["image"], "engine": engine, "width": w, "height": h,
                              "cer": round(edits / max(1, chars), 4), "edits": edits, "chars": chars,
                              "word_recall": round(found / max(1, len(item["words"])), 4),
                              "secrets": len(item["secrets"]), "secret_hits": hits,
                              "truth_secret_hits": truth_hits, "false_regions": false,
                              "ms": round(ms, 1)}), flush=True)
    for engine, t in totals.items():
        print(json.dumps({"summary": engine, "images": t["images"],
                          "cer": round(t["edits"] / max(1, t["chars"]), 4),
                          "cer_first_pass": round(t["edits_first"] / max(1, t["chars"]), 4),
                          "word_recall": round(t["found"] / max(1, t["words"]), 4),
                          "secret_recall": round(t["hits"] / max(1, t["coverable"]), 4),
                          "secrets_covered": t["hits"], "secrets_coverable": t["coverable"],
                          "truth_secret_recall": round(t["truth_hits"] / max(1, t["secrets"]), 4),
                          "false_regions_per_image": round(t["false"] / max(1, t["images"]), 2),
                          "median_ms": round(float(np.median(t["ms"])), 1) if t["ms"] else None,
                          "median_ms_1920x1080": round(float(np.median(t["ms_1080p"])), 1)
                          if t["ms_1080p"] else None,
                          "by_kind": {k: {"cer": round(v[0] / max(1, v[1]), 4),
                                          "secret_recall": round(v[2] / max(1, v[3]), 4)}
                                      for k, v in sorted(t["kinds"].items())}}),
              flush=True)


if __name__ == "__main__":
    sys.exit(main())
