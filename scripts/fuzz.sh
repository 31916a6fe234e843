#!/usr/bin/env bash
# Builds every libFuzzer target once (clang 16, ASan+UBSan, in its own build dir build-fuzz) and
# fuzzes each in turn for a bounded time, seeded from its committed corpus plus seeds generated
# afresh. Prints one line per target and fails when any target reports a finding; the inputs
# are kept under build-fuzz/artifacts/TARGET/.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]
#   targets: model_format png jpeg plan dispatch (all by default); 12 seconds each by default.
#   FUZZ_FORK=N runs N fuzzing processes per target that go on past a finding and collect every
#   one (libFuzzer's fork mode), for long campaigns on a machine with N cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds="${1:-12}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [SECONDS_PER_TARGET [TARGET...]]" >&2
  exit 2
fi
all=(model_format png jpeg plan dispatch)
if [ $# -gt 1 ]; then targets=("${@:2}"); else targets=("${all[@]}"); fi
fork="${FUZZ_FORK:-0}"

cxx="$(command -v clang++-16)" || {
  echo "$0: clang++-16 is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
}
build=$root/build-fuzz
# A build dir left by an older layout of the fuzzing project is started afresh.
if [ -f "$build/CMakeCache.txt" ] &&
  ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/fuzz" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null

generator() {
  case "$1" in
    model_format) echo model_format_make_corpus ;;
    png | jpeg) echo image_make_corpus ;;
    plan) echo plan_make_corpus ;;
  esac
}
build_targets=()
for t in "${targets[@]}"; do
  case " ${all[*]} " in *" $t "*) ;; *)
    echo "$0: unknown target $t" >&2
    exit 2
    ;;
  esac
  build_targets+=("${t}_fuzz" $(generator "$t"))
done
cmake --build "$build" --target $(printf '%s\n' "${build_targets[@]}" | sort -u) -j "$(nproc)"

# Committed seeds, then generated ones.
seed() {
  local t=$1 dir=$2
  case "$t" in
    model_format)
      cp model_format/fuzz/corpus/* "$dir"/
      # Models written by the export tooling make good seeds too, when present.
      cp runtime/tests/exec/golden/*.qmdl "$dir"/ 2>/dev/null || true
      "$build/model_format_make_corpus" "$dir"
      ;;
    png | jpeg)
      cp "fuzz/image/corpus/$t"/* "$dir"/
      mkdir -p "$build/seeds/image-other"
      if [ "$t" = png ]; then
        "$build/image_make_corpus" "$dir" "$build/seeds/image-other"
      else
        "$build/image_make_corpus" "$build/seeds/image-other" "$dir"
      fi
      rm -rf "$build/seeds/image-other"
      ;;
    plan)
      cp fuzz/plan/corpus/* "$dir"/
      "$build/plan_make_corpus" "$dir"
      ;;
    dispatch) cp fuzz/dispatch/corpus/* "$dir"/ ;;
  esac
}
max_len() {
  case "$1" in
    model_format) echo 65536 ;;
    png | jpeg) echo 16384 ;;
    plan) echo 8192 ;;
    dispatch) echo 4096 ;;
  esac
}
# The dispatcher's binary holds every library, and libFuzzer's entropic scheduling over its
# features cost more than it gained there: a quarter of the executions for the same coverage.
options() {
  case "$1" in
    dispatch) echo -entropic=0 ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; fi
# The dispatcher's target works in a folder of its own under TMPDIR.
export TMPDIR=$build/tmp

status=0
summary=()
for t in "${targets[@]}"; do
  seeds=$build/seeds/$t
  work=$build/corpus/$t
  artifacts=$build/artifacts/$t
  log=$build/fuzz-$t.log
  rm -rf "$seeds" "$artifacts" "$TMPDIR"
  mkdir -p "$seeds" "$work" "$artifacts" "$TMPDIR"
  seed "$t" "$seeds"

  extra=()
  if [ "$fork" -gt 0 ]; then
    extra=(-fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  start=$SECONDS
  set +e
  # Paths are absolute: the dispatcher's target changes its working directory.
  "$build/${t}_fuzz" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" $(options "$t") "${extra[@]}" >"$log" 2>&1
  code=$?
  set -e
  elapsed=$((SECONDS - start))
  if [ "$fork" -gt 0 ]; then
    runs=$(grep -Eo "^#[0-9]+:" "$log" | tail -n 1 | tr -d '#:' || true)
  else
    runs=$(grep -Eo "^stat::number_of_executed_units: *[0-9]+" "$log" | grep -Eo "[0-9]+$" || true)
  fi
  findings=$(find "$artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  if [ "$code" -ne 0 ] || [ "$findings" -ne 0 ]; then
    grep -E "^(==[0-9]+==|SUMMARY|.*runtime error)" "$log" | head -n 20 || true
    tail -n 40 "$log"
    status=1
  fi
  summary+=("$t: ${runs:-0} executions in ${elapsed} s, ${findings} finding(s)")
done
rm -rf "$TMPDIR"
printf '%s\n' "${summary[@]}"
exit "$status"
