"""Model input sizes shared by data generation, training and export."""

# Detection input: a 1920x1080 screen is only padded (8 rows); larger screens are resampled,
# smaller ones padded.
DET_H = 1088
DET_W = 1920

# Recognition line height; the width is dynamic.
REC_H = 32
# Horizontal stride of the recognition model: output columns = floor(W / REC_STRIDE). At 4, a
# proportional space or the gap inside "//" of small text had about two columns and CTC often
# dropped it; 2 gives every narrow character and gap room of its own.
REC_STRIDE = 2
NUM_CLASSES = 97
