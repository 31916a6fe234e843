#!/usr/bin/env bash
# Makes text-detection.qmdl and text-recognition.qmdl from nothing: renders the training screens,
# replays in order every training run whose weights lead to the shipped files (their data, steps,
# learning rates, options and seeds), then exports the files and checks that the engine runs what
# was trained. tools/models/README.md says what each stage does and how long it takes;
# tools/models/NOTES.md says why.
#
# Everything resumes: rendered screens are skipped, a finished run (final.pt) is not run again
# and an interrupted one continues from its ckpt.pt, so running this again after an interruption
# picks up where it stopped.
#
#   WORK        data, runs and logs (default tools/models/work)
#   OUT         where the two files are written (default assets/models)
#   BUILD       CMake build directory of the C++ helpers (default build-models)
#   WORKERS     processes rendering pages and compiling (default 8; the data does not depend on it)
#   DISPLAYS    first X display number for the xterm screens (default 61; uses it to 6 above it,
#               then 10 to 14 above it)
#   SCALE_DOWN  divides every page, screen and step count, rounding up (default 1); 1000 runs the
#               whole sequence in under an hour, a test of this script, not a way to make models
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
py=/usr/bin/python3
W=${WORK:-$here/work}
out=${OUT:-$root/assets/models}
build=${BUILD:-$root/build-models}
workers=${WORKERS:-8}
displays=${DISPLAYS:-61}
div=${SCALE_DOWN:-1}
mkdir -p "$W/logs" "$W/runs"
stamp() { echo "$(date -u +%FT%TZ) $*" | tee -a "$W/times.log"; }
n() { echo $((($1 + div - 1) / div)); }
at() { echo "$W/runs/$1/final.pt"; }

# pages DIR FIRST COUNT [options]: browser screens FIRST.. into gen/DIR
pages() {
  local dir=$1 first=$2 count; count=$(n "$3"); shift 3
  nice -n 10 $py "$here/gen_data.py" --start "$first" --pages "$count" --seed 1 \
    --out "$W/gen/$dir" "$@" >> "$W/logs/gen_$dir.log" 2>&1
}
# shots DIR FIRST COUNT DISPLAY [options]: xterm screens FIRST.. into gen/DIR
shots() {
  local dir=$1 first=$2 count display=$4; count=$(n "$3"); shift 4
  nice -n 10 $py "$here/gen_xterm.py" --start "$first" --shots "$count" --display "$display" \
    --seed 1 --out "$W/gen/$dir" "$@" >> "$W/logs/gen_$dir.log" 2>&1
}
# link_set NAME DIR:FIRST:COUNT...: a data set of links to the screens FIRST.. (COUNT scaled down
# like the rest) of each gen/DIR, so that a run sees exactly the screens its phase saw
link_set() {
  local set=$W/sets/$1 part dir first last f b id; shift
  rm -rf "$set"
  mkdir -p "$set/det" "$set/rec"
  for part in "$@"; do
    IFS=: read -r dir first last <<< "$part"
    last=$((first + $(n "$last")))
    for f in "$W/gen/$dir"/det/*_x.png "$W/gen/$dir"/rec/*.json; do
      [ -e "$f" ] || continue
      b=${f##*/}
      id=$((10#${b:0:6}))
      ((id >= first && id < last)) || continue
      case $b in
        *_x.png) ln -s "$f" "${f%_x.png}_y.png" "$set/det/" ;;
        *.json) ln -s "$f" "$set/rec/" && { [ ! -e "${f%.json}.png" ] || ln -s "${f%.json}.png" "$set/rec/"; } ;;
      esac
    done
  done
}
# pack SET: the set's line images in one file, made once and linked into every run on that set
# (call it before starting runs on a new set side by side)
pack() {
  [ -e "$W/packs/$1/lines.json" ] && return 0
  mkdir -p "$W/packs/$1"
  nice -n 10 $py -c 'import sys; sys.path.insert(0, sys.argv[1]); import train_rec
train_rec.pack(sys.argv[2], sys.argv[3])' "$here" "$W/sets/$1/rec" "$W/packs/$1"
}
# det RUN SET STEPS LR THREADS [options] and rec RUN SET STEPS LR THREADS [options]: one training
# run into runs/RUN, skipped when finished
det() {
  local run=$W/runs/$1 set=$2 steps lr=$4 threads=$5; steps=$(n "$3"); shift 5
  [ -e "$run/final.pt" ] && return 0
  mkdir -p "$run"
  nice -n 10 $py "$here/train_det.py" --data "$W/sets/$set/det" --out "$run" --steps "$steps" \
    --lr "$lr" --threads "$threads" "$@" >> "$run/log" 2>&1
}
rec() {
  local run=$W/runs/$1 set=$2 steps lr=$4 threads=$5; steps=$(n "$3"); shift 5
  [ -e "$run/final.pt" ] && return 0
  pack "$set"
  mkdir -p "$run"
  ln -sf "$W/packs/$set/lines.u8" "$W/packs/$set/lines.json" "$run/"
  nice -n 10 $py "$here/train_rec.py" --data "$W/sets/$set/rec" --out "$run" --steps "$steps" \
    --lr "$lr" --threads "$threads" "$@" >> "$run/log" 2>&1
}
# side_by_side FUNCTION...: runs them at once; fails when one fails, after all have stopped.
side_by_side() {
  local f p pids=() failed=0
  for f in "$@"; do
    "$f" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  return $failed
}

