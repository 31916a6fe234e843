#!/usr/bin/env bash
# Builds the project and runs its main job on the bundled sample: the detection engine scans
# samples/scan-sample.txt line by line and prints what it would redact.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target veilmark-detect
build/tools/veilmark-detect --profile pentest-report < samples/scan-sample.txt
