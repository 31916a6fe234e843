"""Renders training screens with headless Chromium and turns them into detection and
recognition samples through the pipeline's own preprocessing.

  python3 tools/models/gen_data.py --pages 1500 --workers 5 --seed 1 --out tools/models/work/data

Every worker owns one browser and a seeded random stream (seed, worker), so a run is
reproducible for a given page count and worker count. Already written pages are skipped, so an
interrupted run resumes where it stopped.
"""

import argparse
import io
import json
import multiprocessing as mp
import os
import random
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import run_cuts  # noqa: E402
import engine_cuts  # noqa: E402
import pages  # noqa: E402
import preprocess as pp  # noqa: E402
import textgen  # noqa: E402
from config import DET_H, DET_W, REC_H  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def shrink(w, h):
    """How far a word's target region sits inside its box on each side: the engine grows every
    region by 3 px a side, and a region of n pixel centres measures n - 1."""
    return min(2.5, 0.3 * w), min(2.5, 0.25 * h)


def detection_target(words, h, w):
    mask = np.zeros((h, w), dtype=np.float32)
    for _, x, y, bw, bh in words:
        sx, sy = shrink(bw, bh)
        x0 = max(0, int(np.ceil(x + sx - 0.5)))
        x1 = min(w, int(np.ceil(x + bw - sx - 0.5)))
        y0 = max(0, int(np.ceil(y + sy - 0.5)))
        y1 = min(h, int(np.ceil(y + bh - sy - 0.5)))
        if x1 <= x0:
            x1 = min(w, x0 + 1)
        if y1 <= y0:
            y1 = min(h, y0 + 1)
        mask[y0:y1, x0:x1] = 1.0
    return mask


def fit_target(mask, in_h, in_w):
    h, w = mask.shape
    pad_b, pad_r = max(in_h - h, 0), max(in_w - w, 0)
    if pad_b or pad_r:
        mask = np.pad(mask, ((0, pad_b), (0, pad_r)))
    if mask.shape != (in_h, in_w):
        mask = pp.resize_bilinear(mask, in_h, in_w)
    return mask > 0.5


def visual_lines(words):
    """Groups words of one block into rows (same top within half a height), left to right."""
    by_block = {}
    for wd in words:
        by_block.setdefault(wd[5], []).append(wd)
    rows = []
    for block in by_block.values():
        block.sort(key=lambda t: (t[2], t[1]))
        cur = []
        for wd in block:
            if cur and abs(wd[2] - cur[0][2]) < 0.5 * cur[0][4]:
                cur.append(wd)
            else:
                if cur:
                    rows.append(sorted(cur, key=lambda t: t[1]))
                cur = [wd]
        if cur:
            rows.append(sorted(cur, key=lambda t: t[1]))
    return rows


def page_rows(words):
    """Words of the whole page that share a row, across blocks, left to right: what the engine's
    line builder chains when no separator splits a row (table rows, form label and field)."""
    rows = []
    for wd in sorted(words, key=lambda t: (t[2] + t[4] / 2, t[1])):
        cy = wd[2] + wd[4] / 2
        for row in rows:
            if row[0] <= cy <= row[1] and abs(wd[4] - row[2][0][4]) < 0.3 * wd[4]:
                row[2].append(wd)
                break
        else:
            rows.append((wd[2], wd[2] + wd[4], [wd]))
    return [sorted(row[2], key=lambda t: t[1]) for row in rows if len(row[2]) > 1]


def jittered_boxes(r, run):
    """Word boxes as the detector would hand them over: the word's box give or take a pixel,
    sometimes two neighbours merged into one box."""
    boxes = []
    i = 0
    while i < len(run):
        j = i
        if r.random() < 0.15 and i + 1 < len(run):
            j = i + 1
        x0 = run[i][1] - r.uniform(-1.0, 2.5)
        x1 = run[j][1] + run[j][3] + r.uniform(-1.0, 2.5)
        y0 = min(run[k][2] for k in range(i, j + 1)) - r.uniform(-1.5, 2.0)
        y1 = max(run[k][2] + run[k][4] for k in range(i, j + 1)) + r.uniform(-1.5, 2.0)
        boxes.append(pp.axis_box(x0, y0, x1, y1))
        i = j + 1
    return boxes


