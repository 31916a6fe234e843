/*
 * Checks that a byte buffer is a structurally sound FlatBuffer model before its offsets are
 * followed by unchecked accessors. Constant descriptors list the fields of each table and the
 * members of each union, and a recursive walk starts at the root and checks alignment, bounds,
 * required fields, union pairs and strings against them. Counters shared by the whole walk cap
 * nesting, the number of tables visited and the bytes covered, which bounds the work on buffers
 * that reuse objects. The first failure ends the walk, and the callers on the way out add trace
 * lines to it, innermost first. Values such as node indices or enum numbers are not judged here.
 */
#include "model_format/verifier.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace veilmark::model {
namespace {

// ---------------------------------------------------------------------------------------
// Descriptors of the schema's tables and unions. The verifier walks these instead of
// generated code so that it can report positions and field traces.

enum class FieldType : std::uint8_t {
    U8,
    Bool,
    I8,
    U16,
    I32,
    U32,
    U64,
    F32,  // scalars
    // From here on a slot holds a 32-bit offset to the object instead of the value itself, and
    // verify_value follows it. A union is split into its two slots before that point.
    String,
    VecU8,
    VecI8,
    VecU32,
    VecI32,
    VecF32,    // vectors of scalars
    VecTable,  // vector of tables
    Table,
    Union,  // tag in this slot, value in the next one
};

struct TableDesc;
struct UnionDesc;

struct FieldDesc {
    std::string_view name;  // for a union: the tag field's name
    // The field's place in the vtable: its entry is at byte 4 + 2 * id. A wrong id makes the walk
    // check some other field's bytes under this name.
    std::uint16_t id;       // for a union: the tag field's id; the value is id + 1
    FieldType type;
    // Must be set for Table and VecTable, since verify_value dereferences it without a test; null
    // for the other types.
    const TableDesc* table = nullptr;
    // Must be set for Union, where verify_union reads its members; null otherwise.
    const UnionDesc* union_desc = nullptr;
    // Makes an absent field an error. It has no effect on a union, whose two halves may be absent
    // together.
    bool required = false;
    std::string_view value_name = {};  // for a union: the value field's name
};

// A view of a field array that must outlive it; the arrays here are static. Fields are checked in
// the listed order, which decides the error reported when a table has several faults.
struct TableDesc {
    std::span<const FieldDesc> fields;
};

struct UnionMember {
    std::uint8_t tag;
    std::string_view variant;  // "Union::Member"
    const TableDesc* table;
};

// Maps tags to the tables they select. A tag that is not listed is accepted without looking at its
// value.
struct UnionDesc {
    std::span<const UnionMember> members;
};

// Tables reached from more than one place, declared first so the descriptors can point
// at each other (graphs nest through If branches).
extern const TableDesc kGraph;
// A const object needs an initializer unless it is declared extern, so extern is what allows the
// address to be used before the definition further down.
extern const UnionDesc kOperatorAttrs;

constexpr FieldDesc scalar(std::string_view name, std::uint16_t id, FieldType type) {
    return {name, id, type};
}
constexpr FieldDesc table(std::string_view name, std::uint16_t id, const TableDesc* t,
                          bool required = false) {
    return {name, id, FieldType::Table, t, nullptr, required};
}
// Also used for strings, which are stored as a length and bytes just like a vector. The element
// type is carried by the FieldType, so no descriptor pointer is needed.
constexpr FieldDesc vec(std::string_view name, std::uint16_t id, FieldType type,
                        bool required = false) {
    return {name, id, type, nullptr, nullptr, required};
}
// t describes the elements. A field made this way is optional, so a missing vector passes.
constexpr FieldDesc table_vec(std::string_view name, std::uint16_t id, const TableDesc* t) {
    return {name, id, FieldType::VecTable, t};
}
// Takes up two ids although one is given: with the tag at id 1 the value is at 2, and the next
// field of the table starts at 3.
constexpr FieldDesc union_field(std::string_view tag_name, std::uint16_t id, const UnionDesc* u,
                                std::string_view value_name) {
    return {tag_name, id, FieldType::Union, nullptr, u, false, value_name};
}

using FT = FieldType;

// Attribute tables, in tag order.
constexpr FieldDesc kArgMaxAttrsF[] = {scalar("axis", 0, FT::I32),
                                       scalar("keep_dims", 1, FT::Bool)};
// The ids must agree with the schema, because fields are found by id and the names serve only the
// messages. Without kernel_size the table is rejected; the other fields may be left out.
constexpr FieldDesc kAveragePoolAttrsF[] = {
    vec("kernel_size", 0, FT::VecU32, true), scalar("auto_pad", 1, FT::U8),
    vec("pads", 2, FT::VecU32), vec("strides", 3, FT::VecU32),
    scalar("count_include_pad", 4, FT::Bool)};
// Field lists named after a field rather than a table fit attribute tables whose layout is just
// that field; kAxisF, for one, serves several of them.
constexpr FieldDesc kEpsilonF[] = {scalar("epsilon", 0, FT::F32)};
constexpr FieldDesc kCastAttrsF[] = {scalar("to", 0, FT::U8)};
constexpr FieldDesc kAxisF[] = {scalar("axis", 0, FT::I32)};
constexpr FieldDesc kIntScalarF[] = {scalar("value", 0, FT::I32)};
constexpr FieldDesc kFloatScalarF[] = {scalar("value", 0, FT::F32)};
constexpr TableDesc kIntScalar{kIntScalarF};
constexpr TableDesc kFloatScalar{kFloatScalarF};
constexpr UnionMember kScalarMembers[] = {{1, "Scalar::IntScalar", &kIntScalar},
                                          {2, "Scalar::FloatScalar", &kFloatScalar}};
constexpr UnionDesc kScalar{kScalarMembers};
// One entry covers both slots of this table: value_type at id 0 and value at id 1.
constexpr FieldDesc kConstantOfShapeAttrsF[] = {union_field("value_type", 0, &kScalar, "value")};
constexpr FieldDesc kConvAttrsF[] = {scalar("auto_pad", 0, FT::U8), vec("pads", 1, FT::VecU32),
                                     scalar("groups", 2, FT::U32), vec("strides", 3, FT::VecU32),
                                     vec("dilations", 4, FT::VecU32)};
// The ids run in another order than in kConvAttrsF: strides is 0 here and 3 there, so the two
// lists cannot be shared.
constexpr FieldDesc kConvTransposeAttrsF[] = {
    vec("strides", 0, FT::VecU32), scalar("auto_pad", 1, FT::U8), vec("pads", 2, FT::VecU32)};
constexpr FieldDesc kGemmAttrsF[] = {scalar("alpha", 0, FT::F32), scalar("beta", 1, FT::F32),
                                     scalar("transpose_a", 2, FT::Bool),
                                     scalar("transpose_b", 3, FT::Bool)};
constexpr FieldDesc kGRUAttrsF[] = {scalar("direction", 0, FT::U8),
                                    scalar("hidden_size", 1, FT::U32),
                                    scalar("linear_before_reset", 2, FT::Bool)};
constexpr FieldDesc kAlphaF[] = {scalar("alpha", 0, FT::F32)};
constexpr FieldDesc kLSTMAttrsF[] = {scalar("direction", 0, FT::U8),
                                     scalar("hidden_size", 1, FT::U32)};
constexpr FieldDesc kMaxPoolAttrsF[] = {vec("kernel_size", 0, FT::VecU32, true),
                                        scalar("auto_pad", 1, FT::U8), vec("pads", 2, FT::VecU32),
                                        vec("strides", 3, FT::VecU32)};
constexpr FieldDesc kReduceMeanAttrsF[] = {vec("axes", 0, FT::VecI32),
                                           scalar("keep_dims", 1, FT::Bool)};
constexpr FieldDesc kReshapeAttrsF[] = {scalar("allow_zero", 0, FT::Bool)};
constexpr FieldDesc kResizeAttrsF[] = {scalar("mode", 0, FT::U8), scalar("coord_mode", 1, FT::U8),
                                       scalar("nearest_mode", 2, FT::U8)};
constexpr FieldDesc kSplitAttrsF[] = {scalar("axis", 0, FT::I32),
                                      scalar("num_outputs", 1, FT::I32)};
constexpr FieldDesc kTransposeAttrsF[] = {vec("perm", 0, FT::VecU32)};
constexpr FieldDesc kModAttrsF[] = {scalar("fmod", 0, FT::Bool)};
constexpr FieldDesc kScatterElementsAttrsF[] = {scalar("axis", 0, FT::I32),
                                                scalar("reduction", 1, FT::U8)};
constexpr FieldDesc kTopKAttrsF[] = {scalar("axis", 0, FT::I32), scalar("largest", 1, FT::Bool),
                                     scalar("sorted", 2, FT::Bool)};
constexpr FieldDesc kHardSigmoidAttrsF[] = {scalar("alpha", 0, FT::F32),
                                            scalar("beta", 1, FT::F32)};
constexpr FieldDesc kTriluAttrsF[] = {scalar("upper", 0, FT::Bool)};
constexpr FieldDesc kScatterNDAttrsF[] = {scalar("reduction", 0, FT::U8)};
constexpr FieldDesc kNonMaxSuppressionAttrsF[] = {scalar("box_order", 0, FT::U8)};
constexpr FieldDesc kLayerNormalizationAttrsF[] = {scalar("axis", 0, FT::I32),
                                                   scalar("epsilon", 1, FT::F32)};
constexpr FieldDesc kRandomUniformAttrsF[] = {vec("shape", 0, FT::VecU32),
                                              scalar("high", 1, FT::F32), scalar("low", 2, FT::F32),
                                              scalar("seed", 3, FT::F32)};
constexpr FieldDesc kRandomUniformLikeAttrsF[] = {
    scalar("high", 0, FT::F32), scalar("low", 1, FT::F32), scalar("seed", 2, FT::F32)};
// shape is at id 3 here but at id 0 in kRandomUniformAttrsF.
constexpr FieldDesc kRandomNormalAttrsF[] = {
    scalar("mean", 0, FT::F32), scalar("scale", 1, FT::F32), scalar("seed", 2, FT::F32),
    vec("shape", 3, FT::VecU32)};
constexpr FieldDesc kRandomNormalLikeAttrsF[] = {
    scalar("mean", 0, FT::F32), scalar("scale", 1, FT::F32), scalar("seed", 2, FT::F32)};
constexpr FieldDesc kGatherNDAttrsF[] = {scalar("batch_dims", 0, FT::I32)};
constexpr FieldDesc kGeluAttrsF[] = {scalar("approximate", 0, FT::U8)};
constexpr FieldDesc kEinsumAttrsF[] = {vec("equation", 0, FT::String)};
// Both branches point back to the graph descriptor, so the walk is recursive through If nodes.
// Only the address of kGraph is taken, which is a constant even before its definition. The depth
// limit is what ends a long chain of nested graphs.
constexpr FieldDesc kIfAttrsF[] = {table("then_branch", 0, &kGraph),
                                   table("else_branch", 1, &kGraph)};
constexpr FieldDesc kPadAttrsF[] = {scalar("mode", 0, FT::U8)};
constexpr FieldDesc kQuantizeLinearAttrsF[] = {scalar("axis", 0, FT::I32),
                                               scalar("output_dtype", 1, FT::U8)};
constexpr FieldDesc kDepthToSpaceAttrsF[] = {scalar("mode", 0, FT::U8),
                                             scalar("block_size", 1, FT::U32)};
constexpr FieldDesc kShapeAttrsF[] = {scalar("start", 0, FT::I32), scalar("end", 1, FT::I32)};
constexpr FieldDesc kDropoutAttrsF[] = {scalar("seed", 0, FT::I32)};
constexpr FieldDesc kEyeLikeAttrsF[] = {scalar("dtype", 0, FT::U8), scalar("k", 1, FT::I32)};

// Pastes k in front of the table name, the same name VM_MEMBER uses to find the descriptor. The
// initializers are constant expressions, so the descriptors do not depend on the order of run-time
// initialization.
#define VM_TABLE(name, fields) const TableDesc k##name{fields};
// A table with an empty field list still has its position, vtable and the limits checked; it just
// has no fields to visit.
VM_TABLE(ArgMaxAttrs, kArgMaxAttrsF)
VM_TABLE(AveragePoolAttrs, kAveragePoolAttrsF)
VM_TABLE(BatchNormalizationAttrs, kEpsilonF)
VM_TABLE(CastAttrs, kCastAttrsF)
VM_TABLE(ConcatAttrs, kAxisF)
VM_TABLE(ConstantOfShapeAttrs, kConstantOfShapeAttrsF)
VM_TABLE(ConvAttrs, kConvAttrsF)
VM_TABLE(ConvTransposeAttrs, kConvTransposeAttrsF)
VM_TABLE(FlattenAttrs, kAxisF)
VM_TABLE(GatherAttrs, kAxisF)
VM_TABLE(GemmAttrs, kGemmAttrsF)
VM_TABLE(GRUAttrs, kGRUAttrsF)
VM_TABLE(LeakyReluAttrs, kAlphaF)
VM_TABLE(LSTMAttrs, kLSTMAttrsF)
VM_TABLE(MaxPoolAttrs, kMaxPoolAttrsF)
VM_TABLE(ReduceMeanAttrs, kReduceMeanAttrsF)
VM_TABLE(ReshapeAttrs, kReshapeAttrsF)
VM_TABLE(ResizeAttrs, kResizeAttrsF)
VM_TABLE(SplitAttrs, kSplitAttrsF)
VM_TABLE(SoftmaxAttrs, kAxisF)
VM_TABLE(TransposeAttrs, kTransposeAttrsF)
VM_TABLE(ModAttrs, kModAttrsF)
VM_TABLE(ScatterElementsAttrs, kScatterElementsAttrsF)
VM_TABLE(OneHotAttrs, kAxisF)
VM_TABLE(TopKAttrs, kTopKAttrsF)
VM_TABLE(HardSigmoidAttrs, kHardSigmoidAttrsF)
VM_TABLE(TriluAttrs, kTriluAttrsF)
VM_TABLE(ScatterNDAttrs, kScatterNDAttrsF)
VM_TABLE(NonMaxSuppressionAttrs, kNonMaxSuppressionAttrsF)
VM_TABLE(LayerNormalizationAttrs, kLayerNormalizationAttrsF)
VM_TABLE(RandomUniformAttrs, kRandomUniformAttrsF)
VM_TABLE(EluAttrs, kAlphaF)
VM_TABLE(RandomUniformLikeAttrs, kRandomUniformLikeAttrsF)
VM_TABLE(RandomNormalAttrs, kRandomNormalAttrsF)
VM_TABLE(RandomNormalLikeAttrs, kRandomNormalLikeAttrsF)
VM_TABLE(GatherNDAttrs, kGatherNDAttrsF)
VM_TABLE(GeluAttrs, kGeluAttrsF)
VM_TABLE(EinsumAttrs, kEinsumAttrsF)
VM_TABLE(IfAttrs, kIfAttrsF)
VM_TABLE(PadAttrs, kPadAttrsF)
VM_TABLE(DequantizeLinearAttrs, kAxisF)
VM_TABLE(QuantizeLinearAttrs, kQuantizeLinearAttrsF)
VM_TABLE(DepthToSpaceAttrs, kDepthToSpaceAttrsF)
VM_TABLE(CastLikeAttrs, std::span<const FieldDesc>{})
VM_TABLE(ShapeAttrs, kShapeAttrsF)
VM_TABLE(DropoutAttrs, kDropoutAttrsF)
VM_TABLE(EyeLikeAttrs, kEyeLikeAttrsF)
VM_TABLE(IsInfAttrs, std::span<const FieldDesc>{})
#undef VM_TABLE

#define VM_MEMBER(tag, name) \
    { tag, "OperatorAttrs::" #name, &k##name }
const UnionMember kOperatorAttrsMembers[] = {
    VM_MEMBER(1, ArgMaxAttrs),
    VM_MEMBER(2, AveragePoolAttrs),
    VM_MEMBER(3, BatchNormalizationAttrs),
    VM_MEMBER(4, CastAttrs),
    VM_MEMBER(5, ConcatAttrs),
    VM_MEMBER(6, ConstantOfShapeAttrs),
    VM_MEMBER(7, ConvAttrs),
    VM_MEMBER(8, ConvTransposeAttrs),
    VM_MEMBER(9, FlattenAttrs),
    VM_MEMBER(10, GatherAttrs),
    VM_MEMBER(11, GemmAttrs),
    VM_MEMBER(12, GRUAttrs),
    VM_MEMBER(13, LeakyReluAttrs),
    VM_MEMBER(14, LSTMAttrs),
    VM_MEMBER(15, MaxPoolAttrs),
    VM_MEMBER(16, ReduceMeanAttrs),
    VM_MEMBER(17, ReshapeAttrs),
    VM_MEMBER(18, ResizeAttrs),
    VM_MEMBER(19, SplitAttrs),
    VM_MEMBER(20, SoftmaxAttrs),
    VM_MEMBER(21, TransposeAttrs),
    VM_MEMBER(22, ModAttrs),
    VM_MEMBER(23, ScatterElementsAttrs),
    VM_MEMBER(24, OneHotAttrs),
    VM_MEMBER(25, TopKAttrs),
    VM_MEMBER(26, HardSigmoidAttrs),
    VM_MEMBER(27, TriluAttrs),
    VM_MEMBER(28, ScatterNDAttrs),
    VM_MEMBER(29, NonMaxSuppressionAttrs),
    VM_MEMBER(30, LayerNormalizationAttrs),
    VM_MEMBER(31, RandomUniformAttrs),
    VM_MEMBER(32, EluAttrs),
    VM_MEMBER(33, RandomUniformLikeAttrs),
    VM_MEMBER(34, RandomNormalAttrs),
    VM_MEMBER(35, RandomNormalLikeAttrs),
    VM_MEMBER(36, GatherNDAttrs),
    VM_MEMBER(37, GeluAttrs),
    VM_MEMBER(38, EinsumAttrs),
    VM_MEMBER(39, IfAttrs),
    VM_MEMBER(40, PadAttrs),
    VM_MEMBER(41, DequantizeLinearAttrs),
    VM_MEMBER(42, QuantizeLinearAttrs),
    VM_MEMBER(43, DepthToSpaceAttrs),
    VM_MEMBER(44, CastLikeAttrs),
    VM_MEMBER(45, ShapeAttrs),
    VM_MEMBER(46, DropoutAttrs),
    VM_MEMBER(47, EyeLikeAttrs),
    VM_MEMBER(48, IsInfAttrs),
};
#undef VM_MEMBER
// Compares the count only. That each tag matches the schema's number has to be kept right by hand
// when a member is added.
static_assert(std::size(kOperatorAttrsMembers) == 48, "one member per attribute table");
// The definition behind the extern declaration above, possible now that the member array is
// complete.
const UnionDesc kOperatorAttrs{kOperatorAttrsMembers};

// Graph structure.
const FieldDesc kOperatorNodeF[] = {scalar("type_", 0, FT::U8),
                                    union_field("attrs_type", 1, &kOperatorAttrs, "attrs"),
                                    vec("inputs", 3, FT::VecI32), vec("outputs", 4, FT::VecI32)};
// attrs_type and attrs fill ids 1 and 2, which is why inputs starts at 3. The operator number in
// type_ is checked as a readable byte, not for being a known operator.
const TableDesc kOperatorNode{kOperatorNodeF};

// The four payload tables differ only in element type, which sets the byte size of the range to
// check. data is required, so choosing a payload type without giving its vector is an error.
const FieldDesc kFloatDataF[] = {vec("data", 0, FT::VecF32, true)};
const FieldDesc kInt32DataF[] = {vec("data", 0, FT::VecI32, true)};
const FieldDesc kInt8DataF[] = {vec("data", 0, FT::VecI8, true)};
const FieldDesc kUInt8DataF[] = {vec("data", 0, FT::VecU8, true)};
const TableDesc kFloatData{kFloatDataF}, kInt32Data{kInt32DataF}, kInt8Data{kInt8DataF},
    kUInt8Data{kUInt8DataF};
const UnionMember kConstantDataMembers[] = {{1, "ConstantData::FloatData", &kFloatData},
                                            {2, "ConstantData::Int32Data", &kInt32Data},
                                            {3, "ConstantData::Int8Data", &kInt8Data},
                                            {4, "ConstantData::UInt8Data", &kUInt8Data}};
const UnionDesc kConstantData{kConstantDataMembers};
// shape is required even when the data lies elsewhere, while the data union may be absent as a
// whole. data_offset is checked as eight readable bytes; where it points is not examined.
const FieldDesc kConstantNodeF[] = {vec("shape", 0, FT::VecU32, true),
                                    union_field("data_type", 1, &kConstantData, "data"),
                                    scalar("dtype", 3, FT::U16), scalar("data_offset", 4, FT::U64)};
const TableDesc kConstantNode{kConstantNodeF};

// Both fields are optional and checked on their own, so a dimension with both, or with neither,
// passes.
const FieldDesc kDimF[] = {scalar("value", 0, FT::U32), vec("name", 1, FT::String)};
const TableDesc kDim{kDimF};
const FieldDesc kValueNodeF[] = {table_vec("shape", 0, &kDim), scalar("dtype", 1, FT::U8)};
const TableDesc kValueNode{kValueNodeF};

const UnionMember kNodeKindMembers[] = {{1, "NodeKind::OperatorNode", &kOperatorNode},
                                        {2, "NodeKind::ConstantNode", &kConstantNode},
                                        {3, "NodeKind::ValueNode", &kValueNode}};
const UnionDesc kNodeKind{kNodeKindMembers};
// A node without name or data passes here. Rejecting a node whose kind is absent or unknown falls
// to the code that reads the graph.
const FieldDesc kNodeF[] = {vec("name", 0, FT::String),
                            union_field("data_type", 1, &kNodeKind, "data")};
const TableDesc kNode{kNodeF};

// The index vectors are checked for lying inside the buffer. Whether an index names an existing
// node is not decided here.
const FieldDesc kGraphF[] = {table_vec("nodes", 0, &kNode), vec("inputs", 1, FT::VecU32),
                             vec("outputs", 2, FT::VecU32), vec("captures", 3, FT::VecU32)};
// Completes the cycle from graph to node to operator to If attributes and back to graph.
const TableDesc kGraph{kGraphF};

const FieldDesc kModelMetadataF[] = {
    vec("onnx_hash", 0, FT::String),       vec("description", 1, FT::String),
    vec("license", 2, FT::String),         vec("commit", 3, FT::String),
    vec("code_repository", 4, FT::String), vec("model_repository", 5, FT::String),
    vec("run_id", 6, FT::String),          vec("run_url", 7, FT::String)};
const TableDesc kModelMetadata{kModelMetadataF};
// Only graph is required. The schema version is checked as a readable i32 and its value is not
// compared with anything.
const FieldDesc kModelF[] = {scalar("schema_version", 0, FT::I32), table("graph", 1, &kGraph, true),
                             table("metadata", 2, &kModelMetadata)};
const TableDesc kModel{kModelF};

// ---------------------------------------------------------------------------------------

struct ScalarInfo {
    // Serves as the alignment too, since FlatBuffers aligns a scalar to its own size.
    std::size_t size;
    std::string_view name;
};

// Gives the width and message name of a scalar, or of one element for a vector type, so VecF32
// yields 4 bytes and "f32". The names become part of the error text.
constexpr ScalarInfo scalar_info(FieldType t) {
    switch (t) {
        case FT::U8:
        case FT::VecU8:
            return {1, "u8"};
        case FT::Bool:
            return {1, "bool"};
        case FT::I8:
        case FT::VecI8:
            return {1, "i8"};
        case FT::U16:
            return {2, "u16"};
        case FT::I32:
        case FT::VecI32:
            return {4, "i32"};
        case FT::U32:
        case FT::VecU32:
            return {4, "u32"};
        case FT::U64:
            return {8, "u64"};
        case FT::F32:
        case FT::VecF32:
            return {4, "f32"};
        // The remaining types keep an offset in their slot, and an offset is an unsigned 32-bit
        // number.
        default:
            return {4, "u32"};
    }
}

using Result = std::expected<void, VerifyError>;

std::string position_text(std::size_t pos) {
    return std::to_string(pos);
}

// Holds the state of a single walk. The counters are not reset, and a failure leaves depth_
// raised, so each buffer needs a new object.
class Verifier {
  public:
    Verifier(std::span<const std::byte> buffer, const VerifierLimits& limits)
        : buf_(buffer), limits_(limits) {}

    // The first four bytes hold the root table's offset counted from position 0, so the value read
    // is already its position. An empty buffer fails here with range [0, 4).
    Result verify_root() {
        auto root = read_uoffset(0);
        if (!root) return std::unexpected(std::move(root.error()));
        return verify_table(sat_add(*root, 0), kModel);
    }

  private:
    // Sticks at SIZE_MAX instead of wrapping, so an oversized offset fails the bounds check rather
    // than coming back as a small position inside the buffer.
    static std::size_t sat_add(std::size_t a, std::size_t b) {
        return a > SIZE_MAX - b ? SIZE_MAX : a + b;
    }

    static VerifyError make(VerifyError::Kind kind, std::string message) {
        return VerifyError{kind, std::move(message), {}};
    }

    // Accepts the half-open range [pos, pos + size), which may end exactly at the buffer's end.
    Result range_in_buffer(std::size_t pos, std::size_t size) {
        const std::size_t end = sat_add(pos, size);
        if (end > buf_.size())
            return std::unexpected(make(VerifyError::Kind::RangeOutOfBounds,
                                        "Range [" + position_text(pos) + ", " + position_text(end) +
                                            ") is out of bounds."));
        // Adds the size on each visit, so an object reached through several offsets counts several
        // times and the total can exceed the buffer's length. That is what limits a small buffer
        // whose offsets share objects heavily.
        apparent_size_ += size;
        if (apparent_size_ > limits_.max_apparent_size)
            return std::unexpected(
                make(VerifyError::Kind::ApparentSizeTooLarge, "Apparent size too large."));
        return {};
    }

    // Alignment is judged from the start of the buffer, not from the address in memory.
    Result is_aligned(std::size_t pos, ScalarInfo info) {
        if (pos % info.size != 0)
            return std::unexpected(make(VerifyError::Kind::Unaligned,
                                        "Type `" + std::string(info.name) + "` at position " +
                                            position_text(pos) + " is unaligned."));
        return {};
    }

    Result in_buffer(std::size_t pos, ScalarInfo info) {
        // Alignment comes first, so a position that is both unaligned and out of range is reported
        // as unaligned.
        if (auto r = is_aligned(pos, info); !r) return r;
        return range_in_buffer(pos, info.size);
    }

    template <class T>
    T load(std::size_t pos) const {
        // Copying works whatever the buffer's address is in memory. There is no bounds check, so
        // the caller must have passed in_buffer for the same position and size. The bytes are
        // taken in host order, which equals the format's order on little-endian machines.
        T v;
        std::memcpy(&v, buf_.data() + pos, sizeof v);
        return v;
    }

    // Returns the raw number, not a position: the caller adds the place it was read from. Vector
    // lengths are read through this too, as they have the same width and alignment.
    std::expected<std::size_t, VerifyError> read_uoffset(std::size_t pos) {
        if (auto r = in_buffer(pos, {4, "u32"}); !r) return std::unexpected(std::move(r.error()));
        return load<std::uint32_t>(pos);
    }

    std::expected<std::uint16_t, VerifyError> read_u16(std::size_t pos) {
        if (auto r = in_buffer(pos, {2, "u16"}); !r) return std::unexpected(std::move(r.error()));
        return load<std::uint16_t>(pos);
    }

    // Does nothing to a success. On failure it appends one line, and since calls return from the
    // inside out, the trace ends with the field nearest the root.
    static Result traced(Result r, std::string line) {
        if (!r) r.error().trace.push_back(std::move(line));
        return r;
    }
    static std::string field_line(std::string_view name, std::size_t pos) {
        return "while verifying table field `" + std::string(name) + "` at position " +
               position_text(pos);
    }

    struct TableFrame {
        std::size_t pos;
        std::size_t vtable;
        // Length in bytes as stored in the vtable, including its two leading 16-bit entries.
        std::size_t vtable_len;
    };

    // The position of a field of the table, or 0 when the vtable does not declare it.
    std::expected<std::size_t, VerifyError> field_pos(const TableFrame& t, std::uint16_t id) {
        // The first two 16-bit entries are the vtable's length and the table's size, so id 0 is at
        // byte 4 and id 3 at byte 10.
        const std::size_t voffset = 4 + 2 * std::size_t{id};
        // A vtable may stop before fields that are not set, so an entry past its end means absent,
        // not damaged.
        if (voffset >= t.vtable_len) return 0;
        auto off = read_u16(t.vtable + voffset);
        if (!off) return std::unexpected(std::move(off.error()));
        // Zero is free to mean absent because the table starts with its vtable offset, so no field
        // can lie at distance 0. For the same reason a present field cannot give position 0.
        if (*off == 0) return 0;
        return sat_add(t.pos, *off);
    }

    Result verify_table(std::size_t pos, const TableDesc& desc) {
        // The offset to the vtable is signed and points backwards when positive.
        if (auto r = in_buffer(pos, {4, "i32"}); !r) return r;
        const std::int32_t soffset = load<std::int32_t>(pos);
        // Worked out in signed 64 bits so that a result before the buffer shows up as negative.
        // Position 4 with offset 1000 gives -996, and with offset -100 gives 104.
        const std::int64_t target = static_cast<std::int64_t>(pos) - soffset;
        if (target < 0 || static_cast<std::uint64_t>(target) >= buf_.size())
            return std::unexpected(make(VerifyError::Kind::SignedOffsetOutOfBounds,
                                        "Signed offset at position " + position_text(pos) +
                                            " has value " + std::to_string(soffset) +
                                            " which points out of bounds."));
        const auto vtable = static_cast<std::size_t>(target);
        // The length is read before the range it describes can be checked, so its two bytes are
        // verified on their own first and counted again with the full vtable.
        auto vtable_len = read_u16(vtable);
        if (!vtable_len) return std::unexpected(std::move(vtable_len.error()));
        // The start is already known to be even, so this fails exactly when the length is odd: a
        // vtable at 4 with length 5 ends at 9.
        if (auto r = is_aligned(sat_add(vtable, *vtable_len), {2, "u16"}); !r) return r;
        if (auto r = range_in_buffer(vtable, *vtable_len); !r) return r;
        // Counted before the comparison, so a limit of 4 lets four tables through and stops the
        // fifth. Vtable faults are found earlier and are reported in preference to a limit.
        if (++tables_ > limits_.max_tables)
            return std::unexpected(make(VerifyError::Kind::TooManyTables, "Too many tables."));
        if (++depth_ > limits_.max_depth)
            return std::unexpected(
                make(VerifyError::Kind::DepthLimitReached, "Nested table depth limit reached."));

        // Fields are located through the vtable and each is checked against the buffer itself.
        const TableFrame frame{pos, vtable, *vtable_len};
        for (const FieldDesc& f : desc.fields) {
            if (auto r = verify_field(frame, f); !r) return r;
        }
        // Lowered on success only, so that siblings do not add up. A failure ends the whole walk,
        // and the count no longer matters.
        --depth_;
        return {};
    }

    Result verify_field(const TableFrame& t, const FieldDesc& f) {
        // Sent off first because a union needs two slots looked up together.
        if (f.type == FT::Union) return verify_union(t, f);
        auto pos = field_pos(t, f.id);
        if (!pos) return std::unexpected(std::move(pos.error()));
        // An absent optional field is fine. A missing required one has no position, so it gets no
        // line of its own and the trace starts with the field that led to this table.
        if (*pos == 0) {
            if (f.required)
                return std::unexpected(
                    make(VerifyError::Kind::MissingRequiredField,
                         "Missing required field `" + std::string(f.name) + "`."));
            return {};
        }
        return traced(verify_value(*pos, f.type, f.table), field_line(f.name, *pos));
    }

    Result verify_union(const TableFrame& t, const FieldDesc& f) {
        auto tag_pos = field_pos(t, f.id);
        if (!tag_pos) return std::unexpected(std::move(tag_pos.error()));
        // The value's slot directly follows the tag's.
        auto value_pos = field_pos(t, static_cast<std::uint16_t>(f.id + 1));
        if (!value_pos) return std::unexpected(std::move(value_pos.error()));
        // Having neither half is valid for each union, so a caller that needs a value has to test
        // for it.
        if (*tag_pos == 0 && *value_pos == 0) return {};
        if (*tag_pos == 0 || *value_pos == 0)
            return std::unexpected(make(VerifyError::Kind::InconsistentUnion,
                                        "Exactly one of union discriminant (`" +
                                            std::string(f.name) + "`) and value (`" +
                                            std::string(f.value_name) + "`) are present."));
        // The tag must be proved readable before it is loaded. Its failure names the tag field,
        // while later ones name the value field.
        if (auto r = traced(in_buffer(*tag_pos, {1, "u8"}), field_line(f.name, *tag_pos)); !r)
            return r;
        const auto tag = load<std::uint8_t>(*tag_pos);
        for (const UnionMember& m : f.union_desc->members) {
            if (m.tag != tag) continue;
            // Two lines are added for one step, the variant and then the field, both with the
            // position of the value slot. The leading space in the variant line is part of the
            // expected text.
            Result r = traced(verify_value(*value_pos, FT::Table, m.table),
                              " while verifying union variant `" + std::string(m.variant) +
                                  "` at position " + position_text(*value_pos));
            return traced(std::move(r), field_line(f.value_name, *value_pos));
        }
        // The value's offset has not been read at this point, so nothing is known about what it
        // points to. Stored tag 0 ends up here as well.
        return {};  // a tag without a member is left to the reader
    }

    // Verifies the object a field at `pos` holds: a scalar in place, or an offset to a table,
    // string or vector.
    Result verify_value(std::size_t pos, FieldType type, const TableDesc* table) {
        switch (type) {
            case FT::U8:
            case FT::Bool:
            case FT::I8:
            case FT::U16:
            case FT::I32:
            case FT::U32:
            case FT::U64:
            case FT::F32:
                // A scalar lies in the table itself, so checking its own bytes is enough.
                return in_buffer(pos, scalar_info(type));
            default:
                break;
        }
        auto offset = read_uoffset(pos);
        if (!offset) return std::unexpected(std::move(offset.error()));
        // Offsets count from the slot that holds them: 12 stored at position 20 leads to 32.
        const std::size_t target = sat_add(pos, *offset);
        switch (type) {
            case FT::Table:
                return verify_table(target, *table);
            case FT::String:
                return verify_string(target);
            case FT::VecTable:
                return verify_table_vector(target, *table);
            // Vectors of scalars. Any bit pattern is accepted as an element, so only the extent of
            // the data matters.
            default: {
                auto range = verify_vector_range(target, scalar_info(type).size);
                if (!range) return std::unexpected(std::move(range.error()));
                return {};
            }
        }
    }

    // Half-open positions of a vector's contents, without the length in front.
    struct Range {
        std::size_t start, end;
    };

    std::expected<Range, VerifyError> verify_vector_range(std::size_t pos,
                                                          std::size_t element_size) {
        auto len = read_uoffset(pos);
        if (!len) return std::unexpected(std::move(len.error()));
        // The contents follow the 32-bit length. A vector at 20 with three 4-byte elements covers
        // [24, 36).
        const std::size_t start = sat_add(pos, 4);
        const std::size_t size = *len * element_size;  // at most 2^32 × 4: no overflow in 64 bits
        if (auto r = range_in_buffer(start, size); !r) return std::unexpected(std::move(r.error()));
        // The addition cannot wrap, as the range was just found to lie inside the buffer.
        return Range{start, start + size};
    }

    Result verify_table_vector(std::size_t pos, const TableDesc& desc) {
        // The elements are 4-byte offsets to tables, not the tables themselves, and an empty
        // vector gives an empty range and passes.
        auto range = verify_vector_range(pos, 4);
        if (!range) return std::unexpected(std::move(range.error()));
        std::size_t index = 0;
        for (std::size_t at = range->start; at < range->end; at += 4, ++index) {
            // Each element's offset counts from its own slot, which is why the slot's position is
            // passed on. A table listed twice is walked and counted twice.
            Result r = verify_value(at, FT::Table, &desc);
            if (!r)
                return traced(std::move(r), "while verifying vector element " +
                                                std::to_string(index) + " at position " +
                                                position_text(at));
        }
        return {};
    }

    // The checks run in the order extent, UTF-8, terminator, so a string with bad bytes and no
    // terminator is reported as a UTF-8 error.
    Result verify_string(std::size_t pos) {
        auto range = verify_vector_range(pos, 1);
        if (!range) return std::unexpected(std::move(range.error()));
        if (auto bad = utf8_error(range->start, range->end); !bad.empty())
            return std::unexpected(make(VerifyError::Kind::Utf8Error,
                                        "Utf8 error for string in " + position_text(range->start) +
                                            ".." + position_text(range->end) + ": " + bad));
        // The stored length leaves out the terminator, so the zero is expected at the end
        // position. The size test comes first because a string may end exactly at the buffer's
        // end, where there is no byte to read.
        if (range->end >= buf_.size() || buf_[range->end] != std::byte{0})
            return std::unexpected(make(VerifyError::Kind::MissingNullTerminator,
                                        "String in range [" + position_text(range->start) + ", " +
                                            position_text(range->end) +
                                            ") is missing its null terminator."));
        return {};
    }

    // Empty when [start, end) is valid UTF-8, else what is wrong and where.
    std::string utf8_error(std::size_t start, std::size_t end) const {
        // Bytes are read without bounds checks, so the range must have been verified. Reported
        // indexes count from the start of the string, not of the buffer.
        const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
        std::size_t i = start;
        while (i < end) {
            const unsigned char c = s[i];
            if (c < 0x80) {
                ++i;
                continue;
            }
            // Number of continuation bytes the lead byte calls for.
            std::size_t need;
            // Narrowed for four lead bytes: e0 and f0 raise the lower end to shut out overlong
            // forms, ed lowers the upper end to shut out surrogates, and f4 lowers it to stop at
            // U+10FFFF.
            unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
            // c0 and c1 could only start overlong forms, so they fall through to the last branch
            // along with stray continuation bytes and f5 to ff.
            if (c >= 0xC2 && c <= 0xDF)
                need = 1;
            else if (c == 0xE0)
                need = 2, lo = 0xA0;
            else if (c >= 0xE1 && c <= 0xEC)
                need = 2;
            else if (c == 0xED)
                need = 2, hi = 0x9F;
            else if (c >= 0xEE && c <= 0xEF)
                need = 2;
            else if (c == 0xF0)
                need = 3, lo = 0x90;
            else if (c >= 0xF1 && c <= 0xF3)
                need = 3;
            else if (c == 0xF4)
                need = 3, hi = 0x8F;
            else
                return invalid_sequence(1, i - start);
            std::size_t good = 1;  // bytes of the sequence that fit so far
            for (std::size_t k = 1; k <= need; ++k) {
                // Reached only when the bytes before it fitted, so a string cut off in
                // mid-character is told apart from one with a wrong byte.
                if (i + k >= end)
                    return "incomplete utf-8 byte sequence from index " + std::to_string(i - start);
                const unsigned char b = s[i + k];
                // The special range applies to the second byte; later ones may be any continuation
                // byte, 80 to bf.
                const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
                // good is the length of the part that fitted: e2 28 gives 1, and e2 82 28 gives 2.
                if (b < min || b > max) return invalid_sequence(good, i - start);
                ++good;
            }
            i += need + 1;
        }
        return {};
    }

    static std::string invalid_sequence(std::size_t length, std::size_t index) {
        return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
               std::to_string(index);
    }

    // Not owned, so the bytes must stay alive and unchanged during the walk.
    std::span<const std::byte> buf_;
    VerifierLimits limits_;
    // Sum of the sizes of all ranges accepted so far, with repeats.
    std::uint64_t apparent_size_ = 0;
    // Tables visited in the whole walk; unlike depth_ it is not lowered again.
    std::size_t tables_ = 0;
    // Tables open on the current path, the root table being 1.
    std::size_t depth_ = 0;
};

}  // namespace

std::expected<void, VerifyError> verify_model_buffer(std::span<const std::byte> buffer,
                                                     const VerifierLimits& limits) {
    // A new object per call starts the counters at zero, so calls do not affect each other.
    Verifier v(buffer, limits);
    return v.verify_root();
}

}  // namespace veilmark::model
