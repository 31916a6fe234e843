#pragma once
// What the OCR pipeline hands to the rest of the program: recognised lines with a box for every
// byte of their text, in pixels of the loaded image.

#include <string>
#include <vector>

#include "base/pixel_rect.h"

namespace veilmark {

struct OcrLine {
    // The kept characters in reading order, spaces between words included; not trimmed.
    std::string text;
    // Exactly one box per UTF-8 byte of `text`: a character of n bytes repeats its box n times,
    // so a byte span of a match indexes its boxes directly.
    std::vector<PixelRect> char_boxes;
    PixelRect bbox;
    float confidence = 1.0f;
    // The line was recognised on the 2x enlargement.
    bool upscaled = false;
};

// The lines of one image, in reading order.
struct OcrResult {
    std::vector<OcrLine> lines;
};

}  // namespace veilmark
