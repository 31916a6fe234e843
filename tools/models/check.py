"""Checks that what we train is what the engine runs.

  python3 tools/models/check.py --build build-models [--det CKPT] [--rec CKPT[,CKPT...]]
                                [--rec-shifts 0[,K...]] [--rec-leads 1[,K...]]
                                [--rec-late-shifts 0] [--rec-stride 2] [--rec-quick K]
                                [--models DIR]

1. Preprocessing: the Python mirror (preprocess.py) against the engine's own code
   (veilmark-prep-dump) on a rendered-looking image, for a padded, a resampled and a
   both-ways fitted page, and for line cuts of slanted, rotated, merged and page-edge words.
2. Models: the C++ runtime's outputs of the exported files against PyTorch's on fixed inputs;
   the largest absolute difference must be at most 1e-4.
3. The recognition stride: round(W / columns) gives the stride back for every W from 50 to 2400
   (1 when space runs are placed at single pixels).
Exits non-zero when any check fails.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import export  # noqa: E402
import models  # noqa: E402
import preprocess as pp  # noqa: E402
from config import DET_H, DET_W, REC_H  # noqa: E402

TOL = 1e-4


def page_like(rng, h, w):
    """Flat background with dark strokes: the value range and edges of real screens."""
    img = np.full((h, w, 3), rng.integers(180, 256, 3), dtype=np.uint8)
    for _ in range(max(1, h * w // 4000)):
        y, x = rng.integers(0, h), rng.integers(0, w)
        img[y:y + rng.integers(1, 12), x:x + rng.integers(1, 40)] = rng.integers(0, 90, 3)
    return img


def check_preprocessing(tool, tmp):
    ok = True
    rng = np.random.default_rng(3)
    # (image height, width, detection input height, width): padded only, resampled only,
    # padded in one axis and resampled in the other, and exactly the input size.
    cases = [(90, 130, 128, 160), (300, 500, 128, 160), (100, 400, 128, 160), (128, 160, 128, 160)]
    lines = [
        [pp.axis_box(10.2, 12.7, 60.9, 30.1)],
        [pp.axis_box(5, 40, 45, 55), pp.axis_box(52.5, 39.5, 90.25, 56.75)],
        [(70.0, 70.0, 0.3, 0.954, 50.0, 14.0)],       # rotated word
        [(120.0, 20.0, 0.0, 1.0, 60.0, 18.0)],        # runs over the right page edge
        [(30.0, 5.0, -0.2, 0.98, 40.0, 16.0), (75.0, 8.0, 0.0, 1.0, 30.0, 12.0)],  # top edge
    ]
    for h, w, dh, dw in cases:
        rgb = page_like(rng, h, w)
        rgb_path = os.path.join(tmp, "page.rgb")
        rgb.tofile(rgb_path)
        box_path = os.path.join(tmp, "boxes.txt")
        with open(box_path, "w") as f:
            for line in lines:
                f.write(" ".join(f"{v!r}" for box in line for v in box) + "\n")
        prefix = os.path.join(tmp, "prep")
        out = subprocess.run([tool, rgb_path, str(w), str(h), str(dh), str(dw), str(REC_H),
                              box_path, prefix], capture_output=True, text=True, check=True)
        grey = pp.grey_from_rgb(rgb)
        c_grey = np.fromfile(prefix + ".grey.f32", dtype=np.float32).reshape(h, w)
        fitted, _ = pp.fit_detection_input(grey, dh, dw)
        c_fit = np.fromfile(prefix + ".det.f32", dtype=np.float32).reshape(dh, dw)
        diffs = {"grey": np.abs(grey - c_grey).max(), "fit": np.abs(fitted - c_fit).max()}
        for k, rec in enumerate(json.loads(x) for x in out.stdout.splitlines()):
            poly = pp.line_polygon(lines[k])
            rw = pp.resized_line_width(lines[k], REC_H)
            if [list(p) for p in poly] != rec["polygon"] or rw != rec["resized_width"]:
                print(f"  line {k} of {w}x{h}: polygon or width differs", rec, poly, rw)
                ok = False
                continue
            img = pp.prepare_line_image(grey, poly, rw, REC_H)
            c_img = np.fromfile(prefix + f".line{k}.f32", dtype=np.float32).reshape(REC_H, rw)
            diffs[f"line{k}"] = np.abs(img - c_img).max()
        worst = max(diffs.values())
        print(f"preprocessing {w}x{h} -> {dw}x{dh}: largest difference {worst:.2e}")
        ok &= worst <= 1e-5
    return ok


def run_cpp(tool, model_path, x, tmp, output=0):
    inp = os.path.join(tmp, "in.f32")
    outp = os.path.join(tmp, "out.f32")
    x.numpy().astype(np.float32).tofile(inp)
    res = subprocess.run([tool, "--output", str(output), model_path, inp, outp]
                         + [str(d) for d in x.shape],
                         capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError(res.stderr.strip())
    shape = json.loads(res.stdout)["shape"]
    return np.fromfile(outp, dtype=np.float32).reshape(shape)


def check_models(tool, det_path, rec_path, det, rec, late, tmp, quick=None):
    ok = True
    g = torch.Generator().manual_seed(5)
    with torch.no_grad():
        if det is not None:
            x = (torch.rand(1, 1, DET_H, DET_W, generator=g) > 0.9).float() - 0.5
            ref = det(x).numpy()
            got = run_cpp(tool, det_path, x, tmp)
            d = np.abs(ref - got).max() if ref.shape == got.shape else float("inf")
            print(f"detection: shape {list(got.shape)}, largest difference {d:.2e}")
            ok &= d <= TOL
        if rec is not None:
            outputs = [("", rec, late)]
            if quick is not None:
                outputs.append((" quick", *export.quick_readers(rec, late, quick)))
            for n, w in ((1, 50), (3, 137), (20, 600)):
                x = torch.rand(n, 1, REC_H, w, generator=g) - 0.5
                for k, (what, readers, their_late) in enumerate(outputs):
                    ref = export.read_lines(readers, x, their_late).numpy()
                    got = run_cpp(tool, rec_path, x, tmp, k)
                    d = np.abs(ref - got).max() if ref.shape == got.shape else float("inf")
                    print(f"recognition{what} [{n}, 1, {REC_H}, {w}]: shape {list(got.shape)}, "
                          f"largest difference {d:.2e}")
                    ok &= d <= TOL
    return ok


def check_stride(stride, split=1, by_pixel=False):
    m = models.RecNet(stride=stride, split=split)
    columns = (lambda w: 2 * m.columns(w)) if by_pixel else m.columns  # noqa: E731
    want = stride // 2 if by_pixel else stride
    bad = [w for w in range(50, 2401) if round(w / columns(w)) != want]
    print("recognition stride:", "ok" if not bad else f"fails for W = {bad[:5]}")
    return not bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-models"))
    ap.add_argument("--det", default=os.path.join(HERE, "work", "det", "ckpt.pt"))
    export.add_recogniser_options(ap)
    ap.add_argument("--models", default=None,
                    help="check these exported files instead of exporting the checkpoints")
    export.add_operating_point_option(ap)
    args = ap.parse_args()
    tools = os.path.join(args.build, "tools")
    with tempfile.TemporaryDirectory() as tmp:
        ok = check_preprocessing(os.path.join(tools, "veilmark-prep-dump"), tmp)
        det = rec = None
        if os.path.exists(args.det):
            det = export.load_detector(args.det, args.det_operating_point, args.det_extend_down,
                                       args.det_close_width, args.det_extend_across,
                                       args.det_extend_right)
        rec = export.load_readers(args.rec, args.rec_shifts, args.rec_leads, args.rec_stride)
        late = export.late_readers(rec, args.rec_late_shifts) if rec else []
        ok &= check_stride(args.rec_stride, rec[0][0].split if rec else 1, bool(late))
        mdir = args.models
        if mdir is None:
            mdir = tmp
            with torch.no_grad():
                if det is not None:
                    export.export_detection(det, os.path.join(tmp, "text-detection.qmdl"))
                if rec is not None:
                    export.export_recognition(rec, os.path.join(tmp, "text-recognition.qmdl"),
                                              late, args.rec_quick)
        ok &= check_models(os.path.join(tools, "veilmark-model-run"),
                           os.path.join(mdir, "text-detection.qmdl"),
                           os.path.join(mdir, "text-recognition.qmdl"), det, rec, late, tmp,
                           args.rec_quick)
    print("all checks passed" if ok else "CHECK FAILED")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
