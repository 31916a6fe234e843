"""Runs veilmark-ocr and Tesseract on each image and prints one JSON line per image."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time


def run_measured(cmd):
    """Runs cmd; returns (wall seconds, peak resident MiB, stdout bytes)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{cmd[0]} failed with status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_maxrss / 1024.0, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--models", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("images", nargs="+")
    args = ap.parse_args()
    tesseract = shutil.which("tesseract")

    for image in args.images:
        row = {"image": os.path.basename(image)}
        ocr_ms, walls, peaks = [], [], []
        for _ in range(args.runs):
            wall, peak, out = run_measured([args.tool, "--models", args.models, image])
            result = json.loads(out.decode("utf-8").splitlines()[0])
            if "error" in result:
                raise RuntimeError(result["error"])
            ocr_ms.append(result["ms"])
            walls.append(wall * 1000.0)
            peaks.append(peak)
            row["width"], row["height"] = result["width"], result["height"]
            row["veilmark_lines"] = len(result["lines"])
        row["veilmark_ocr_ms"] = round(statistics.median(ocr_ms), 1)
        row["veilmark_process_ms"] = round(statistics.median(walls), 1)
        row["veilmark_peak_mib"] = round(max(peaks), 1)
        if tesseract:
            t_walls, t_peaks = [], []
            for _ in range(args.runs):
                wall, peak, out = run_measured([tesseract, image, "stdout", "-l", "eng"])
                t_walls.append(wall * 1000.0)
                t_peaks.append(peak)
                row["tesseract_lines"] = sum(1 for l in out.decode("utf-8", "replace").splitlines() if l.strip())
            row["tesseract_process_ms"] = round(statistics.median(t_walls), 1)
            row["tesseract_peak_mib"] = round(max(t_peaks), 1)
            # Against Tesseract's whole process: it has no separate load step to leave out.
            row["speedup_vs_tesseract"] = round(row["tesseract_process_ms"] / row["veilmark_process_ms"], 2)
        else:
            row["tesseract"] = "not installed"
        print(json.dumps(row), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
