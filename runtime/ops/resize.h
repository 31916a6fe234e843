#pragma once
// Resampling of the last two axes of an image batch, the Resize operator's kernel.

#include <cstddef>

namespace veilmark::rt {

class ThreadPool;

namespace ops {

enum class ResizeMode { Nearest, Linear };
enum class CoordMode { HalfPixel, Asymmetric, AlignCorners, PytorchHalfPixel };
enum class NearestMode { Floor, Ceil, RoundPreferFloor, RoundPreferCeil };

struct ResizeParams {
    ResizeMode mode = ResizeMode::Nearest;
    CoordMode coord = CoordMode::HalfPixel;
    NearestMode nearest = NearestMode::Floor;
    // Output size over input size per axis; 0 derives it from the sizes.
    float scale_h = 0.0f;
    float scale_w = 0.0f;
};

// `planes` images of ih x iw become images of oh x ow.
void resize_planes(const float* in, std::size_t planes, std::size_t ih, std::size_t iw, float* out,
                   std::size_t oh, std::size_t ow, const ResizeParams& params, ThreadPool* pool);

}  // namespace ops
}  // namespace veilmark::rt
