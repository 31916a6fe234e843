#!/usr/bin/env bash
# Builds the project and runs its main job on the bundled sample: veilmark-cmd opens
# samples/terminal-secrets.png, reads it with the shipped OCR models, finds the secrets with the
# pentest-report profile and burns the proposed regions into a copy beside the build. It prints
# the kind and pseudonym label of each region, never a value.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
out=build/terminal-secrets-redacted.png
/usr/bin/python3 tools/cmd/redact_image.py --tool build/tools/veilmark-cmd \
  --profile pentest-report samples/terminal-secrets.png "$out"
echo "Redacted copy written to $out"
