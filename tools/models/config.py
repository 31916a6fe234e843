"""Model input sizes shared by data generation, training and export."""

# Detection input: a 1920x1080 screen is only padded (8 rows); larger screens are resampled,
# smaller ones padded.
DET_H = 1088
DET_W = 1920
# The engine keeps a map pixel as text when p > 0.2 (a fixed setting of the pipeline). Trained to a
# balanced loss, the map is generous at that cut: its regions bleed over the gaps between rows of
# terminal text and onto field borders, and the two passes of a narrow screen then chain its rows
# differently. The exported detector's output bias is shifted so that the engine's cut falls where
# the trained map reaches this probability instead (measured over 0.12-0.8 in tools/models/NOTES.md).
DET_ENGINE_CUT = 0.2
DET_OPERATING_POINT = 0.5
# Cut there, the map often stops a row short of an underscore on the last ink row of small text,
# which the line image then loses and the recogniser reads as a space. The exported map carries
# every region this many map rows further down (a max over the rows above each pixel); measured
# in tools/models/NOTES.md.
DET_EXTEND_DOWN = 1
# Likewise the map often stops a column short of a line's first or last ink at 3840x2160, where
# one map column is two screen columns; the exported map carries every region this many map
# columns further left and right (a max along the row); measured in tools/models/NOTES.md.
DET_EXTEND_ACROSS = 1

# Recognition line height; the width is dynamic.
REC_H = 32
# Horizontal stride of the recognition model: output columns = floor(W / REC_STRIDE). At 4, a
# proportional space or the gap inside "//" of small text had about two columns and CTC often
# dropped it; 2 gives every narrow character and gap room of its own.
REC_STRIDE = 2
NUM_CLASSES = 97
# A character's box starts at the output column where CTC first emits it, which the trained
# recognisers reach a little after the glyph's first ink: at 4K the first character of a value
# lost 1-2 px outside the planner's padding. The exported file reads every line this many pixels
# further left (the line moves left, background comes in on the right), so every emission, and
# every box edge, moves that much towards the left; measured in tools/models/NOTES.md.
REC_LEAD = 1
# A value followed by a space ends where the space's run starts, and at stride 2 a run starts
# every 2.4-2.7 screen pixels at 4K, where the last pixel column of such values fell outside the
# planner's padding. The exported file also reads the lines one pixel further right, each
# recogniser at these rows, and starts a space's run a pixel later where that reading still
# scores the label before it above the space (export.delay_spaces); empty for none. Reading at
# all three rows placed the spaces as well for half as much time again. Measured in
# tools/models/NOTES.md.
REC_LATE_SHIFTS = "0"

# Terminal screens are numbered from here, above every page number, so that their files can be
# told apart from the browser pages' in one data folder.
TERMINAL_START = 900000
