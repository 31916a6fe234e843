#!/usr/bin/env bash
# CPU of the editor at rest: the app and its web process over 10 s after the scan, with the
# dashboard sample (marching outlines) and with a plain image (no regions), as % of one core.
#
#   bench/editor_idle/run.sh          # 3 fresh starts per case
#   RUNS=5 bench/editor_idle/run.sh
#   OTHER=/path/to/veilmark bench/editor_idle/run.sh   # each run measures that build as well
#
# Builds the release app in BUILD_DIR (default build-bench-editor) and runs it under
# dbus-run-session, xvfb-run (1600x1000x24) and openbox. Needs the shipped OCR models
# (assets/models or VEILMARK_OCR_MODELS) for the sample's scan.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench-editor}
runs=${RUNS:-3}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEILMARK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target veilmark -j3 >/dev/null

exe=$(find "$build" -type f -name veilmark -perm -u+x | head -n 1)
if [ -z "$exe" ]; then
  echo "run.sh: no veilmark executable in $build" >&2
  exit 1
fi
other=()
if [ -n "${OTHER:-}" ]; then
  other=("$OTHER")
fi
exec /usr/bin/python3 "$here/measure.py" "$exe" "$root/samples" "$runs" "${other[@]}"
