"""Recognition samples cut by the engine itself: the screen goes through the engine's own text
detection and layout (`veilmark-line-cuts`, both passes as the engine runs them), and each line
image it would hand the recogniser is labelled with the true words it holds. Simulated cuts
(jittered word boxes) miss how the real detector clips, merges and splits words at a line's
edges, which is where the recogniser misreads values.

A line is kept only when its label is certain: every true word it reaches into lies (almost)
wholly inside it, the words form one row, and no text the screen shows without a label
(characters outside the alphabet, words cut by the screen's edge) reaches into it.
"""

import json
import os
import subprocess
import tempfile

import numpy as np

from config import REC_H

# How a word lies against a line's box, in units of the word's height: a word may stick out
# of the box by a quarter of its height in all (anti-aliased edges, the box's rounding) and
# still count as inside; ink of a word reaching into the box by more than a sliver, or
# spanning its rows only in part, makes the line's text unsure.
OUTSIDE = 0.25
SLIVER = 0.15
ROW_INSIDE = 0.7
ROW_APART = 0.3


def placement(word, box):
    """'inside', 'apart' or 'unsure' for a word (x, y, w, h) against box (x0, y0, x1, y1)."""
    x, y, w, h = word
    ox = min(x + w, box[2]) - max(x, box[0])
    oy = (min(y + h, box[3]) - max(y, box[1])) / max(h, 1e-6)
    if ox <= 0 or oy < ROW_APART:
        return "apart"
    if oy >= ROW_INSIDE and w - ox <= OUTSIDE * h:
        return "inside"
    if ox <= SLIVER * h:
        return "apart"
    return "unsure"


def touching(a, b):
    """Word b starts where word a ends: no space was drawn between them."""
    return b[1] - (a[1] + a[3]) < 0.1 * max(a[4], b[4])


def label_line(box, words, unlabelled):
    """The text of the line whose polygon bounds are box, or None when unsure.
    words: (text, x, y, w, h) in the pixels the line was cut from; unlabelled: (x, y, w, h)."""
    if any(placement(u, box) != "apart" for u in unlabelled):
        return None
    inside = []
    for wd in words:
        where = placement(wd[1:5], box)
        if where == "unsure":
            return None
        if where == "inside":
            inside.append(wd)
    if not inside:
        return None
    inside.sort(key=lambda t: t[1])
    for a, b in zip(inside, inside[1:]):
        top, bottom = max(a[2], b[2]), min(a[2] + a[4], b[2] + b[4])
        if bottom - top < 0.5 * min(a[4], b[4]) or b[1] < a[1] + a[3] - 0.3 * min(a[4], b[4]):
            return None
    text = inside[0][0]
    for a, b in zip(inside, inside[1:]):
        text += ("" if touching(a, b) else " ") + b[0]
    return text


def engine_line_samples(binary, models, rgb, words, unlabelled):
    """[(uint8 line image [REC_H, w], label)] for the lines the engine cuts from rgb that can be
    labelled. words: (text, x, y, w, h) and unlabelled: (x, y, w, h), in rgb's pixels."""
    h, w, _ = rgb.shape
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "screen.rgb")
        np.ascontiguousarray(rgb, dtype=np.uint8).tofile(raw)
        prefix = os.path.join(tmp, "lines")
        out = subprocess.run([binary, models, raw, str(w), str(h), prefix], check=True,
                             capture_output=True, text=True).stdout
        images = np.fromfile(prefix + ".f32", dtype=np.float32)
    samples = []
    offset = 0
    for text in out.splitlines():
        line = json.loads(text)
        rw = line["width"]
        img = images[offset:offset + REC_H * rw].reshape(REC_H, rw)
        offset += REC_H * rw
        s = line["scale"]
        xs = [p[0] for p in line["polygon"]]
        ys = [p[1] for p in line["polygon"]]
        box = (min(xs), min(ys), max(xs), max(ys))
        label = label_line(box, [(t, x * s, y * s, bw * s, bh * s) for t, x, y, bw, bh in words],
                           [(x * s, y * s, bw * s, bh * s) for x, y, bw, bh in unlabelled])
        # As for the simulated cuts: a label too long for the output columns is left out.
        if label is None or len(label) > rw // 5:
            continue
        q = np.clip(np.rint((img + 0.5) * 255.0), 0, 255).astype(np.uint8)
        samples.append((q, label))
    return samples
