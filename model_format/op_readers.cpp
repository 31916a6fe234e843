/*
 * Turns the attribute table of an operator node into an immutable runtime operator with typed
 * settings. A reader asks the node for the table it expects and gets null if the table is absent
 * or of another kind; most then report missing attributes, while Pad and Shape carry on with
 * defaults. Enum codes are range-checked before a cast, or mapped to a default where the runtime
 * tolerates unknown values. Operators with the same attributes share a helper and differ in the
 * type they pass. Inputs and outputs are not looked at here, and only If uses the subgraph loader.
 */
#include "model_format/op_readers.h"

#include <string>
#include <utility>

namespace veilmark::model {
namespace {

using rt::OperatorType;

// Nothing here ties the settings to the type, so each caller has to pair them correctly. The
// result is shared and const, so it cannot change after reading.
ReadOpResult make_op(OperatorType type, rt::OpSettings settings) {
    return std::make_shared<const rt::Operator>(type, std::move(settings));
}

// Returns the unexpected wrapper itself, so that a reader can pass it straight on as its own
// result.
std::unexpected<ReadOpError> attrs_missing() {
    return std::unexpected(ReadOpError{AttrsMissingError{}});
}
// Callers pass string literals, so the view stays valid however far the error travels.
std::unexpected<ReadOpError> unknown_value(std::string_view attr) {
    return std::unexpected(ReadOpError{AttrError{attr, "unknown value"}});
}

rt::SizeList size_list(const flatbuffers::Vector<std::uint32_t>& v) {
    return rt::SizeList(v.begin(), v.end());
}

// Codes 0 to 3 are cast directly, so the stored numbering has to match rt::DType; code 4 gives an
// empty result and leaves the error to the caller, who knows the attribute's name.
std::optional<rt::DType> data_type(std::uint8_t code) {
    if (code > 3) return std::nullopt;
    return static_cast<rt::DType>(code);
}

// Undefined directions run forward rather than being refused.
rt::RnnDirection direction(fb::RNNDirection d) {
    // The default branch serves both the plain forward direction and undefined codes.
    switch (d) {
        case fb::RNNDirection::Reverse:
            return rt::RnnDirection::Reverse;
        case fb::RNNDirection::Bidirectional:
            return rt::RnnDirection::Bidirectional;
        default:
            return rt::RnnDirection::Forward;
    }
}

// Accepts codes 0 to 4, which must keep the same order as rt::ScatterReduction; code 5 and above
// give an empty result.
std::optional<rt::ScatterReduction> reduction(fb::ScatterReduction r) {
    const auto code = static_cast<std::uint8_t>(r);
    if (code > 4) return std::nullopt;
    return static_cast<rt::ScatterReduction>(code);
}

// Pools default their strides to one per kernel dimension, unlike Conv's fixed [1, 1].
rt::SizeList pool_strides(const flatbuffers::Vector<std::uint32_t>* strides,
                          std::size_t kernel_rank) {
    // A stored list is taken as it is, without comparing its length to the kernel. Without one, a
    // kernel of rank 3 gets [1, 1, 1].
    if (strides) return size_list(*strides);
    return rt::SizeList(kernel_rank, 1);
}

// ArgMin is stored with the ArgMax table too, so one accessor serves both.
ReadOpResult read_arg_reduce(OperatorType type, const fb::OperatorNode& node) {
    const auto* a = node.attrs_as_ArgMaxAttrs();
    if (!a) return attrs_missing();
    return make_op(type, rt::ArgReduceSettings{a->axis(), a->keep_dims()});
}

// Missing pads, strides and dilations are filled in by the two list helpers, so the settings come
// out complete however little the table stores.
ReadOpResult read_conv_family(OperatorType type, const fb::OperatorNode& node) {
    const auto* a = node.attrs_as_ConvAttrs();
    if (!a) return attrs_missing();
    return make_op(
        type, rt::ConvSettings{read_padding_attr(a->auto_pad(), a->pads()), a->groups(),
                               read_stride_list(a->strides()), read_stride_list(a->dilations())});
}

// Instance normalization reuses the batch normalization table, of which only epsilon is read.
ReadOpResult read_normalization(OperatorType type, const fb::OperatorNode& node) {
    const auto* a = node.attrs_as_BatchNormalizationAttrs();
    if (!a) return attrs_missing();
    return make_op(type, rt::NormalizationSettings{a->epsilon()});
}

ReadOpResult read_gather_family(OperatorType type, const fb::OperatorNode& node) {
    const auto* a = node.attrs_as_GatherAttrs();
    if (!a) return attrs_missing();
    return make_op(type, rt::AxisSettings{a->axis()});
}

ReadOpResult read_softmax_family(OperatorType type, const fb::OperatorNode& node) {
    const auto* a = node.attrs_as_SoftmaxAttrs();
    if (!a) return attrs_missing();
    return make_op(type, rt::AxisSettings{a->axis()});
}

// The reduction operators of this family share the ReduceMean table, whatever their type.
ReadOpResult read_reduce(OperatorType type, const fb::OperatorNode& node) {
    const auto* a = node.attrs_as_ReduceMeanAttrs();
    if (!a) return attrs_missing();
    rt::ReduceSettings s;
    // Absent axes stay unset, so the runtime can tell them from a list that is stored but empty.
    if (const auto* axes = a->axes()) s.axes.emplace(axes->begin(), axes->end());
    s.keep_dims = a->keep_dims();
    return make_op(type, std::move(s));
}

}  // namespace

// Same takes precedence and ignores stored pads. Any other case without usable pads, including
// Explicit with no list, becomes explicit padding with an empty list and not an error.
rt::Padding read_padding_attr(fb::AutoPad auto_pad,
                              const flatbuffers::Vector<std::uint32_t>* pads) {
    if (auto_pad == fb::AutoPad::Same) return rt::Padding::same();
    if (auto_pad == fb::AutoPad::Explicit && pads)
        return rt::Padding::explicit_pads(size_list(*pads));
    return rt::Padding::explicit_pads({});
}

// Also supplies missing dilations. The default has two entries whatever the rank of the kernel,
// which this function does not know.
rt::SizeList read_stride_list(const flatbuffers::Vector<std::uint32_t>* strides) {
    if (strides) return size_list(*strides);
    return {1, 1};
}

// Takes no node, so a table that happens to be stored goes unnoticed.
ReadOpResult read_op_without_attrs(OperatorType type) {
    return make_op(type, rt::NoSettings{});
}

ReadOpResult read_arg_max_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_arg_reduce(OperatorType::ArgMax, node);
}
ReadOpResult read_arg_min_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_arg_reduce(OperatorType::ArgMin, node);
}

