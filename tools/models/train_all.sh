#!/usr/bin/env bash
# Trains both OCR models from scratch with fixed seeds and exports them to assets/models.
# Every step resumes: finished pages and shots are skipped and the trainers continue from their
# checkpoints, so running this again after an interruption picks up where it stopped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
py=/usr/bin/python3
DET_STEPS=${DET_STEPS:-10000}
REC_STEPS=${REC_STEPS:-10000}
REC_FINE_STEPS=${REC_FINE_STEPS:-3000}

nice -n 10 $py "$here/gen_data.py" --pages 7100 --workers 6 --seed 1
nice -n 10 $py "$here/gen_xterm.py" --shots 800 --start 900000 --workers 4 --seed 1
nice -n 10 $py "$here/train_det.py" --steps "$DET_STEPS" --batch 8 --lr 3e-3 --threads 4 --word-gap-weight 24 \
  --row-gap-weight 36 --ink-weight 4 --bottom-extend 1 \
  > "$here/work/det.log" 2>&1 &
det=$!
# The recogniser learns at stride 4 (twice as fast per step), then moves to the shipped stride 2,
# where a line's first character is pinned to its first ink column and every other word's kept
# a column later, so that a value opening a line is boxed from its first stroke.
(nice -n 10 $py "$here/train_rec.py" --steps "$REC_STEPS" --lr 2e-3 --long-share 0.3 --threads 4 \
   --stride 4 > "$here/work/rec.log" 2>&1 &&
 mkdir -p "$here/work/rec2" &&
 ln -sf ../rec/lines.u8 "$here/work/rec2/lines.u8" && ln -sf ../rec/lines.json "$here/work/rec2/lines.json" &&
 nice -n 10 $py "$here/train_rec.py" --steps "$REC_FINE_STEPS" --lr 1e-3 --long-share 0.3 --threads 4 \
   --stride 2 --gap-extend 1 --line-start-offset 0 --line-start-weight 0.5 --lead-blank \
   --init "$here/work/rec/final.pt" --out "$here/work/rec2" > "$here/work/rec2.log" 2>&1) &
rec=$!
wait $det
wait $rec
$py "$here/export.py" --det "$here/work/det/final.pt" --rec "$here/work/rec2/final.pt" \
  --out "$root/assets/models"
cmake -S "$root" -B "$root/build-models" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-models" --target veilmark-model-run veilmark-prep-dump -j3 >/dev/null
$py "$here/check.py" --build "$root/build-models" --models "$root/assets/models"
