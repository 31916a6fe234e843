"""Trains the text-detection network on crops of fitted pages.

  nice -n 10 python3 tools/models/train_det.py [--steps 6000] [--threads 3]

Checkpoints go to tools/models/work/det/ckpt.pt every 100 steps; running the same command again
resumes from there (model, optimiser, schedule, step and random state).
"""

import argparse
import glob
import os
import random
import sys
import time

# OpenMP workers that spin while waiting starve each other (and everyone else) on a shared,
# busy machine; LSTM steps went from 18 s to under 1 s with passive waiting.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import models  # noqa: E402
from config import TERMINAL_START  # noqa: E402

CROP = 320


def load_pair(path_x):
    x = np.asarray(Image.open(path_x), dtype=np.uint8)
    y = np.asarray(Image.open(path_x.replace("_x.png", "_y.png")), dtype=np.uint8)
    return x, y


def crop(r, x, y):
    h, w = x.shape
    ys, xs = np.nonzero(y[::8, ::8])
    if len(ys) and r.random() < 0.85:
        k = r.randrange(len(ys))
        cy = ys[k] * 8 + r.randint(-CROP // 3, CROP // 3)
        cx = xs[k] * 8 + r.randint(-CROP // 3, CROP // 3)
        y0 = min(max(cy - CROP // 2, 0), h - CROP)
        x0 = min(max(cx - CROP // 2, 0), w - CROP)
    else:
        y0 = r.randint(0, h - CROP)
        x0 = r.randint(0, w - CROP)
    return x[y0:y0 + CROP, x0:x0 + CROP], y[y0:y0 + CROP, x0:x0 + CROP]


def terminal_screens(files):
    return [f for f in files if int(os.path.basename(f)[:6]) >= TERMINAL_START]


def batch(r, files, n, per_page=2, terminals=(), terminal_share=0.0):
    """n crops; with terminal_share > 0 that share of pages is drawn from terminals."""
    xs, ys = [], []
    for k in range(n):
        # Decoding a page costs more than a training step's share; take two crops of each.
        if k % per_page == 0:
            # The extra draw only when asked for, so that runs without it repeat exactly.
            use_terminal = terminal_share > 0 and terminals and r.random() < terminal_share
            page = load_pair(r.choice(terminals if use_terminal else files))
        x, y = crop(r, *page)
        xf = x.astype(np.float32) / 255.0 - 0.5
        if r.random() < 0.3:  # mild contrast and brightness changes of real screens
            xf = np.clip(xf * r.uniform(0.7, 1.1) + r.uniform(-0.08, 0.08), -0.5, 0.5)
        xs.append(xf)
        ys.append((y > 127).astype(np.float32))
    return torch.from_numpy(np.stack(xs)[:, None]), torch.from_numpy(np.stack(ys)[:, None])


def between(target, k, dim):
    """Background pixels with text within k pixels on both sides along dim (2: above and
    below, 3: left and right)."""
    n = target.shape[dim]
    pad, window = ((0, 0, k, k), (k, 1)) if dim == 2 else ((k, k, 0, 0), (1, k))
    runs = F.max_pool2d(F.pad(target, pad), window, stride=1)
    return runs.narrow(dim, 0, n) * runs.narrow(dim, k + 1, n) * (1.0 - target)


def between_rows(target, k=5):
    """The thin gaps between the lines of dense text, where one wrong pixel joins two lines
    into one region."""
    return between(target, k, 2)


def between_words(target, k=8):
    """The gaps between the words of a row. A gap the map bridges joins the words into one box,
    and layout sizes its column separators from the word gaps it measures, so a bridged gap
    changes how a whole table is cut into lines."""
    return between(target, k, 3)


def bottom_rows(target, k=2, clear=6):
    """The last k rows of every word's target that has no text within `clear` pixels below:
    where underscores and descenders lie, the ink a line image loses first when the map stops
    short of the word's bottom. Rows of dense text are left out, where a taller map would join
    them."""
    h = target.shape[2]

    def below(t, n, fill):  # max over the n rows below each row
        return F.max_pool2d(F.pad(t, (0, 0, 0, n), value=fill), (n, 1), stride=1)[:, :, 1:1 + h]

    last = target * (1.0 - below(target, 1, 0.0))
    seed = last * (1.0 - below(target, clear, 0.0))
    # Spread each seed up over the k rows that end at it.
    up = F.max_pool2d(F.pad(seed, (0, 0, 0, k - 1)), (k, 1), stride=1)[:, :, :h]
    return up * target


def extend_down(target, n):
    """Each word's target reaching n pixels further down. The browser's word box ends at the
    font's descent, and at small sizes an underscore fills the box's last pixel row: a map that
    stops a pixel short drops it from the line image and the recogniser reads a space."""
    if n <= 0:
        return target
    h = target.shape[2]
    return F.max_pool2d(F.pad(target, (0, 0, n, 0)), (n + 1, 1), stride=1)[:, :, :h]


def stray_ink(x, target, clear=5, contrast=0.06):
    """Edges of ink that is not text: borders of fields and tables, rules, icons. Enlarged 2x,
    a field's border is two pixels wide and reads as a stroke; boxed as a word, it adds gaps
    that shift the layout's column separators."""
    mean = F.avg_pool2d(F.pad(x, (1, 1, 1, 1), mode="replicate"), 3, stride=1)
    edges = ((x - mean).abs() > contrast).float()
    return edges * (1.0 - F.max_pool2d(target, 2 * clear + 1, stride=1, padding=clear))


def blank_inside(x, target, rows=9, flat=0.1):
    """Text pixels whose column is flat over `rows` rows around them: the gaps between the
    letters of a word and beside thin punctuation (and the middle of strokes taller than
    `rows`). Small text has the map dip in those gaps, and a word cut in two pieces adds word
    gaps that the enlarged second pass does not see, which moves the layout's column
    separators."""
    k = rows // 2
    spread = (F.max_pool2d(x, (rows, 1), stride=1, padding=(k, 0))
              + F.max_pool2d(-x, (rows, 1), stride=1, padding=(k, 0)))
    return target * (spread < flat).float()


def erode_rows(target, up, down):
    """Target pixels whose `up` rows above and `down` rows below are all text. Outside the
    crop counts as background, so a word cut by the crop's edge loses its rows there too."""
    return -F.max_pool2d(F.pad(-target, (0, 0, up, down)), (up + down + 1, 1), stride=1)


def short_text(target, max_height):
    """Target pixels of words at most max_height rows tall: a vertical opening keeps only the
    runs taller than that, and those are taken away. Small text is where letter gaps look like
    word gaps; weighting the gaps of large text too teaches the map to bridge real word gaps."""
    # Erosion: a pixel stays when the max_height + 1 rows from it downwards are all text;
    # dilation back over the same rows gives every pixel of a run taller than max_height.
    eroded = erode_rows(target, 0, max_height)
    return target * (1.0 - extend_down(eroded, max_height))


def middle_rows(target, margin):
    """Target pixels with text at least margin rows above and below them: a word's rows without
    its top and bottom edge. There a weight that pulls the map up meets the gap to the next row,
    and in tight leading the map then joins the two rows into one box."""
    return erode_rows(target, margin, margin) if margin > 0 else target


def split_pages(data):
    """(training pages, held-out pages) of a data folder: pages whose number is a multiple of
    50 are held out."""
    files = sorted(glob.glob(os.path.join(data, "*_x.png")))
    train = [f for f in files if int(os.path.basename(f)[:6]) % 50 != 0]
    return train, [f for f in files if int(os.path.basename(f)[:6]) % 50 == 0]


def recalibrate(model, train, r, n):
    """BatchNorm statistics recomputed over 60 fresh batches of n crops drawn with r."""
    models.recalibrate_bn(model, (batch(r, train, n)[0] for _ in range(60)))


def loss_fn(logits, target, word_gap_weight=0.0, bottom_weight=0.0, row_gap_weight=12.0,
            x=None, ink_weight=0.0, inside_weight=0.0, inside_max_height=0, inside_margin=0):
    # Background just around words is what separates them; it weighs more than open space, and
    # the gaps between lines and between words most of all.
    near = F.max_pool2d(target, 7, stride=1, padding=3)
    weight = 1.0 + 4.0 * (near - target) + row_gap_weight * between_rows(target)
    if word_gap_weight:
        weight = weight + word_gap_weight * between_words(target)
    if bottom_weight:
        weight = weight + bottom_weight * bottom_rows(target)
    if ink_weight:
        weight = weight + ink_weight * stray_ink(x, target)
    if inside_weight:
        inside = blank_inside(x, target)
        if inside_max_height:
            inside = inside * short_text(target, inside_max_height)
        inside = inside * middle_rows(target, inside_margin)
        weight = weight + inside_weight * inside
    bce = F.binary_cross_entropy_with_logits(logits, target, weight=weight)
    p = torch.sigmoid(logits)
    inter = (p * target).sum()
    dice = 1.0 - (2.0 * inter + 1.0) / (p.sum() + target.sum() + 1.0)
    return bce + 0.5 * dice


@torch.no_grad()
def evaluate(model, files, r):
    model.eval()
    tp = fp = fn = 0.0
    for f in files:
        x, y = load_pair(f)
        # Evaluate on a fixed band of the page to keep this quick.
        xt = torch.from_numpy(x[:320, :640].astype(np.float32) / 255.0 - 0.5)[None, None]
        p = model(xt)[0, 0].numpy() > 0.2
        t = y[:320, :640] > 127
        tp += (p & t).sum()
        fp += (p & ~t).sum()
        fn += (~p & t).sum()
    model.train()
    return 2 * tp / max(1.0, 2 * tp + fp + fn)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.join(HERE, "work", "data", "det"))
    ap.add_argument("--out", default=os.path.join(HERE, "work", "det"))
    ap.add_argument("--steps", type=int, default=6000)
    ap.add_argument("--batch", type=int, default=6)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--init", default=None,
                    help="start from this checkpoint's weights (a new schedule, new optimiser)")
    ap.add_argument("--recalibrate-only", action="store_true",
                    help="recompute BatchNorm statistics of ckpt.pt into final.pt and stop")
    ap.add_argument("--word-gap-weight", type=float, default=0.0,
                    help="extra loss weight of background between the words of a row")
    ap.add_argument("--row-gap-weight", type=float, default=12.0,
                    help="extra loss weight of background between two rows of text")
    ap.add_argument("--bottom-weight", type=float, default=0.0,
                    help="extra loss weight of the bottom rows of every word")
    ap.add_argument("--bottom-extend", type=int, default=0,
                    help="pixels every word's target reaches below its shrunk box")
    ap.add_argument("--ink-weight", type=float, default=0.0,
                    help="extra loss weight of the edges of ink that is not text")
    ap.add_argument("--inside-weight", type=float, default=0.0,
                    help="extra loss weight of word pixels over flat columns (letter gaps)")
    ap.add_argument("--inside-max-height", type=int, default=0,
                    help="only words whose target is at most this many rows tall (0: all)")
    ap.add_argument("--inside-margin", type=int, default=0,
                    help="leave out this many rows at each word's top and bottom (0: none)")
    ap.add_argument("--terminal-share", type=float, default=0.0,
                    help="share of pages drawn from the xterm screens (rows set without leading)")
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    os.makedirs(args.out, exist_ok=True)
    train, val = split_pages(args.data)
    val = val[:12]
    terminals = terminal_screens(train)
    print(f"{len(train)} training pages ({len(terminals)} terminal screens), {len(val)} held out",
          flush=True)

    torch.manual_seed(args.seed)
    r = random.Random(args.seed)
    model = models.DetNet()
    opt, sched, step, ckpt = models.start_or_resume(model, args, r)

    def finish():
        recalibrate(model, train, random.Random(args.seed + 1), args.batch)
        torch.save(model.state_dict(), os.path.join(args.out, "final.pt"))
        print(f"final.pt written (step {step}, BatchNorm recalibrated)", flush=True)

    if args.recalibrate_only:
        finish()
        return
    model.train()
    t0 = time.time()
    running = 0.0
    while step < args.steps:
        x, y = batch(r, train, args.batch, terminals=terminals, terminal_share=args.terminal_share)
        y = extend_down(y, args.bottom_extend)
        loss = loss_fn(model.logits(x), y, args.word_gap_weight, args.bottom_weight,
                       args.row_gap_weight, x, args.ink_weight, args.inside_weight,
                       args.inside_max_height, args.inside_margin)
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        step += 1
        running += loss.item()
        if step % 50 == 0:
            print(f"step {step} loss {running / 50:.4f} {time.time() - t0:.0f}s", flush=True)
            running = 0.0
        if step % 100 == 0 or step == args.steps:
            models.save_checkpoint(ckpt, model, opt, sched, step, r)
        if step % 500 == 0 or step == args.steps:
            print(f"step {step} held-out pixel F1 {evaluate(model, val, r):.4f}", flush=True)
    finish()
    print(f"step {step} held-out pixel F1 after recalibration {evaluate(model, val, r):.4f}",
          flush=True)


if __name__ == "__main__":
    main()
