#!/usr/bin/env bash
# Whole two-pass OCR of screenshots beside Tesseract 5 on the same images in the same run.
# Prints one JSON line per image (times are medians over RUNS runs, peak memory the largest
# resident size of the process).
#
#   bench/ocr/run.sh                 # renders a 1920x1080 and a 3840x2160 screenshot
#   bench/ocr/run.sh a.png b.png     # or measures the given images
#
# Needs the shipped models (assets/models or VEILMARK_OCR_MODELS), chromium to render the
# default screenshots and tesseract (Debian's tesseract-ocr, tesseract-ocr-eng) as the peer.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-ocr}
models=${VEILMARK_OCR_MODELS:-$root/assets/models}
out=${OUT_DIR:-$build/bench-ocr}
runs=${RUNS:-3}

if [ ! -e "$models/text-detection.qmdl" ] || [ ! -e "$models/text-recognition.qmdl" ]; then
  echo "run.sh: no OCR models in $models" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEILMARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target veilmark-ocr -j3 >/dev/null
mkdir -p "$out"

images=("$@")
if [ ${#images[@]} -eq 0 ]; then
  # The same page at device scale 1 and 2: a full-HD and a 4K screenshot of identical content.
  for scale in 1 2; do
    img="$out/screen-$((1920 * scale))x$((1080 * scale)).png"
    if [ ! -s "$img" ]; then
      chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
        --window-size=1920,1080 --force-device-scale-factor=$scale \
        --screenshot="$img" "file://$here/screen.html" >/dev/null 2>&1
    fi
    images+=("$img")
  done
fi

exec python3 "$here/compare.py" --tool "$build/tools/veilmark-ocr" --models "$models" \
  --runs "$runs" "${images[@]}"