ReadOpResult read_average_pool_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_AveragePoolAttrs();
    if (!a) return attrs_missing();
    // The kernel size is dereferenced directly and must be present, unlike the strides, which may
    // be absent.
    rt::SizeList kernel = size_list(*a->kernel_size());
    // Has to come before the kernel is moved into the settings, since the default strides depend
    // on its size.
    rt::SizeList strides = pool_strides(a->strides(), kernel.size());
    return make_op(
        OperatorType::AveragePool,
        rt::AveragePoolSettings{std::move(kernel), read_padding_attr(a->auto_pad(), a->pads()),
                                std::move(strides), a->count_include_pad()});
}

// Follows the average pool reader step by step, but has no setting for counting padded cells.
ReadOpResult read_max_pool_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_MaxPoolAttrs();
    if (!a) return attrs_missing();
    rt::SizeList kernel = size_list(*a->kernel_size());
    // As with average pooling, the kernel's size is needed here and its contents are moved away
    // just below.
    rt::SizeList strides = pool_strides(a->strides(), kernel.size());
    return make_op(
        OperatorType::MaxPool,
        rt::MaxPoolSettings{std::move(kernel), read_padding_attr(a->auto_pad(), a->pads()),
                            std::move(strides)});
}

ReadOpResult read_batch_normalization_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_normalization(OperatorType::BatchNormalization, node);
}
// Expects the batch normalization table; see read_normalization.
ReadOpResult read_instance_normalization_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_normalization(OperatorType::InstanceNormalization, node);
}

