"""Trains the line-recognition network with CTC on the line images cut from rendered pages.

  nice -n 10 python3 tools/models/train_rec.py [--steps 12000] [--threads 3]

The first run packs every line into tools/models/work/rec/lines.u8 (one flat uint8 file, read
through a memory map) with an index. Checkpoints go to tools/models/work/rec/ckpt.pt every 200
steps; running the same command again resumes from there.
"""

import argparse
import glob
import json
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
import preprocess as pp  # noqa: E402
import textgen  # noqa: E402
from config import REC_H, REC_STRIDE  # noqa: E402


def pack(data_dir, out_dir):
    flat = os.path.join(out_dir, "lines.u8")
    index = os.path.join(out_dir, "lines.json")
    if os.path.exists(index):
        with open(index) as f:
            return flat, json.load(f)
    entries = []
    offset = 0
    with open(flat + ".tmp", "wb") as out:
        for meta_path in sorted(glob.glob(os.path.join(data_dir, "*.json"))):
            pid = int(os.path.basename(meta_path)[:6])
            with open(meta_path) as f:
                meta = json.load(f)
            if not meta["widths"]:
                continue
            strip = np.asarray(Image.open(meta_path[:-5] + ".png"), dtype=np.uint8)
            x = 0
            for w, label in zip(meta["widths"], meta["labels"]):
                img = np.ascontiguousarray(strip[:, x:x + w])
                x += w
                out.write(img.tobytes())
                entries.append([offset, w, label, pid])
                offset += img.size
    os.replace(flat + ".tmp", flat)
    with open(index, "w") as f:
        json.dump(entries, f)
    return flat, entries


def encode(label):
    return [textgen.CHAR_TO_CLASS[c] for c in label]


SPACE = textgen.CHAR_TO_CLASS[" "]

CONFUSABLE = set("0Oo1lI|")


def has_confusable_value(label):
    """A value-like word (letters and digits mixed, six characters or more) with a character
    that small fonts draw nearly alike (0/O/o, 1/l/I/|), an underscore or a "//": where one
    wrong character breaks a key, an IBAN or a URL and the detectors no longer match it."""
    for word in label.split(" "):
        if len(word) < 6 or not any(c.isdigit() for c in word) \
                or not any(c.isalpha() for c in word):
            continue
        if "_" in word or "//" in word or CONFUSABLE.intersection(word):
            return True
    return False


