#!/usr/bin/env bash
# Trains both OCR models from scratch with fixed seeds and exports them to assets/models.
# Every step resumes: finished pages and shots are skipped and the trainers continue from their
# checkpoints, so running this again after an interruption picks up where it stopped.
# WORK (default tools/models/work) holds data, checkpoints and logs; OUT (default assets/models)
# receives the exported files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
py=/usr/bin/python3
work=${WORK:-$here/work}
out=${OUT:-$root/assets/models}
PAGES=${PAGES:-4000}
SHOTS=${SHOTS:-800}
DET_STEPS=${DET_STEPS:-6000}
REC_STEPS=${REC_STEPS:-6000}
REC_FINE_STEPS=${REC_FINE_STEPS:-2000}
mkdir -p "$work/rec2"
stamp() { echo "$(date -u +%FT%TZ) $*" >> "$work/times.log"; }

stamp start
nice -n 10 $py "$here/gen_data.py" --pages "$PAGES" --workers 8 --seed 1 --out "$work/data"
stamp pages done
nice -n 10 $py "$here/gen_xterm.py" --shots "$SHOTS" --start 900000 --workers 6 --seed 1 \
  --out "$work/data"
stamp shots done
nice -n 10 $py "$here/train_det.py" --steps "$DET_STEPS" --batch 8 --lr 3e-3 --threads 4 \
  --word-gap-weight 24 --row-gap-weight 36 --ink-weight 4 --bottom-extend 1 \
  --data "$work/data/det" --out "$work/det" > "$work/det.log" 2>&1 &
det=$!
# The recogniser learns at stride 4 (twice as fast per step) beside the detector, then moves to
# the shipped stride 2 (8 threads, though its LSTM keeps only 2-3 busy), where a line's first
# character is pinned to its first ink column, so that a value opening a line is boxed from its
# first stroke.
nice -n 10 $py "$here/train_rec.py" --steps "$REC_STEPS" --lr 2e-3 --long-share 0.3 --threads 4 \
  --stride 4 --data "$work/data/rec" --out "$work/rec" > "$work/rec.log" 2>&1 &
rec=$!
wait $det
stamp detector done
wait $rec
stamp recogniser stride 4 done
ln -sf ../rec/lines.u8 "$work/rec2/lines.u8" && ln -sf ../rec/lines.json "$work/rec2/lines.json"
nice -n 10 $py "$here/train_rec.py" --steps "$REC_FINE_STEPS" --lr 1e-3 --long-share 0.3 --threads 8 \
  --stride 2 --gap-extend 1 --line-start-offset 0 --line-start-weight 0.5 --lead-blank \
  --data "$work/data/rec" --init "$work/rec/final.pt" --out "$work/rec2" > "$work/rec2.log" 2>&1
stamp recogniser stride 2 done
$py "$here/export.py" --det "$work/det/final.pt" --rec "$work/rec2/final.pt" --out "$out"
cmake -S "$root" -B "$root/build-models" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-models" --target veilmark-model-run veilmark-prep-dump -j8 >/dev/null
$py "$here/check.py" --build "$root/build-models" --models "$out" \
  --det "$work/det/final.pt" --rec "$work/rec2/final.pt"
stamp checked