ReadOpResult read_cast_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_CastAttrs();
    if (!a) return attrs_missing();
    // The target type is mandatory in effect: a code outside 0 to 3 is refused and no default is
    // substituted.
    auto to = data_type(static_cast<std::uint8_t>(a->to()));
    if (!to) return unknown_value("to");
    return make_op(OperatorType::Cast, rt::CastSettings{*to});
}

// The table holds nothing that is used, but it still has to be there: a CastLike node without it
// is refused, unlike operators read by read_op_without_attrs.
ReadOpResult read_cast_like_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    if (!node.attrs_as_CastLikeAttrs()) return attrs_missing();
    return make_op(OperatorType::CastLike, rt::NoSettings{});
}

// Requires its table without reading from it, in the same way as CastLike.
ReadOpResult read_is_inf_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    if (!node.attrs_as_IsInfAttrs()) return attrs_missing();
    return make_op(OperatorType::IsInf, rt::NoSettings{});
}

// The axis is passed on unchecked, because the rank of the inputs is not known while attributes
// are read.
ReadOpResult read_concat_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ConcatAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::Concat, rt::ConcatSettings{a->axis()});
}

ReadOpResult read_constant_of_shape_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ConstantOfShapeAttrs();
    if (!a) return attrs_missing();
    rt::ConstantOfShapeSettings s;
    // The kind of scalar stored decides whether an integer or a float is assigned. If neither is
    // present, the value keeps the default of ConstantOfShapeSettings and the node is still
    // accepted.
    if (const auto* i = a->value_as_IntScalar())
        s.value = i->value();
    else if (const auto* f = a->value_as_FloatScalar())
        s.value = f->value();
    return make_op(OperatorType::ConstantOfShape, std::move(s));
}

ReadOpResult read_conv_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_conv_family(OperatorType::Conv, node);
}
// Uses the same table and defaults as Conv; just the operator type differs.
ReadOpResult read_conv_integer_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_conv_family(OperatorType::ConvInteger, node);
}

// Has its own table, from which neither groups nor dilations are read, so it cannot go through
// read_conv_family.
ReadOpResult read_conv_transpose_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ConvTransposeAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::ConvTranspose,
                   rt::ConvTransposeSettings{read_padding_attr(a->auto_pad(), a->pads()),
                                             read_stride_list(a->strides())});
}

ReadOpResult read_dequantize_linear_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_DequantizeLinearAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::DequantizeLinear, rt::DequantizeSettings{a->axis()});
}

ReadOpResult read_quantize_linear_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_QuantizeLinearAttrs();
    if (!a) return attrs_missing();
    // The output type starts unset, and stays so when the table stores none.
    rt::QuantizeSettings s{a->axis(), std::nullopt};
    if (const auto stored = a->output_dtype()) {
        s.output_dtype = data_type(static_cast<std::uint8_t>(*stored));
        // Tested inside the branch, so an empty result here can only mean an unknown code and is
        // not confused with an absent type.
        if (!s.output_dtype) return unknown_value("output_dtype");
    }
    return make_op(OperatorType::QuantizeLinear, std::move(s));
}

ReadOpResult read_depth_to_space_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_DepthToSpaceAttrs();
    if (!a) return attrs_missing();
    const auto mode = static_cast<std::uint8_t>(a->mode());
    // The two modes, 0 and 1, are cast directly to the runtime enum; code 2 and above are refused.
    if (mode > 1) return unknown_value("mode");
    return make_op(
        OperatorType::DepthToSpace,
        rt::DepthToSpaceSettings{static_cast<rt::DepthToSpaceMode>(mode), a->block_size()});
}

