#!/usr/bin/env bash
# The OCR stage by stage: one JSON line per image with the median time and page faults of every
# stage (load, decode, grey input, detection's fit, model, map and trace, layout, recognition,
# line assembly, the second pass's stages and the merge), each stage's peak resident memory and
# the whole process's wall time and peak. Each run is a fresh process.
#
#   bench/ocr/stages.sh                 # renders 1366x768, 1920x1080, 2560x1440 and 3840x2160
#   bench/ocr/stages.sh a.png b.png     # or measures the given images
#
# Needs the shipped models (assets/models or VEILMARK_OCR_MODELS) and chromium to render the
# default screenshots.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-ocr}
models=${VEILMARK_OCR_MODELS:-$root/assets/models}
out=${OUT_DIR:-$build/bench-ocr}
runs=${RUNS:-3}

if [ ! -e "$models/text-detection.qmdl" ] || [ ! -e "$models/text-recognition.qmdl" ]; then
  echo "stages.sh: no OCR models in $models" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEILMARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target ocr_stage_times -j3 >/dev/null
mkdir -p "$out"

images=("$@")
if [ ${#images[@]} -eq 0 ]; then
  # The same page in a laptop's window (cropped), at full HD, and at 4/3 and 2x device scale.
  for spec in 1366x768x1 1920x1080x1 1920x1080x1.3333333 1920x1080x2; do
    IFS=x read -r w h scale <<<"$spec"
    pw=$(awk -v w="$w" -v s="$scale" 'BEGIN { printf "%d", w * s + 0.5 }')
    ph=$(awk -v h="$h" -v s="$scale" 'BEGIN { printf "%d", h * s + 0.5 }')
    img="$out/screen-${pw}x${ph}.png"
    if [ ! -s "$img" ]; then
      chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
        --window-size="$w,$h" --force-device-scale-factor="$scale" \
        --screenshot="$img" "file://$here/screen.html" >/dev/null 2>&1
    fi
    images+=("$img")
  done
fi

exec python3 "$here/stages.py" --tool "$build/bench/ocr/ocr_stage_times" --models "$models" \
  --runs "$runs" "${images[@]}"
