#!/usr/bin/python3
"""Times a benchmark model on PyTorch (CPU): one JSON line like runtime_bench's.
Usage: torch_bench.py MODEL.pt INPUT.npy EXPECTED.npy THREADS ITERATIONS"""
import json
import os
import resource
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_models  # noqa: E402

# make_models.py pickled its classes as members of __main__.
sys.modules["__main__"].Detector = make_models.Detector
sys.modules["__main__"].Recognizer = make_models.Recognizer
sys.modules["__main__"].Lstm = make_models.Lstm


def main():
    path, inp, exp, threads, iters = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    torch.set_num_threads(threads)
    model = torch.load(path)
    model.eval()
    x = torch.from_numpy(np.load(inp))
    times = []
    with torch.inference_mode():
        y = model(x)
        diff = float(np.abs(y.numpy() - np.load(exp)).max())
        for _ in range(iters):
            start = time.perf_counter()
            model(x)
            times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(json.dumps({"engine": "pytorch", "model": path, "threads": threads, "median_ms": round(times[len(times) // 2], 2),
                      "min_ms": round(times[0], 2), "max_abs_diff": diff,
                      "peak_rss_mb": round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, 1)}))


if __name__ == "__main__":
    main()