ReadOpResult read_einsum_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_EinsumAttrs();
    if (!a) return attrs_missing();
    std::string equation;
    // A missing equation is passed on as an empty string and not reported here. The explicit size
    // keeps embedded zero bytes.
    if (const auto* e = a->equation()) equation.assign(e->c_str(), e->size());
    return make_op(OperatorType::Einsum, rt::EinsumSettings{std::move(equation)});
}

ReadOpResult read_elu_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_EluAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::Elu, rt::AlphaSettings{a->alpha()});
}

// Shares AlphaSettings with Elu but reads alpha from its own table, so the two tables are not
// interchangeable.
ReadOpResult read_leaky_relu_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_LeakyReluAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::LeakyRelu, rt::AlphaSettings{a->alpha()});
}

ReadOpResult read_hard_sigmoid_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_HardSigmoidAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::HardSigmoid, rt::HardSigmoidSettings{a->alpha(), a->beta()});
}

ReadOpResult read_eye_like_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_EyeLikeAttrs();
    if (!a) return attrs_missing();
    // Without a stored type the setting stays unset, which is valid; a stored code above 3 ends in
    // an error, just as for QuantizeLinear.
    rt::EyeLikeSettings s{std::nullopt, a->k()};
    if (const auto stored = a->dtype()) {
        s.dtype = data_type(static_cast<std::uint8_t>(*stored));
        if (!s.dtype) return unknown_value("dtype");
    }
    return make_op(OperatorType::EyeLike, std::move(s));
}

// Flatten, OneHot, the gather pair and the softmax pair all end in AxisSettings, so the operator
// type alone tells the runtime how to use the axis.
ReadOpResult read_flatten_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_FlattenAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::Flatten, rt::AxisSettings{a->axis()});
}

ReadOpResult read_one_hot_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_OneHotAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::OneHot, rt::AxisSettings{a->axis()});
}

ReadOpResult read_gather_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_gather_family(OperatorType::Gather, node);
}
// GatherElements is stored with the Gather table, while GatherND has a table of its own.
ReadOpResult read_gather_elements_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_gather_family(OperatorType::GatherElements, node);
}

ReadOpResult read_gather_nd_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_GatherNDAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::GatherND, rt::GatherNDSettings{a->batch_dims()});
}

ReadOpResult read_gelu_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_GeluAttrs();
    if (!a) return attrs_missing();
    // Code 0 selects the exact form and 1 the tanh approximation. From 2 on the node is refused,
    // since falling back to another formula would silently change the results.
    if (a->approximate() > 1)
        return std::unexpected(
            ReadOpError{AttrError{"approximate", "unsupported gelu approximation"}});
    return make_op(OperatorType::Gelu,
                   rt::GeluSettings{a->approximate() == 1 ? rt::GeluApproximation::Tanh
                                                          : rt::GeluApproximation::None});
}

ReadOpResult read_gemm_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_GemmAttrs();
    if (!a) return attrs_missing();
    // The four values are matched to GemmSettings by position: both factors first, then both
    // transpose flags. Swapping two neighbours would still compile.
    return make_op(OperatorType::Gemm,
                   rt::GemmSettings{a->alpha(), a->beta(), a->transpose_a(), a->transpose_b()});
}

ReadOpResult read_gru_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_GRUAttrs();
    if (!a) return attrs_missing();
    // An undefined direction does not fail the node; the direction helper turns it into forward.
    return make_op(OperatorType::GRU, rt::GruSettings{direction(a->direction()), a->hidden_size(),
                                                      a->linear_before_reset()});
}

// Treats the direction as GRU does, but has no reset setting to carry over.
ReadOpResult read_lstm_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_LSTMAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::LSTM,
                   rt::LstmSettings{direction(a->direction()), a->hidden_size()});
}

