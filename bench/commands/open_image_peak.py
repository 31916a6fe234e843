#!/usr/bin/python3
"""Peak memory and time of open_image on large images, through the command tool.

  /usr/bin/python3 bench/commands/open_image_peak.py [--cmd build/tools/veilmark-cmd]
      [--out build-peak] [--only noise-13370,...]

Writes the images once (noise, which barely compresses, from 4000 x 4190, just within what the
page shows, up to 13370 x 13370, just within the decoded-size limit; and a flat 13370 x 13370
stored without compression, whose file is as large as its pixels), then opens each in a fresh
tool process under /usr/bin/time and prints its peak resident size, wall time, the answer's
length and whether it loaded.
"""

import argparse
import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# (name, width, height, kind)
IMAGES = [("noise-4000x4190", 4000, 4190, "noise"), ("noise-6000", 6000, 6000, "noise"),
          ("noise-10000", 10000, 10000, "noise"), ("noise-13370", 13370, 13370, "noise"),
          ("flat-13370-stored", 13370, 13370, "flat")]


def write_image(path, width, height, kind):
    if kind == "noise":
        rng = np.random.default_rng(7)
        pixels = rng.integers(0, 256, (height, width, 3), dtype=np.uint8)
    else:
        pixels = np.full((height, width, 3), 200, np.uint8)
    Image.fromarray(pixels).save(path, compress_level=1 if kind == "noise" else 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmd", default=os.path.join(ROOT, "build", "tools", "veilmark-cmd"))
    ap.add_argument("--out", default=os.path.join(ROOT, "build-peak"))
    ap.add_argument("--only", help="comma-separated image names")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    only = set(a.only.split(",")) if a.only else None
    for name, width, height, kind in IMAGES:
        if only and name not in only:
            continue
        path = os.path.join(a.out, name + ".png")
        if not os.path.exists(path):
            write_image(path, width, height, kind)
        request = json.dumps({"cmd": "open_image", "args": {"path": path}}) + "\n"
        run = subprocess.run(["/usr/bin/time", "-f", "%M %e", a.cmd], input=request.encode(),
                             capture_output=True, check=False)
        peak_kb, seconds = run.stderr.decode().strip().splitlines()[-1].split()
        loaded = run.stdout.startswith(b'{"ok":true')
        print("%-18s peak %5d MB  %6.2f s  answer %10d bytes  %s" %
              (name, int(peak_kb) // 1024, float(seconds), len(run.stdout),
               "loaded" if loaded else "refused"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
