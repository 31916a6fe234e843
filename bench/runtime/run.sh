#!/usr/bin/env bash
# One command for the runtime benchmark: builds the models (once), our benchmark binary, then
# times our runtime, PyTorch and ONNX Runtime on the same models, inputs and thread count, each
# in its own process, and prints the ratios; then times the shipped recogniser on ours.
#   bench/runtime/run.sh [THREADS] [ITERATIONS]
# Needs python3-torch and libopenblas0-openmp (PyTorch's matrix products), and
# `npm install --ignore-scripts` in bench/runtime for onnxruntime-node.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
threads=${1:-$(nproc)}
iters=${2:-10}
models=$here/models
build=${VEILMARK_BENCH_BUILD:-$root/build-runtime-bench}

[ -f "$models/lstm.qmdl" ] || /usr/bin/python3 "$here/make_models.py" "$models" >&2
[ -d "$here/node_modules/onnxruntime-node" ] || (cd "$here" && npm install --ignore-scripts --no-audit --no-fund >&2)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEILMARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target runtime_bench -j3 >&2

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for m in detector:1,1,1024,1024 recognizer:20,1,64,800 lstm:400,20,256; do
  name=${m%%:*}; dims=${m#*:}
  "$build/bench/runtime/runtime_bench" "$models/$name.qmdl" "$models/${name}_input.f32" "$dims" \
    "$models/${name}_output.f32" "$threads" "$iters" | tee -a "$results"
  OMP_NUM_THREADS=$threads /usr/bin/python3 "$here/torch_bench.py" "$models/$name.pt" "$models/${name}_input.npy" \
    "$models/${name}_output.npy" "$threads" "$iters" | tee -a "$results"
  node "$here/ort_bench.js" "$models/$name.onnx" "$models/${name}_input.f32" "$dims" "$models/${name}_output.f32" \
    "$threads" "$iters" | tee -a "$results"
done
# The shipped recogniser has no reference output or peer export: ours alone, on reproducible
# input, at the two line widths the OCR feeds it.
shipped=$root/assets/models/text-recognition.qmdl
if [ -f "$shipped" ]; then
  for width in 800 2400; do
    "$build/bench/runtime/runtime_bench" "$shipped" - "20,1,32,$width" - "$threads" "$iters"
  done
fi
/usr/bin/python3 - "$results" <<'PY'
import json, os, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
by = {}
for r in rows:
    by.setdefault(os.path.basename(r["model"]).split(".")[0], {})[r["engine"]] = r
print(f'{"model":<11} {"ours ms":>9} {"torch ms":>9} {"ort ms":>9} {"ours/torch":>10} {"ours/ort":>9} {"rss ours/torch":>15}')
for name, e in by.items():
    o, t, x = e["veilmark"], e["pytorch"], e["onnxruntime"]
    print(f'{name:<11} {o["median_ms"]:>9.1f} {t["median_ms"]:>9.1f} {x["median_ms"]:>9.1f} '
          f'{o["median_ms"] / t["median_ms"]:>10.2f} {o["median_ms"] / x["median_ms"]:>9.2f} '
          f'{o["peak_rss_mb"] / t["peak_rss_mb"]:>15.2f}')
PY