// Loads both branches completely before the operator exists, so the finished If owns two built
// graphs. The then branch is handled first from start to end, so when both are faulty its error is
// the one reported.
ReadOpResult read_if_op(const fb::OperatorNode& node, const SubgraphLoader& loader) {
    const auto* a = node.attrs_as_IfAttrs();
    if (!a) return attrs_missing();
    if (!a->then_branch()) return std::unexpected(ReadOpError{AttrError{"then", "missing branch"}});
    // Goes back into the graph loader, which may meet further If nodes in the branch and call this
    // reader again. Nodes of the branch are charged to the same budget as the main graph.
    auto then_graph = loader.load_subgraph(*a->then_branch());
    // The error is already a ReadOpError wrapping the branch's failure, so it is passed up as it
    // is.
    if (!then_graph) return std::unexpected(std::move(then_graph.error()));
    if (!a->else_branch()) return std::unexpected(ReadOpError{AttrError{"else", "missing branch"}});
    auto else_graph = loader.load_subgraph(*a->else_branch());
    if (!else_graph) return std::unexpected(std::move(else_graph.error()));
    // Moves the graphs, so their nodes are not copied into the settings.
    return make_op(OperatorType::If,
                   rt::IfSettings{std::move(*then_graph), std::move(*else_graph)});
}

ReadOpResult read_layer_normalization_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_LayerNormalizationAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::LayerNormalization,
                   rt::LayerNormalizationSettings{a->axis(), a->epsilon()});
}

ReadOpResult read_softmax_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_softmax_family(OperatorType::Softmax, node);
}
// Reads the Softmax table, so a LogSoftmax node has to carry that one.
ReadOpResult read_log_softmax_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_softmax_family(OperatorType::LogSoftmax, node);
}

ReadOpResult read_mod_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ModAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::Mod, rt::ModSettings{a->fmod()});
}

ReadOpResult read_non_max_suppression_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_NonMaxSuppressionAttrs();
    if (!a) return attrs_missing();
    // Any order other than center-based is treated as corner-based, so an undefined code is
    // accepted.
    return make_op(
        OperatorType::NonMaxSuppression,
        rt::NonMaxSuppressionSettings{a->box_order() == fb::NMSBoxOrder::CenterWidthHeight
                                          ? rt::NmsBoxOrder::CenterWidthHeight
                                          : rt::NmsBoxOrder::TopLeftBottomRight});
}

// Pad reads as constant padding without its table.
ReadOpResult read_pad_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    // These defaults are what a node without a table ends up with.
    rt::PadSettings s;
    if (const auto* a = node.attrs_as_PadAttrs()) {
        const auto mode = static_cast<std::uint8_t>(a->mode());
        // Leniency covers a missing table only: a table that is present with a mode above 1 is
        // refused.
        if (mode > 1) return unknown_value("mode");
        s.mode = static_cast<rt::PadMode>(mode);
    }
    return make_op(OperatorType::Pad, s);
}

// This reader and the six after it differ in the operator type alone; the axes and the keep_dims
// flag are handled in read_reduce.
ReadOpResult read_reduce_l2_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_reduce(OperatorType::ReduceL2, node);
}
ReadOpResult read_reduce_max_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_reduce(OperatorType::ReduceMax, node);
}
ReadOpResult read_reduce_mean_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_reduce(OperatorType::ReduceMean, node);
}
ReadOpResult read_reduce_min_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_reduce(OperatorType::ReduceMin, node);
}
ReadOpResult read_reduce_prod_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_reduce(OperatorType::ReduceProd, node);
}
ReadOpResult read_reduce_sum_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_reduce(OperatorType::ReduceSum, node);
}
ReadOpResult read_reduce_sum_square_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    return read_reduce(OperatorType::ReduceSumSquare, node);
}