def line_samples(r, grey, words, limit, decor=(), unlabelled=()):
    """decor: boxes (x, y, w, h, kind) of drawn things that are not text; unlabelled: boxes
    (x, y, w, h) of drawn text that words leave out."""
    out = []
    others = np.array([t[1:5] for t in words], dtype=np.float64).reshape(-1, 4)
    hidden = np.array(list(unlabelled), dtype=np.float64).reshape(-1, 4)
    rows = visual_lines(words)
    across = page_rows(words)
    rows += r.sample(across, min(len(across), max(1, len(rows) // 4)))
    r.shuffle(rows)
    for row in rows:
        if len(out) >= limit:
            break
        n = len(row)
        runs = [(0, n)]
        if n > 1:
            for _ in range(r.randint(0, 2)):
                a = r.randrange(n)
                runs.append((a, r.randint(a + 1, n)))
        for a, b in runs:
            run = run_cuts.with_decor(r, row[a:b], decor, words)
            if run_cuts.intruded(run, others, hidden):
                continue
            boxes = jittered_boxes(r, run)
            rw = pp.resized_line_width(boxes, REC_H)
            label = " ".join(t[0] for t in run if t[0])
            # Lines longer than the engine's widest line image are squeezed into it, as the
            # engine does; only a label too long for the output columns is left out.
            if len(label) > rw // 5:
                continue
            poly = pp.line_polygon(boxes)
            img = pp.prepare_line_image(grey, poly, rw, REC_H)
            q = np.clip(np.rint((img + 0.5) * 255.0), 0, 255).astype(np.uint8)
            out.append((q, label))
    return out


def lanczos2x(rgb):
    im = Image.fromarray(rgb)
    return np.asarray(im.resize((im.width * 2, im.height * 2), Image.LANCZOS))


def write_sample(out, name, size, samples, meta, grey=None, words=None):
    """One screen of size (height, width) as its recognition samples (one strip,
    rec/NAME.png, with its index rec/NAME.json, written last so that a page counts as done only
    when complete) and, when its grey image is given, a detection sample (fitted page and
    target mask, det/NAME_x.png and _y.png). words: (text, x, y, w, h, block) in the screen's
    pixels."""
    det_dir = os.path.join(out, "det")
    rec_dir = os.path.join(out, "rec")
    hh, ww = size
    if grey is not None:
        fitted, _ = pp.fit_detection_input(grey, DET_H, DET_W)
        target = fit_target(detection_target([wd[:5] for wd in words], hh, ww), DET_H, DET_W)
        Image.fromarray(np.clip(np.rint((fitted + 0.5) * 255), 0, 255).astype(np.uint8)).save(
            os.path.join(det_dir, name + "_x.png"))
        Image.fromarray(target.astype(np.uint8) * 255).save(os.path.join(det_dir, name + "_y.png"))
    if samples:
        strip = np.concatenate([s[0] for s in samples], axis=1)
        Image.fromarray(strip).save(os.path.join(rec_dir, name + ".png"))
    meta = dict(meta, size=[ww, hh], widths=[s[0].shape[1] for s in samples],
                labels=[s[1] for s in samples])
    with open(os.path.join(rec_dir, name + ".json.tmp"), "w") as f:
        json.dump(meta, f)
    os.replace(os.path.join(rec_dir, name + ".json.tmp"), os.path.join(rec_dir, name + ".json"))


def write_screen(args, name, r, rgb, words, unlabelled, meta, decor=()):
    """A screen's samples: simulated cuts of its words beside a detection sample or, with
    --engine-cuts, the engine's own cuts alone. unlabelled: boxes (x, y, w, h) of drawn text
    that words leave out; decor: boxes (x, y, w, h, kind) of drawn things that are not text."""
    if args.engine_cuts:
        # The engine enlarges narrow screens itself, in its second pass.
        samples = engine_cuts.engine_line_samples(args.engine_cuts, args.models, rgb,
                                                  [wd[:5] for wd in words], unlabelled)
        write_sample(args.out, name, rgb.shape[:2], samples, meta)
        return
    if rgb.shape[1] < 1600 and r.random() < 0.3:
        rgb = lanczos2x(rgb)
        words = [(t, 2 * x, 2 * y, 2 * bw, 2 * bh, blk) for t, x, y, bw, bh, blk in words]
        decor = [(2 * x, 2 * y, 2 * bw, 2 * bh, k) for x, y, bw, bh, k in decor]
        unlabelled = [(2 * x, 2 * y, 2 * bw, 2 * bh) for x, y, bw, bh in unlabelled]
    grey = pp.grey_from_rgb(rgb)
    samples = line_samples(r, grey, words, args.lines_per_page, decor, unlabelled)
    write_sample(args.out, name, grey.shape, samples, meta, grey, words)


def add_engine_cut_args(ap):
    ap.add_argument("--engine-cuts", default="",
                    help="veilmark-line-cuts: recognition samples are the lines the engine "
                         "itself cuts (both passes), labelled where certain; no detection samples")
    ap.add_argument("--models", default=os.path.join(ROOT, "assets", "models"),
                    help="the models the engine cuts with")


def add_lookalike_args(ap):
    ap.add_argument("--lookalikes", type=float, default=0.0,
                    help="share of a value's random characters drawn from its look-alikes "
                         "(0/O/o, 1/l/I, _), with half of the values IBANs, AWS ids and tokens; "
                         "0 makes the usual data")


def worker(args, wid, page_ids):
    textgen.set_lookalikes(args.lookalikes)
    layouts = pages.layouts_named(args.layouts.split(",")) if args.layouts else None
    b = browser.Browser()
    rec_dir = os.path.join(args.out, "rec")
    for pid in page_ids:
        # The page's stream depends on its id only, so skipping finished pages keeps the rest.
        r = random.Random(args.seed * 10_000_019 + pid)
        name = f"{pid:06d}"
        if os.path.exists(os.path.join(rec_dir, name + ".json")):
            continue
        doc, (w, h, dpr), layout = pages.make_page(r, layouts=layouts, small=args.small)
        b.set_viewport(w, h, dpr)
        b.load_html(doc)
        raw, cut = b.eval(pages.WORD_AND_CUT_JS)
        decor = b.eval(pages.DECOR_JS)
        rgb = np.asarray(Image.open(io.BytesIO(b.screenshot_png())).convert("RGB"))
        words = [(t, x, y, bw, bh, blk) for t, x, y, bw, bh, blk in raw
                 if all(c in textgen.ALPHABET for c in t)]
        unlabelled = [wd[1:5] for wd in raw if not all(c in textgen.ALPHABET for c in wd[0])] + cut
        write_screen(args, name, r, rgb, words, unlabelled, {"layout": layout, "screen": [w, h, dpr]},
                     decor)
    b.close()


def run_workers(worker, args, ids):
    """Spreads ids over args.workers processes (worker(args, k, ids)); 1 when one failed."""
    procs = [mp.Process(target=worker, args=(args, k, ids[k::args.workers]))
             for k in range(args.workers)]
    for p in procs:
        p.start()
    for p in procs:
        p.join()
    return 1 if any(p.exitcode for p in procs) else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=1500)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--workers", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--lines-per-page", type=int, default=120)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "work", "data"))
    ap.add_argument("--layouts", default="",
                    help="comma-separated kinds of screen to draw (document, terminal, editor, "
                         "table, form, toolbar, chat, people, keys, console, code, leaders, and "
                         "outside the usual mix key_editor and cells), at their usual weights; "
                         "all of the usual mix by default")
    ap.add_argument("--small", action="store_true",
                    help="every screen at scale 1 with text 11-13 px high")
    add_engine_cut_args(ap)
    add_lookalike_args(ap)
    args = ap.parse_args()
    if args.layouts:
        pages.layouts_named(args.layouts.split(","))
    os.makedirs(os.path.join(args.out, "det"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "rec"), exist_ok=True)
    sys.exit(run_workers(worker, args, list(range(args.start, args.start + args.pages))))


if __name__ == "__main__":
    main()
