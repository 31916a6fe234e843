"""The OCR pipeline's own preprocessing, mirrored in numpy/torch so that training sees exactly
what the engine feeds its models: the grey conversion, the fit of a page to the detection
input (bottom/right padding with -0.5, then anisotropic half-pixel bilinear resampling), and the
line cut (word-hugging polygon, even-odd scan conversion, masking to -0.5, half-pixel bilinear
resize to the recognition height)."""

import math

import numpy as np
import torch
import torch.nn.functional as F

F32 = np.float32


def grey_from_rgb(rgb):
    """uint8 [h, w, 3] -> float32 [h, w]; the sum starts at -0.5 and adds channels in order."""
    x = rgb.astype(F32) / F32(255.0)
    g = F32(-0.5) + x[..., 0] * F32(0.299)
    g = g + x[..., 1] * F32(0.587)
    g = g + x[..., 2] * F32(0.114)
    return g.astype(F32)


def resize_bilinear(img, out_h, out_w):
    """Half-pixel bilinear resize of a float32 [h, w] array (no antialiasing)."""
    t = torch.from_numpy(np.ascontiguousarray(img, dtype=F32))[None, None]
    return F.interpolate(t, size=(out_h, out_w), mode="bilinear", align_corners=False)[0, 0].numpy()


def fit_detection_input(grey, in_h, in_w):
    """Pads bottom/right with -0.5 up to the model size, then resamples whatever still differs.
    Returns the [in_h, in_w] input and (pad_bottom, pad_right)."""
    h, w = grey.shape
    pad_b = max(in_h - h, 0)
    pad_r = max(in_w - w, 0)
    x = grey
    if pad_b or pad_r:
        x = np.pad(grey, ((0, pad_b), (0, pad_r)), constant_values=F32(-0.5))
    if x.shape != (in_h, in_w):
        x = resize_bilinear(x, in_h, in_w)
    return x.astype(F32), (pad_b, pad_r)


def trunc_i32(v):
    if v != v:
        return 0
    v = math.trunc(v)
    return int(max(-(2 ** 31), min(2 ** 31 - 1, v)))


def box_corners(cx, cy, ux, uy, w, h):
    """P0..P3 of a word box in the order the line polygon uses, in float32."""
    cx, cy, ux, uy, w, h = (F32(v) for v in (cx, cy, ux, uy, w, h))
    vx, vy = uy, -ux
    hh, hw = h / F32(2), w / F32(2)
    p0 = (cx - ux * hh - vx * hw, cy - uy * hh - vy * hw)
    p1 = (cx - ux * hh + vx * hw, cy - uy * hh + vy * hw)
    p2 = (cx + ux * hh + vx * hw, cy + uy * hh + vy * hw)
    p3 = (cx + ux * hh - vx * hw, cy + uy * hh - vy * hw)
    return [p0, p1, p2, p3]


def line_polygon(words):
    tops, bottoms = [], []
    for box in words:
        c = sorted(box_corners(*box), key=lambda p: p[0])  # stable
        l0, l1, r0, r1 = c
        tl, bl = (l1, l0) if l1[1] < l0[1] else (l0, l1)
        tr, br = (r1, r0) if r1[1] < r0[1] else (r0, r1)
        tops.append((tl, tr))
        bottoms.append((br, bl))
    pts = [p for pair in tops for p in pair] + [p for pair in reversed(bottoms) for p in pair]
    return [(trunc_i32(float(x)), trunc_i32(float(y))) for x, y in pts]


def resized_line_width(words, height):
    left = top = F32(np.inf)
    right = bottom = F32(-np.inf)
    for box in words:
        for x, y in box_corners(*box):
            left, right = min(left, x), max(right, x)
            top, bottom = min(top, y), max(bottom, y)
    l, t = trunc_i32(float(left)), trunc_i32(float(top))
    r, b = trunc_i32(math.ceil(float(right))), trunc_i32(math.ceil(float(bottom)))
    w, h = r - l, b - t
    q = F32(w) / F32(h) if h != 0 else F32(np.inf if w > 0 else np.nan)
    v = F32(height) * q
    v = min(max(v, F32(10.0)), F32(2400.0)) if v == v else F32(10.0)
    return int(v)


def polygon_mask(poly, x0, y0, cols, rows):
    """Even-odd fill of an integer polygon over [x0, x0+cols) x [y0, y0+rows)."""
    mask = np.zeros((rows, cols), dtype=bool)
    n = len(poly)
    edges = []
    for i in range(n):
        (ax, ay), (bx, by) = poly[i], poly[(i + 1) % n]
        if ay == by:
            continue
        if ay > by:
            ax, ay, bx, by = bx, by, ax, ay
        edges.append((ax, ay, bx, by))
    for row in range(rows):
        y = y0 + row
        xs = []
        for ax, ay, bx, by in edges:
            if ay <= y < by:
                num = (y - ay) * (bx - ax)
                den = by - ay
                xs.append(ax + -((-num) // den))  # exact ceiling
        if not xs:
            continue
        xs = np.array(sorted(xs)) - x0
        # A pixel is inside when an odd number of edge positions lie at or left of it.
        count = np.searchsorted(xs, np.arange(cols), side="right")
        mask[row] = (count % 2) == 1
    return mask


def prepare_line_image(grey, poly, resized_width, height):
    ph, pw = grey.shape
    xs = [p[0] for p in poly]
    ys = [p[1] for p in poly]
    minx, maxx, miny, maxy = min(xs), max(xs), min(ys), max(ys)
    rows, cols = maxy - miny, maxx - minx
    img = np.full((rows, cols), F32(-0.5), dtype=F32)
    if rows > 0 and cols > 0:
        inside = polygon_mask(poly, minx, miny, cols, rows)
        yy, xx = np.nonzero(inside)
        gx, gy = xx + minx, yy + miny
        ok = (gx >= 0) & (gx <= pw - 1) & (gy >= 0) & (gy <= ph - 1) & \
             (xx <= pw - 1) & (yy <= ph - 1)
        img[yy[ok], xx[ok]] = grey[gy[ok], gx[ok]]
    else:
        img = np.full((max(rows, 1), max(cols, 1)), F32(-0.5), dtype=F32)
    return resize_bilinear(img, height, resized_width)


def axis_box(x0, y0, x1, y1):
    """An axis-aligned OrientedBox from its edges."""
    return ((x0 + x1) / 2.0, (y0 + y1) / 2.0, 0.0, 1.0, x1 - x0, y1 - y0)