ReadOpResult read_reshape_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ReshapeAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::Reshape, rt::ReshapeSettings{a->allow_zero()});
}

// Undefined Resize choices fall back to the defaults instead of being refused.
ReadOpResult read_resize_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ResizeAttrs();
    if (!a) return attrs_missing();
    rt::ResizeSettings s;
    // Whatever is not Linear, including undefined codes, becomes Nearest.
    s.mode = a->mode() == fb::ResizeMode::Linear ? rt::ResizeMode::Linear : rt::ResizeMode::Nearest;
    const auto coord = static_cast<std::uint8_t>(a->coord_mode());
    // Codes 0 to 3 are cast, so both enums must number their members alike; code 4, for example,
    // becomes HalfPixel.
    s.coord_mode =
        coord <= 3 ? static_cast<rt::CoordTransformMode>(coord) : rt::CoordTransformMode::HalfPixel;
    const auto nearest = static_cast<std::uint8_t>(a->nearest_mode());
    // Follows the same pattern: 0 to 3 are kept and anything higher rounds with preference for the
    // floor. It is filled in even for Linear mode.
    s.nearest_mode =
        nearest <= 3 ? static_cast<rt::NearestMode>(nearest) : rt::NearestMode::RoundPreferFloor;
    return make_op(OperatorType::Resize, s);
}

ReadOpResult read_scatter_elements_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ScatterElementsAttrs();
    if (!a) return attrs_missing();
    // Unlike the Resize choices, an unknown reduction is refused, because picking another one
    // would change the values written.
    auto r = reduction(a->reduction());
    if (!r) return unknown_value("reduction");
    return make_op(OperatorType::ScatterElements, rt::ScatterElementsSettings{a->axis(), *r});
}

ReadOpResult read_scatter_nd_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_ScatterNDAttrs();
    if (!a) return attrs_missing();
    auto r = reduction(a->reduction());
    if (!r) return unknown_value("reduction");
    // Carries no axis, in contrast to ScatterElements; the reduction is checked the same way.
    return make_op(OperatorType::ScatterND, rt::ScatterNDSettings{*r});
}

// Shape reads as the whole shape without its table.
ReadOpResult read_shape_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    rt::ShapeSettings s;
    if (const auto* a = node.attrs_as_ShapeAttrs()) {
        // Start and end are independent, so a table may store one and leave the other at its
        // default.
        if (const auto start = a->start()) s.start = *start;
        if (const auto end = a->end()) s.end = *end;
    }
    return make_op(OperatorType::Shape, s);
}

ReadOpResult read_split_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_SplitAttrs();
    if (!a) return attrs_missing();
    // The output count is unset unless stored, so an absent count is distinct from a stored zero.
    rt::SplitSettings s{a->axis(), std::nullopt};
    if (const auto n = a->num_outputs()) s.num_outputs = *n;
    return make_op(OperatorType::Split, s);
}

ReadOpResult read_top_k_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_TopKAttrs();
    if (!a) return attrs_missing();
    // Passed by position: the two flags are both plain truth values, so largest has to stay ahead
    // of sorted.
    return make_op(OperatorType::TopK, rt::TopKSettings{a->axis(), a->largest(), a->sorted()});
}

ReadOpResult read_transpose_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_TransposeAttrs();
    if (!a) return attrs_missing();
    rt::TransposeSettings s;
    // Without a stored permutation the setting keeps its default and the node is still accepted;
    // the entries of a stored one are copied in order.
    if (const auto* perm = a->perm()) s.perm = size_list(*perm);
    return make_op(OperatorType::Transpose, std::move(s));
}

ReadOpResult read_trilu_op(const fb::OperatorNode& node, const SubgraphLoader&) {
    const auto* a = node.attrs_as_TriluAttrs();
    if (!a) return attrs_missing();
    return make_op(OperatorType::Trilu, rt::TriluSettings{a->upper()});
}

}  // namespace veilmark::model