# The recognisers' phases up to 9 read at stride 4 without the word-gap loss, and up to 16 were
# 96 LSTM units wide (widths 96,64,96); phase 17 widened them to today's default.
old=(--widths "96,64,96")
s4=(--stride 4 --gap-weight 0 "${old[@]}")
# Phase 18's line-start targets, kept by every later recogniser run.
starts=(--long-share 0.3 --gap-extend 1 --line-start-offset 0 --lead-blank --line-start-weight 0.5)
# The detector's loss of phases 16-17; phase 35 adds the small-text letter gaps.
det16=(--batch 8 --word-gap-weight 24 --row-gap-weight 36 --ink-weight 4 --bottom-extend 1)
det35=("${det16[@]}" --row-gap-weight 60 --inside-max-height 12 --inside-margin 2 --seed 41)
# The export of the shipped files, every setting explicit.
det_export=(--det-operating-point 0.5 --det-extend-down 1 --det-extend-across 1)
rec_export=("--rec-shifts=0,1,-1" --rec-leads 1 --rec-late-shifts=0 --rec-quick 1)

stamp start
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$W/logs/build.log"
cmake --build "$build" --target veilmark-model-run veilmark-prep-dump veilmark-line-cuts \
  -j"$workers" >> "$W/logs/build.log"

# Screens: browser pages in the blocks the phases added them in (2 187-2 399 came last, in phase
# 16), xterm windows, and the pages phase 35's detector runs added.
pages pages 0 2187 --workers "$workers"
pages pages 2187 213 --workers "$workers"
pages pages 2400 2000 --workers "$workers"
pages pages 4400 1200 --workers "$workers"
pages pages 5600 1500 --workers "$workers"
pages pages 160000 3000 --workers "$workers"
shots pages 900000 800 "$displays" --workers 6
stamp "screens done"
link_set s0 pages:0:2187
link_set s7 pages:0:2187 pages:2400:2000 pages:900000:800
link_set s8 pages:0:2187 pages:2400:2000 pages:4400:1200 pages:900000:800
link_set s14 pages:0:2187 pages:2400:2000 pages:4400:1200 pages:5600:1500 pages:900000:800
link_set s16 pages:0:2187 pages:2187:213 pages:2400:2000 pages:4400:1200 pages:5600:1500 \
  pages:900000:800
link_set s22 pages:0:2187 pages:2187:213 pages:2400:1600 pages:900000:330
link_set s28 pages:0:1000 pages:900000:200
link_set s35 pages:0:1000 pages:900000:200 pages:160000:3000

