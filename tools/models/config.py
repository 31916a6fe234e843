"""Model input sizes shared by data generation, training and export."""

# Detection input: a 1920x1080 screen is only padded (8 rows); larger screens are resampled,
# smaller ones padded.
DET_H = 1088
DET_W = 1920

# Recognition line height; the width is dynamic.
REC_H = 32
# Horizontal stride of the recognition model: output columns = floor(W / REC_STRIDE).
REC_STRIDE = 4
NUM_CLASSES = 97
