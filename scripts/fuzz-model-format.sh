#!/usr/bin/env bash
# Fuzzes the model reader's in-memory load for a bounded time under ASan+UBSan.
# Usage: scripts/fuzz-model-format.sh SECONDS
# Builds only the fuzzer (clang, its own build dir build-fuzz), seeds it from the committed
# corpus plus freshly generated seeds, and fails when libFuzzer reports a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi

cxx="$(command -v clang++-14 || command -v clang++)"
cmake -S model_format/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build build-fuzz --target model_format_fuzz model_format_make_corpus -j "$(nproc)"

seeds=build-fuzz/seeds
work=build-fuzz/corpus
artifacts=build-fuzz/artifacts
rm -rf "$artifacts"
mkdir -p "$seeds" "$work" "$artifacts"
cp model_format/fuzz/corpus/* "$seeds"/
# Models written by the export tooling make good seeds too, when present.
cp runtime/tests/exec/golden/*.qmdl "$seeds"/ 2>/dev/null || true
build-fuzz/model_format_make_corpus "$seeds"

log=build-fuzz/fuzz.log
set +e
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/model_format_fuzz "$work" "$seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1
status=$?
set -e
grep -E "^(#[0-9]+[[:space:]]+(INITED|DONE)|Done|==[0-9]+==|SUMMARY|ERROR)" "$log" || true
if [ "$status" -ne 0 ]; then tail -n 60 "$log"; fi
runs=$(grep -Eo "^stat::number_of_executed_units: *[0-9]+" "$log" | grep -Eo "[0-9]+$" || echo 0)
findings=$(find "$artifacts" -type f | wc -l)
echo "model_format_fuzz: ${runs} executions in ${seconds} s, ${findings} finding(s), exit ${status}"
exit "$status"
