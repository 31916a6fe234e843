"""Runs ocr_stage_times on each image in a fresh process per run and prints one JSON line per
image: medians of every stage's time and page faults, the largest of its peaks, and the
process's wall time and peak resident memory as the system counts them."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run_measured(cmd):
    """Runs cmd; returns (wall ms, peak resident MiB, stdout text)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = (time.monotonic() - start) * 1000.0
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{cmd[0]} failed with status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_maxrss / 1024.0, out.decode("utf-8")


def combine(stage_runs):
    """Per stage: median ms and faults, largest peak; stages in the order of the first run."""
    out = {}
    for name in stage_runs[0]:
        runs = [r[name] for r in stage_runs if name in r]
        out[name] = {
            "ms": round(statistics.median(s["ms"] for s in runs), 1),
            "faults": int(statistics.median(s["faults"] for s in runs)),
            "peak_mib": max(s["peak_mib"] for s in runs),
        }
        # Counts (lines and input columns each reading took) are the same in every run.
        for key in ("lines", "lines_read_again", "columns", "columns_read_again"):
            if key in runs[0]:
                out[name][key] = runs[0][key]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--models", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("images", nargs="+")
    args = ap.parse_args()

    for image in args.images:
        rows, walls, peaks = [], [], []
        for i in range(args.runs):
            cmd = [args.tool, "--models", args.models, image]
            if i == 0:
                cmd.insert(1, "--verify")  # the stage-by-stage run reads what the service reads
            wall, peak, out = run_measured(cmd)
            row = json.loads(out.splitlines()[0])
            if "error" in row:
                raise RuntimeError(row["error"])
            rows.append(row)
            walls.append(wall)
            peaks.append(peak)
        first = rows[0]
        result = {
            "image": os.path.basename(image),
            "width": first["width"],
            "height": first["height"],
            "lines": first["lines"],
            "same_as_service": first.get("same_as_service"),
            "process_ms": round(statistics.median(walls), 1),
            # The tool's own figure too: resetting the peak between stages may hide an earlier
            # one from what the system reports.
            "process_peak_mib": round(max(max(peaks), *(r["process_peak_mib"] for r in rows)), 1),
            "ocr_ms": round(statistics.median(r["ocr_ms"] for r in rows), 1),
        }
        result.update(combine([{"load": r["load"], "decode": r["decode"]} for r in rows]))
        result["first_pass"] = combine([r["first_pass"] for r in rows])
        result["second_pass"] = (
            combine([r["second_pass"] for r in rows]) if first["second_pass"] else None
        )
        if "merge" in first:
            result["merge"] = combine([{"merge": r["merge"]} for r in rows])["merge"]
        print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