def alignment(img, label, ink_level=0.2):
    """Where a line image [REC_H, w] (floats in [-0.5, 0.5]) shows its word gaps and word
    starts: the gaps are the label's space count of longest blank column runs between the first
    and last inked column, taken only when they stand clearly apart from the runs inside words;
    each word starts at the first inked column after its gap (the first word at the line's
    first ink). Returns (gaps [(x0, x1)], starts [(x, class of the word's first character)]),
    or None when unsure. A column is inked where it differs from the background by more than
    ink_level: at 0.2 the faint anti-aliased edge of a stroke counts as gap, so the space may
    start on it and the box of the word before ends short of its last visible pixel."""
    words = label.split(" ")
    if not all(words):
        return None
    k = len(words) - 1
    band = img[REC_H // 4:REC_H - REC_H // 4]
    bg = np.median(band)
    ink = np.abs(band - bg).max(axis=0) > ink_level
    cols = np.flatnonzero(ink)
    if len(cols) < 2:
        return None
    # Inked at both ends, so every blank run inside has a start and an end.
    step = np.diff(ink[cols[0]:cols[-1] + 1].astype(np.int8))
    runs = list(zip((cols[0] + 1 + np.flatnonzero(step == -1)).tolist(),
                    (cols[0] + 1 + np.flatnonzero(step == 1)).tolist()))
    if len(runs) < k:
        return None
    runs.sort(key=lambda g: g[0] - g[1])
    if k:
        shortest = runs[k - 1][1] - runs[k - 1][0]
        if shortest < 3 or (len(runs) > k and shortest < 1.25 * (runs[k][1] - runs[k][0])):
            return None
    gaps = sorted(runs[:k])
    firsts = [int(cols[0])] + [x1 for _, x1 in gaps]
    return gaps, [(x, textgen.CHAR_TO_CLASS[w[0]]) for x, w in zip(firsts, words)]


def alignment_loss(logp, targets, stride, start_offset=-1, line_start_offset=-1,
                   line_start_weight=1.0, gap_extend=0, lead_blank=False, gap_extend_weight=1.0):
    """Cross-entropy towards the space class at every output column lying wholly inside a word
    gap, and, when start_offset is not negative, towards a word's first character start_offset
    columns after the one where its ink begins. A character's box on the screen runs from the
    column where its run starts to the next one's, and the engine drops a space whose box is
    narrower than 0.6 of the median character: a space that starts late is lost. A word whose
    first character starts late leaves its first stroke outside the redaction, but pinning it
    to its first ink (offset 0) makes a proportional space, measured ink to ink, too narrow for
    that rule; offset 1 measured no better than none.
    A line's first character has no space before it, so line_start_offset (when not negative)
    pins it apart from the other words, in its own mean weighted by line_start_weight: values
    that open a line (table cells, form fields) are the ones whose first stroke was left out.
    Pinned alone, the model learns to start every word early and loses spaces. gap_extend
    carries the space target that many columns into the next word, so that no word but the
    line's first starts before them. lead_blank adds the blank class over the columns before
    the line's first character to the line-start target. Those carried columns can hold the
    first ink of a narrow letter ("o", "v" after a label were then dropped), so their loss is
    scaled by gap_extend_weight."""
    terms, line_terms = [], []
    for k, target in enumerate(targets):
        if not target:
            continue
        gaps, starts = target
        for x0, x1 in gaps:
            t0, t1 = -(-x0 // stride), x1 // stride
            if t1 > t0:
                terms.append(-logp[t0:t1, k, SPACE])
            if gap_extend:
                terms.append(-gap_extend_weight * logp[max(t0, t1):t1 + gap_extend, k, SPACE])
        for i, (x, cls) in enumerate(starts):
            first = i == 0 and line_start_offset >= 0
            offset = line_start_offset if first else start_offset
            if offset < 0:
                continue
            t = x // stride + offset
            if t < logp.shape[0]:
                (line_terms if first else terms).append(-logp[t, k, cls:cls + 1])
            if first and lead_blank:
                # Pulled early, the model also read the left margin as a character.
                line_terms.append(-logp[:min(t, logp.shape[0]), k, 0])
    loss = torch.cat(terms).mean() if terms else logp.new_zeros(())
    if line_terms:
        loss = loss + line_start_weight * torch.cat(line_terms).mean()
    return loss


def cut_tighter(r, xf):
    """The line as a detector cuts it a row or two tighter (always at the bottom, sometimes at the
    top too), brought back to the line height with its aspect kept, as the engine resizes a cut."""
    bottom, top = r.randint(1, 2), r.randint(0, 1)
    part = xf[top:REC_H - bottom]
    w = max(1, round(part.shape[1] * REC_H / part.shape[0]))
    img = Image.fromarray(np.ascontiguousarray(part, dtype=np.float32), mode="F").resize(
        (w, REC_H), Image.BILINEAR)
    return np.asarray(img, dtype=np.float32)


def to_batch(imgs, labels, ink_level):
    """Line images and their labels as one padded batch with CTC targets and alignment targets."""
    # The engine pads every line of a batch on the right with -0.5 up to a multiple of 50.
    W = max(50, -(-max(im.shape[1] for im in imgs) // 50) * 50)
    x = np.full((len(imgs), 1, REC_H, W), -0.5, dtype=np.float32)
    targets, lengths, aligns = [], [], []
    for k, (im, label) in enumerate(zip(imgs, labels)):
        x[k, 0, :, :im.shape[1]] = im
        aligns.append(alignment(im, label, ink_level))
        t = encode(label)
        targets.extend(t)
        lengths.append(len(t))
    return torch.from_numpy(x), torch.tensor(targets, dtype=torch.long), \
        torch.tensor(lengths, dtype=torch.long), aligns


def make_batch(r, mm, entries, ids, tight_share=0.0, ink_level=0.2):
    imgs = []
    for i in ids:
        off, w, label, _ = entries[i]
        img = np.frombuffer(mm, dtype=np.uint8, count=REC_H * w, offset=off).reshape(REC_H, w)
        xf = img.astype(np.float32) / 255.0 - 0.5
        if r.random() < 0.3:
            xf = np.clip(xf * r.uniform(0.7, 1.1) + r.uniform(-0.08, 0.08), -0.5, 0.5)
        # The extra draw only when asked for, so that runs without it repeat exactly.
        if tight_share > 0 and r.random() < tight_share:
            xf = cut_tighter(r, xf)
        imgs.append(xf)
    return to_batch(imgs, [entries[i][2] for i in ids], ink_level)


def long_batch(r, mm, entries, pool, count, ink_level=0.2):
    """Whole screen-wide lines: several lines side by side with a word gap, squeezed to the
    engine's widest line image (2400) when longer, as the engine squeezes long lines."""
    imgs, labels = [], []
    for _ in range(count):
        parts, texts = [], []
        for i in r.sample(pool, r.randint(3, 9)):
            off, w, label, _ = entries[i]
            # Squeezed into 2400 pixels, more text than this is no longer legible.
            if texts and sum(len(t) + 1 for t in texts) + len(label) > 280:
                break
            img = np.frombuffer(mm, dtype=np.uint8, count=REC_H * w, offset=off).reshape(REC_H, w)
            img = img.astype(np.float32) / 255.0 - 0.5
            if parts:
                border = np.concatenate([img[0], img[-1]])
                gap = np.full((REC_H, r.randint(6, 20)), np.median(border), dtype=np.float32)
                parts.append(gap)
            parts.append(img)
            texts.append(label)
        line = np.concatenate(parts, axis=1)
        if line.shape[1] > 2400:
            line = pp.resize_bilinear(line, REC_H, 2400)
        imgs.append(line)
        labels.append(" ".join(texts))
    return to_batch(imgs, labels, ink_level)


def greedy(scores):
    """[T, n, C] -> list of label lists (collapse runs, drop blanks)."""
    best = scores.argmax(2).t().tolist()
    out = []
    for seq in best:
        prev, labels = 0, []
        for c in seq:
            if c != prev and c != 0:
                labels.append(c)
            prev = c
        out.append(labels)
    return out


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def to_text(labels):
    return "".join(textgen.ALPHABET[c - 1] for c in labels)


@torch.no_grad()
def evaluate(model, mm, entries, val_ids, batch=32):
    model.eval()
    errs = chars = 0
    r = random.Random(0)
    order = sorted(val_ids, key=lambda i: entries[i][1])
    for s in range(0, len(order), batch):
        ids = order[s:s + batch]
        x = make_batch(r, mm, entries, ids)[0]
        for i, labels in zip(ids, greedy(model(x))):
            truth = entries[i][2]
            errs += edit_distance(to_text(labels), truth)
            chars += len(truth)
    model.train()
    return errs / max(1, chars)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=os.path.join(HERE, "work", "data", "rec"))
    ap.add_argument("--out", default=os.path.join(HERE, "work", "rec"))
    ap.add_argument("--steps", type=int, default=8000)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--init", default=None,
                    help="start from this checkpoint's weights (a new schedule, new optimiser)")
    ap.add_argument("--long-share", type=float, default=0.2,
                    help="share of steps trained on whole screen-wide (squeezed) lines")
    ap.add_argument("--recalibrate-only", action="store_true",
                    help="recompute BatchNorm statistics of ckpt.pt into final.pt and stop")
    ap.add_argument("--stride", type=int, default=REC_STRIDE, choices=(1, 2, 4),
                    help="output stride; 4 trains about twice as fast, the shipped model uses "
                         f"{REC_STRIDE}, 1 gives every input column an output column (all three "
                         "share weights, so one can start from another)")
    ap.add_argument("--split", type=int, default=1, choices=(1, 2, 4),
                    help="output columns the head makes of each column the network reads: "
                         "--stride 1 --split 2 places characters to the input column at the cost "
                         "of stride 2 (an unsplit --init head is copied into each part)")
    ap.add_argument("--train-only", default="",
                    help="train only these parts, e.g. fc or rnn,fc (default: all); the others "
                         "keep their --init weights")
    ap.add_argument("--gap-weight", type=float, default=0.1,
                    help="weight of the alignment loss (spaces over word gaps, and word starts "
                         "when --start-offset is given)")
    ap.add_argument("--start-offset", type=int, default=-1,
                    help="output columns between a word's first ink and the start of its first "
                         "character (negative: no word-start target)")
    ap.add_argument("--line-start-offset", type=int, default=-1,
                    help="--start-offset for a line's first character (negative: that of "
                         "the other words)")
    ap.add_argument("--line-start-weight", type=float, default=1.0,
                    help="weight of the line-start target beside the gap target's")
    ap.add_argument("--gap-ink", type=float, default=0.2,
                    help="contrast from the background above which a column counts as ink when "
                         "word gaps are found")
    ap.add_argument("--gap-extend", type=int, default=0,
                    help="columns past a word gap's end that still take the space target")
    ap.add_argument("--gap-extend-weight", type=float, default=1.0,
                    help="loss scale of the columns --gap-extend carries into the next word")
    ap.add_argument("--lead-blank", action="store_true",
                    help="the line-start target also asks for blanks before the first character")
    ap.add_argument("--focus-with", default="",
                    help="the focus lines are those whose text holds this, e.g. :// (default: "
                         "lines with confusable value-like words); focus steps then also squeeze "
                         "their screen-wide lines from them")
    ap.add_argument("--focus-share", type=float, default=0.0,
                    help="share of steps drawn from the focus lines")
    ap.add_argument("--widths", default="128,96,128",
                    help="LSTM units, 4th and 5th convolution channels; --init weights made "
                         "narrower are widened without changing what they compute")
    ap.add_argument("--tight-share", type=float, default=0.0,
                    help="share of lines cut a row or two tighter, as a stricter detector cuts them")
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    os.makedirs(args.out, exist_ok=True)
    flat, entries = pack(args.data, args.out)
    mm = np.memmap(flat, dtype=np.uint8, mode="r")
    val_ids = [i for i, e in enumerate(entries) if e[3] % 50 == 0]
    train_ids = [i for i, e in enumerate(entries) if e[3] % 50 != 0]
    random.Random(5).shuffle(val_ids)
    val_ids = val_ids[:1500]
    # Lines sorted by width; a batch is a window of neighbours so padding stays small.
    train_ids.sort(key=lambda i: entries[i][1])
    is_focus = (lambda label: args.focus_with in label) if args.focus_with else has_confusable_value
    focus_ids = [i for i in train_ids if is_focus(entries[i][2])] if args.focus_share else []
    focus = f" ({len(focus_ids)} focus lines)" if args.focus_share else ""
    print(f"{len(train_ids)} training lines{focus}, {len(val_ids)} held out", flush=True)

    torch.manual_seed(args.seed)
    r = random.Random(args.seed)
    hidden, c4, c5 = (int(v) for v in args.widths.split(","))
    if args.stride * args.split not in (1, 2, 4):
        raise SystemExit("--stride times --split must be 1, 2 or 4")
    model = models.RecNet(hidden=hidden, stride=args.stride, c4=c4, c5=c5, split=args.split)
    ctc = torch.nn.CTCLoss(blank=0, zero_infinity=True)

    def adapt(state):
        return models.split_rec(models.widen_rec(state, hidden, c4, c5, seed=args.seed),
                                args.split)

    if args.train_only:
        parts = set(args.train_only.split(","))
        unknown = parts - {name for name, _ in model.named_children()}
        if unknown:
            raise SystemExit(f"--train-only names no part of the model: {sorted(unknown)}")
        for name, p in model.named_parameters():
            p.requires_grad = name.split(".")[0] in parts
    opt, sched, step, ckpt = models.start_or_resume(model, args, r, adapt=adapt)

    def finish():
        rr = random.Random(args.seed + 1)
        starts = [rr.randrange(max(1, n - args.batch)) for _ in range(80)]
        models.recalibrate_bn(model, (make_batch(rr, mm, entries, train_ids[s:s + args.batch])[0]
                               for s in starts))
        torch.save(model.state_dict(), os.path.join(args.out, "final.pt"))
        print(f"final.pt written (step {step}, BatchNorm recalibrated)", flush=True)

    n = len(train_ids)
    if args.recalibrate_only:
        finish()
        return
    model.train()
    t0 = time.time()
    running = 0.0
    while step < args.steps:
        pool = focus_ids if focus_ids and r.random() < args.focus_share else train_ids
        # Equal work per step: wide lines come in smaller batches.
        start = r.randrange(max(1, len(pool) - args.batch))
        width = max(50, entries[pool[min(len(pool) - 1, start + args.batch - 1)]][1])
        count = max(4, min(args.batch, args.batch * 320 // width))
        ids = pool[start:start + count]
        if r.random() < args.long_share:
            ids = ids[:4]
            long_pool = pool if args.focus_with else train_ids
            x, targets, lengths, aligns = long_batch(r, mm, entries, long_pool, len(ids),
                                                     args.gap_ink)
        else:
            x, targets, lengths, aligns = make_batch(r, mm, entries, ids, args.tight_share,
                                                     args.gap_ink)
        logp = F.log_softmax(model(x), dim=2)
        T = logp.shape[0]
        loss = ctc(logp, targets, torch.full((len(ids),), T, dtype=torch.long), lengths)
        if args.gap_weight > 0:
            loss = loss + args.gap_weight * alignment_loss(
                logp, aligns, args.stride, start_offset=args.start_offset,
                line_start_offset=args.line_start_offset,
                line_start_weight=args.line_start_weight, gap_extend=args.gap_extend,
                lead_blank=args.lead_blank, gap_extend_weight=args.gap_extend_weight)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        sched.step()
        step += 1
        running += loss.item()
        if step % 50 == 0:
            print(f"step {step} loss {running / 50:.4f} {time.time() - t0:.0f}s", flush=True)
            running = 0.0
        if step % 200 == 0 or step == args.steps:
            models.save_checkpoint(ckpt, model, opt, sched, step, r)
        if step % 1000 == 0 or step == args.steps:
            print(f"step {step} held-out CER {evaluate(model, mm, entries, val_ids):.4f}",
                  flush=True)
    finish()
    print(f"step {step} held-out CER after recalibration "
          f"{evaluate(model, mm, entries, val_ids):.4f}", flush=True)


if __name__ == "__main__":
    main()
