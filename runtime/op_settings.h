/*
 * Defines plain aggregates that hold operator attributes and joins them in one variant,
 * OpSettings, whose active alternative tells which record an operator carries. The member defaults
 * are only starting values, mostly zero or false, so whoever builds a record sets the fields its
 * operator needs. Optional members keep "not given" apart from a given zero or an empty list.
 * Because IfSettings owns two graphs and a Graph cannot be copied, the whole variant can be moved
 * but not copied.
 */
#pragma once
// Settings records of the runtime's operators, one per operator family. Operators that take
// no attributes carry NoSettings. Types that share a record share their attribute reading
// (ArgMax/ArgMin, Conv/ConvInteger, Gather/GatherElements, Softmax/LogSoftmax, the
// normalisations, the seven reductions).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/graph.h"
#include "runtime/ops/activation.h"
#include "runtime/tensor.h"

namespace veilmark::rt {

using SizeList = std::vector<std::size_t>;

// Equality compares the kind and the list together, so an Explicit padding with an empty list
// differs from Same, whose list is empty too.
struct Padding {
    enum class Kind : std::uint8_t { Same, Explicit };
    Kind kind = Kind::Same;
    SizeList pads;  // only for Explicit; may be empty

    // Leaves the list empty: under Same the amounts are not stored here and have to be worked out
    // from the shapes.
    static Padding same() { return {Kind::Same, {}}; }
    static Padding explicit_pads(SizeList pads) { return {Kind::Explicit, std::move(pads)}; }
    bool operator==(const Padding&) const = default;
};

enum class RnnDirection : std::uint8_t { Forward, Reverse, Bidirectional };
enum class ResizeMode : std::uint8_t { Nearest, Linear };
enum class CoordTransformMode : std::uint8_t {
    HalfPixel,
    Asymmetric,
    AlignCorners,
    PytorchHalfPixel
};
// The two Round modes differ only at exact halves: 2.5 becomes 2 with RoundPreferFloor and 3 with
// RoundPreferCeil.
enum class NearestMode : std::uint8_t { Floor, Ceil, RoundPreferFloor, RoundPreferCeil };
enum class ScatterReduction : std::uint8_t { None, Add, Mul, Min, Max };
enum class NmsBoxOrder : std::uint8_t { TopLeftBottomRight, CenterWidthHeight };
enum class PadMode : std::uint8_t { Constant, Reflect };
enum class DepthToSpaceMode : std::uint8_t { DepthColumnRow, ColumnRowDepth };
enum class GeluApproximation : std::uint8_t { None, Tanh };

// First alternative of OpSettings, so a default-constructed variant holds it. Any two values
// compare equal.
struct NoSettings {
    bool operator==(const NoSettings&) const = default;
};

// ArgMax, ArgMin
struct ArgReduceSettings {
    std::int64_t axis = 0;
    bool keep_dims = false;
};
struct AveragePoolSettings {
    SizeList kernel_size;
    Padding padding;
    SizeList strides;
    bool count_include_pad = false;
};
struct MaxPoolSettings {
    SizeList kernel_size;
    Padding padding;
    SizeList strides;
};
// BatchNormalization, InstanceNormalization
struct NormalizationSettings {
    float epsilon = 0.0f;
};
struct LayerNormalizationSettings {
    std::int64_t axis = 0;
    float epsilon = 0.0f;
};
struct CastSettings {
    DType to = DType::Int32;
};
struct ConcatSettings {
    std::int64_t axis = 0;
};
struct ConstantOfShapeSettings {
    // The active alternative carries the element type along with the fill value: an int32 zero and
    // a float zero are different settings.
    std::variant<std::int32_t, float> value = std::int32_t{0};
};
// Conv, ConvInteger
struct ConvSettings {
    Padding padding;
    // Zero until set. A group count divides the channel counts, so a usable one is at least 1.
    std::size_t groups = 0;
    SizeList strides;
    SizeList dilations;
};
struct ConvTransposeSettings {
    Padding padding;
    SizeList strides;
};
struct DepthToSpaceSettings {
    DepthToSpaceMode mode = DepthToSpaceMode::DepthColumnRow;
    // Side of the square that depth is spread over: with 2, each group of 4 channels becomes one
    // channel of twice the height and width.
    std::size_t block_size = 0;
};
// DequantizeLinear
struct DequantizeSettings {
    std::int64_t axis = 0;
};
struct QuantizeSettings {
    std::int64_t axis = 0;
    // Empty when the attributes name no output type; the record itself picks no fallback.
    std::optional<DType> output_dtype;
};
struct EinsumSettings {
    std::string equation;
};
// Elu, LeakyRelu
struct AlphaSettings {
    float alpha = 0.0f;
};
struct HardSigmoidSettings {
    float alpha = 0.0f;
    float beta = 0.0f;
};
struct EyeLikeSettings {
    std::optional<DType> dtype;
    std::int64_t k = 0;
};
// Flatten, Gather, GatherElements, OneHot, Softmax, LogSoftmax: an axis and nothing else.
struct AxisSettings {
    std::int64_t axis = 0;
};
struct GatherNDSettings {
    std::int64_t batch_dims = 0;
};
struct GeluSettings {
    GeluApproximation approximate = GeluApproximation::None;
};
struct GemmSettings {
    float alpha = 0.0f;
    float beta = 0.0f;
    bool transpose_a = false;
    bool transpose_b = false;
};
struct GruSettings {
    RnnDirection direction = RnnDirection::Forward;
    std::size_t hidden_size = 0;
    bool linear_before_reset = false;
};
struct LstmSettings {
    RnnDirection direction = RnnDirection::Forward;
    std::size_t hidden_size = 0;
};
// Owns both branches by value, which needs the complete Graph type and makes this record
// move-only.
struct IfSettings {
    Graph then_branch;
    Graph else_branch;
};
struct ModSettings {
    // Chooses the sign rule of the remainder: for -7 and 3, fmod gives -1, following the dividend,
    // while the integer modulo gives 2, following the divisor.
    bool fmod = false;
};
struct NonMaxSuppressionSettings {
    NmsBoxOrder box_order = NmsBoxOrder::TopLeftBottomRight;
};
struct PadSettings {
    PadMode mode = PadMode::Constant;
};
// ReduceL2, ReduceMax, ReduceMean, ReduceMin, ReduceProd, ReduceSum, ReduceSumSquare
struct ReduceSettings {
    // An absent list and an empty one are distinct states, so test has_value() before looking at
    // the size.
    std::optional<std::vector<std::int32_t>> axes;
    bool keep_dims = false;
};
struct ReshapeSettings {
    bool allow_zero = false;
};
struct ResizeSettings {
    ResizeMode mode = ResizeMode::Nearest;
    CoordTransformMode coord_mode = CoordTransformMode::HalfPixel;
    NearestMode nearest_mode = NearestMode::Floor;
};
struct ScatterElementsSettings {
    std::int64_t axis = 0;
    ScatterReduction reduction = ScatterReduction::None;
};
struct ScatterNDSettings {
    ScatterReduction reduction = ScatterReduction::None;
};
struct ShapeSettings {
    // Both bounds are signed, which leaves room for positions counted from the end, and an absent
    // bound stays distinct from 0.
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
};
struct SplitSettings {
    std::int64_t axis = 0;
    std::optional<std::int64_t> num_outputs;
};
struct TopKSettings {
    std::int64_t axis = 0;
    bool largest = false;
    bool sorted = false;
};
struct TransposeSettings {
    // When present, entry i names the input axis that becomes output axis i: {0, 2, 1} turns shape
    // 2x3x4 into 2x4x3.
    std::optional<SizeList> perm;
};
struct TriluSettings {
    bool upper = false;
};
// A Conv, the activation after it and a MaxPool over that, as one operator of type Conv. Made by
// the optimiser from three nodes, never read from a file.
struct ConvMaxPoolSettings {
    // The stages keep their own padding and strides: conv's refer to the input image, pool's to
    // the convolution's output.
    ConvSettings conv;
    ops::Activation activation;
    MaxPoolSettings pool;
};

// New records are appended at the end so existing alternatives keep their places.
using OpSettings = std::variant<
    NoSettings, ArgReduceSettings, AveragePoolSettings, MaxPoolSettings, NormalizationSettings,
    LayerNormalizationSettings, CastSettings, ConcatSettings, ConstantOfShapeSettings, ConvSettings,
    ConvTransposeSettings, DepthToSpaceSettings, DequantizeSettings, QuantizeSettings,
    EinsumSettings, AlphaSettings, HardSigmoidSettings, EyeLikeSettings, AxisSettings,
    GatherNDSettings, GeluSettings, GemmSettings, GruSettings, LstmSettings, IfSettings,
    ModSettings, NonMaxSuppressionSettings, PadSettings, ReduceSettings, ReshapeSettings,
    ResizeSettings, ScatterElementsSettings, ScatterNDSettings, ShapeSettings, SplitSettings,
    TopKSettings, TransposeSettings, TriluSettings, ConvMaxPoolSettings>;

}  // namespace veilmark::rt
