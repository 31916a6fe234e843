#!/usr/bin/env bash
# Builds the project and starts the desktop application with the bundled sample screenshot
# open. Where there is no display to show a window on, it says so and redacts the sample
# headlessly instead: veilmark-cmd opens samples/terminal-secrets.png, reads it with the shipped
# OCR models, finds the secrets with the pentest-report profile and burns the proposed regions
# into a copy beside the build, printing the kind and pseudonym label of each region, never a
# value.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

sample=samples/terminal-secrets.png
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting Veilmark with $sample"
  exec build/veilmark "$sample"
fi

echo "No display to show the Veilmark window on (neither DISPLAY nor WAYLAND_DISPLAY is set);"
echo "redacting the sample screenshot without a window instead."
out=build/terminal-secrets-redacted.png
/usr/bin/python3 tools/cmd/redact_image.py --tool build/tools/veilmark-cmd \
  --profile pentest-report "$sample" "$out"
echo "Redacted copy written to $out"