# Stage 1: the detector to phase 16 beside the recogniser to phase 12. The detector's phases 0-1
# and the recogniser's phases 1, 3 and 7 were stopped part-way through longer schedules; they are
# replayed as whole schedules of the steps they ran. The recogniser's phase 0 was discarded.
detector_1() {
  det d00 s0 100 3e-3 3
  det d01 s0 200 3e-3 3 --init "$(at d00)"
  det d02 s0 600 2e-3 3 --init "$(at d01)"
  det d03 s0 1500 2e-3 3 --init "$(at d02)"
  det d07 s7 12000 2e-3 4 --batch 8 --init "$(at d03)"
  det d13 s8 3000 1e-3 4 --batch 8 --word-gap-weight 12 --init "$(at d07)"
  det d14 s14 3000 7e-4 2 --batch 8 --word-gap-weight 24 --init "$(at d13)"
  # The detector shipped from phase 17 to phase 34.
  det d16 s16 3000 7e-4 4 "${det16[@]}" --init "$(at d14)"
}
recogniser_1() {
  rec r01 s0 400 2e-3 3 "${s4[@]}" --long-share 0
  rec r02 s0 900 1.5e-3 3 "${s4[@]}" --long-share 0 --init "$(at r01)"
  rec r03 s0 600 1e-3 3 "${s4[@]}" --long-share 0 --init "$(at r02)"
  rec r04 s0 1500 1e-3 3 "${s4[@]}" --long-share 0.2 --init "$(at r03)"
  rec r05 s0 2000 1e-3 3 "${s4[@]}" --long-share 0.3 --init "$(at r04)"
  rec r07 s7 1400 1e-3 4 "${s4[@]}" --long-share 0.3 --init "$(at r05)"
  rec r08 s8 11000 1e-3 4 "${s4[@]}" --long-share 0.3 --init "$(at r07)"
  rec r09 s8 2500 3e-4 4 "${s4[@]}" --long-share 0.3 --init "$(at r08)"
  rec r10 s8 3000 1e-3 4 "${old[@]}" --long-share 0.3 --init "$(at r09)"
  rec r12 s8 2000 5e-4 4 "${old[@]}" --long-share 0.3 --init "$(at r10)"
}
side_by_side detector_1 recogniser_1
stamp "stage 1 done"
# Line packs take about 11 KB a line; those of finished stages go.
rm -rf "$W/packs/s0" "$W/packs/s7" "$W/packs/s8"

# Stage 2: the engine's own line cuts, made with the phase-16 detector as exported from phase 22
# to phase 35 (before the map was widened sideways), and phase 35's detector; beside them the
# recogniser to phase 22. The cuts come from detection and layout alone; the engine needs a
# recognition file to start, and phase 12's serves.
detector_2() {
  local cut_models=$W/cut_models
  [ -e "$cut_models/text-recognition.qmdl" ] ||
    $py "$here/export.py" --det "$(at d16)" --det-operating-point 0.5 --det-extend-down 1 \
      --det-extend-across 0 --rec "$(at r12)" --rec-shifts=0 --rec-late-shifts= \
      --out "$cut_models" > "$W/logs/cut_models.log"
  local cuts=(--engine-cuts "$build/tools/veilmark-line-cuts" --models "$cut_models")
  local k round first count xfirst xcount
  for k in 1:100000:1200:950000:300 2:110000:2000:960000:400 3:120000:3000:970000:400 \
    4:130000:3000:980000:400; do
    IFS=: read -r round first count xfirst xcount <<< "$k"
    pages cuts "$first" "$count" --workers 4 "${cuts[@]}"
    shots cuts "$xfirst" "$xcount" $((displays + 9 + round)) --workers 2 "${cuts[@]}"
  done
  stamp "engine cuts done"
  side_by_side detector_35i detector_35j
  [ -e "$W/runs/det.pt" ] ||
    $py "$here/average.py" --data "$W/sets/s35/det" --out "$W/runs/det.pt" \
      "$(at d35i)" "$(at d35j)" > "$W/logs/average.log"
}
detector_35i() { det d35i s35 2000 3e-4 2 "${det35[@]}" --inside-weight 4 --init "$(at d16)"; }
detector_35j() { det d35j s35 2000 3e-4 2 "${det35[@]}" --inside-weight 8 --init "$(at d16)"; }
recogniser_2() {
  rec r17w s16 3000 7e-4 4 --long-share 0.3 --init "$(at r12)"
  rec r17 s16 2000 3e-4 6 --long-share 0.3 --seed 12 --init "$(at r17w)"
  rec r18 s16 2000 3e-4 4 "${starts[@]}" --seed 13 --init "$(at r17)"
  pack s22
  side_by_side recogniser_22b recogniser_22c
}
recogniser_22b() { rec r22b s22 3500 5e-4 4 "${starts[@]}" --seed 31 --init "$(at r18)"; }
recogniser_22c() {
  rec r22c s22 3500 5e-4 4 "${starts[@]}" --tight-share 0.3 --focus-share 0.2 --seed 32 \
    --init "$(at r18)"
}
side_by_side detector_2 recogniser_2
stamp "stage 2 done"
rm -rf "$W/packs/s16" "$W/packs/s22"

