"""What a simulated line cut of a run of words holds besides the words.

Drawn things beside a row's text (avatars, icons, badges, toggles, checkboxes) are taken in at
times, as a detector that boxes them with the text hands them over; such a thing holds no word,
so the line's label keeps the words alone and the recogniser learns to read nothing there.
Text of another row reaching into the cut makes its label unsure, and the cut is left out.
"""

import numpy as np

# Share of a line's ends that take in a drawn thing beside them.
DECOR_SHARE = 0.5


def beside(run, decor, words, left):
    """The nearest drawn thing on the row of run's first (left) or last word that lies within 1.5
    text heights of it with no word between, as a word-like tuple ("", x, y, w, h, -1) whose rows
    are clipped to the word's, or None."""
    wd = run[0] if left else run[-1]
    _, x, y, w, h, _ = wd
    best = None
    for dx, dy, dw, dh, _ in decor:
        if not (dy < y + h and dy + dh > y and y - 0.5 * h <= dy + dh / 2 <= y + 1.5 * h):
            continue
        gap = x - (dx + dw) if left else dx - (x + w)
        if gap < -0.1 * h or gap > 1.5 * h:
            continue
        if best is None or gap < best[0]:
            best = (gap, dx, dy, dw, dh)
    if best is None:
        return None
    _, dx, dy, dw, dh = best
    lo, hi = (dx, x) if left else (x + w, dx + dw)
    for t in words:
        if t is not wd and t[1] < hi and t[1] + t[3] > lo and t[2] < y + h and t[2] + t[4] > y:
            return None
    y0, y1 = max(dy, y - 0.3 * h), min(dy + dh, y + 1.3 * h)
    return ("", dx, y0, dw, y1 - y0, -1)


def with_decor(r, run, decor, words):
    """run with the drawn things beside its ends taken in, each at DECOR_SHARE."""
    if not decor:
        return run
    if r.random() < DECOR_SHARE:
        d = beside(run, decor, words, True)
        if d:
            run = [d] + run
    if r.random() < DECOR_SHARE:
        d = beside(run, decor, words, False)
        if d:
            run = run + [d]
    return run


# A word or unlabelled text reaching into a run's box by more than this share of its width in
# height units and this share of its height makes the run's label unsure (as for the engine's
# cuts).
INTRUDE_ACROSS = 0.15
INTRUDE_DOWN = 0.3


def intruded(run, others, unlabelled):
    """Whether text outside run lies inside the box of run's words: rows that a page-wide row
    joins at different heights (a cell's second line, a wrapped date) reach into it, and their
    ink would be in the line image without being in its label. others: (n, 4) array of all
    words' (x, y, w, h); unlabelled: (m, 4) array."""
    text = [t for t in run if t[0]]
    x0 = min(t[1] for t in text)
    x1 = max(t[1] + t[3] for t in text)
    y0 = min(t[2] for t in text)
    y1 = max(t[2] + t[4] for t in text)
    own = {(t[1], t[2]) for t in text}
    for boxes, skip_own in ((others, True), (unlabelled, False)):
        if not len(boxes):
            continue
        x, y, w, h = boxes.T
        ox = np.minimum(x + w, x1) - np.maximum(x, x0)
        oy = np.minimum(y + h, y1) - np.maximum(y, y0)
        hit = (ox > INTRUDE_ACROSS * h) & (oy >= INTRUDE_DOWN * h)
        for i in np.nonzero(hit)[0]:
            if not (skip_own and (x[i], y[i]) in own):
                return True
    return False