# Stage 3: the three recognisers through phases 28-31, side by side, on the simulated cuts of
# s28 and the engine's cuts as each phase added them.
link_set m28 pages:0:1000 pages:900000:200 cuts:100000:1200 cuts:950000:300
link_set m29 pages:0:1000 pages:900000:200 cuts:100000:1200 cuts:950000:300 \
  cuts:110000:2000 cuts:960000:400
link_set m30 pages:0:1000 pages:900000:200 cuts:100000:1200 cuts:950000:300 \
  cuts:110000:2000 cuts:960000:400 cuts:120000:3000 cuts:970000:400
link_set m31 pages:0:1000 pages:900000:200 cuts:100000:1200 cuts:950000:300 \
  cuts:110000:2000 cuts:960000:400 cuts:120000:3000 cuts:970000:400 cuts:130000:3000 \
  cuts:980000:400
for set in m28 m29 m30 m31; do pack "$set"; done
# lineage NAME START DIGIT [options]: runs kNAME ... uNAME with seeds 13DIGIT ... 19DIGIT
lineage() {
  local x=$1 from=$2 k=$3; shift 3
  rec "k$x" m28 1500 3e-4 2 "${starts[@]}" "$@" --seed "13$k" --init "$from"
  rec "p$x" m29 3000 3e-4 2 "${starts[@]}" "$@" --seed "14$k" --init "$(at "k$x")"
  rec "q$x" m29 1500 3e-4 2 "${starts[@]}" "$@" --seed "15$k" --init "$(at "p$x")"
  rec "r$x" m30 3000 3e-4 2 "${starts[@]}" "$@" --seed "16$k" --init "$(at "q$x")"
  rec "s$x" m30 2500 1.5e-4 2 "${starts[@]}" "$@" --seed "17$k" --init "$(at "r$x")"
  rec "t$x" m30 2000 7e-5 2 "${starts[@]}" "$@" --seed "18$k" --init "$(at "s$x")"
  rec "u$x" m31 3000 1.5e-4 2 "${starts[@]}" "$@" --seed "19$k" --init "$(at "t$x")"
}
lineage_a() { lineage a "$(at r18)" 1; }
lineage_b() { lineage b "$(at r22b)" 2; }
lineage_c() { lineage c "$(at r22c)" 3 --tight-share 0.3 --focus-share 0.2; }
side_by_side lineage_a lineage_b lineage_c
stamp "stage 3 done"

# The shipped files: the averaged detector and the three recognisers, and the checks. export.py
# skips a checkpoint that is not there, so make sure first.
recs=$(at ua),$(at ub),$(at uc)
for f in "$W/runs/det.pt" "$(at ua)" "$(at ub)" "$(at uc)"; do
  [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }
done
$py "$here/export.py" --det "$W/runs/det.pt" "${det_export[@]}" --rec "$recs" "${rec_export[@]}" \
  --out "$out"
$py "$here/check.py" --build "$build" --models "$out" --det "$W/runs/det.pt" "${det_export[@]}" \
  --rec "$recs" "${rec_export[@]}"
stamp "exported and checked"
