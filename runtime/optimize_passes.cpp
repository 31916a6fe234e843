/*
 * Rewrites a loaded graph in place so that a run has less to compute: operators on constants are
 * evaluated, normalisation is merged into convolution weights, and pooling is merged into the
 * convolution before it. Ids tie the passes together: a merged convolution writes straight to the
 * result id of the operator it absorbs, so readers of that id need no change, and the absorbed
 * node becomes an empty value. Both merging passes use read counts and a producer table to prove
 * that nothing else needs the value between the operators.
 */
#include "runtime/optimize_passes.h"

#include <cmath>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "runtime/operator.h"
#include "runtime/ops/kernel.h"

namespace veilmark::rt {
namespace {

// Folding never materialises a constant larger than this many elements.
constexpr std::size_t kMaxFoldedElements = std::size_t{1} << 22;

// An operator node is replaced by an unnamed value node nobody reads: ids stay stable.
void erase_operator(Graph& g, NodeId id) {
    *g.mutable_node(id) = ValueNode{};
}

// The pointer leads into the node itself, so it must not be used after that node is replaced or
// the nodes move. An absent operand and a node that is not a constant both give null.
const Tensor* constant_of(const Graph& g, std::optional<NodeId> id) {
    if (!id) return nullptr;
    const Node* n = g.node(*id);
    const auto* c = n ? std::get_if<ConstantNode>(n) : nullptr;
    return c ? &c->value : nullptr;
}

// Nested If branches are searched too, since an inner branch can capture a value of this graph. A
// name that belongs to a graph in between may match here as well; that only adds a read, which can
// prevent a merge but not permit a wrong one.
void collect_capture_names(const Graph& g, std::unordered_set<std::string>& names) {
    for (NodeId id : g.capture_ids())
        if (const Node* n = g.node(id); n && node_name(*n)) names.insert(*node_name(*n));
    for (const Node& n : g.nodes())
        if (const auto* op = std::get_if<OperatorNode>(&n); op && op->op)
            if (const auto* s = op->op->settings_as<IfSettings>()) {
                collect_capture_names(s->then_branch, names);
                collect_capture_names(s->else_branch, names);
            }
}

// Reads of every node: operands of operators, graph outputs, and values a branch captures by name.
std::vector<std::size_t> reader_counts(const Graph& g) {
    // Ids start at 1, so slot 0 stays unused.
    std::vector<std::size_t> readers(g.node_count() + 1, 0);
    auto bump = [&](NodeId id) {
        if (id >= 1 && id <= g.node_count()) ++readers[id];
    };
    for (const Node& n : g.nodes())
        if (const auto* op = std::get_if<OperatorNode>(&n))
            for (const auto& in : op->inputs)
                if (in) bump(*in);
    // A convolution result that is both a graph output and an operand has two reads, which keeps
    // it from being merged away.
    for (NodeId id : g.output_ids()) bump(id);
    std::unordered_set<std::string> captured;
    collect_capture_names(g, captured);
    // Several branches capturing one name add a single read. That is enough: the operand read of
    // the operator to be merged is already one, and the merging passes demand exactly one.
    for (const std::string& name : captured)
        if (auto id = g.find_node(name)) bump(*id);
    return readers;
}

}  // namespace

std::expected<void, std::string> fold_constants(Graph& g) {
    std::unordered_set<NodeId> inputs(g.input_ids().begin(), g.input_ids().end());
    // An operator may have a lower id than the one computing its operand and then folds only on
    // the next sweep. The loop ends because each change erases an operator.
    for (bool changed = true; changed;) {
        changed = false;
        for (NodeId id = 1; id <= g.node_count(); ++id) {
            const auto* op = std::get_if<OperatorNode>(g.node(id));
            // The result of an If can depend on values its branches capture by name, which the
            // operand check below would not see.
            if (!op || !op->op || op->op->type() == OperatorType::If) continue;
            const ops::KernelFn kernel = ops::find_kernel(op->op->type());
            if (!kernel) continue;
            std::vector<const Tensor*> in;
            bool all_constant = true;
            for (const auto& i : op->inputs) {
                // An omitted optional operand is passed as null and does not prevent folding; a
                // null for an operand that is present does.
                in.push_back(i ? constant_of(g, i) : nullptr);
                if (i && !in.back()) all_constant = false;
            }
            if (!all_constant) continue;
            bool foldable = !op->outputs.empty();
            for (const auto& o : op->outputs) {
                const Node* n = o ? g.node(*o) : nullptr;
                // A graph input must not be overwritten, as its value is supplied from outside.
                if (o && (!n || !std::holds_alternative<ValueNode>(*n) || inputs.contains(*o)))
                    foldable = false;
            }
            if (!foldable) continue;
            ops::KernelContext ctx;
            ctx.output_count = op->outputs.size();
            // The limit is 4194304 * 4 = 16777216 bytes. The lambda confines its lifetime to the
            // kernel call, so it is gone before the results are stored.
            ops::KernelResult result = [&] {
                ops::AllocationLimit limit(kMaxFoldedElements * sizeof(float));
                return kernel(*op->op, in, ctx);
            }();
            // A failure here is left for the run to report with its full context.
            if (!result || result->size() < op->outputs.size()) continue;
            // The byte limit alone would let elements narrower than a float exceed the element
            // cap, so the count is checked too.
            bool small = true;
            for (const Tensor& t : *result) small = small && t.size() <= kMaxFoldedElements;
            if (!small) continue;
            const std::vector<std::optional<NodeId>> outs = op->outputs;
            for (std::size_t k = 0; k < outs.size(); ++k) {
                if (!outs[k]) continue;
                // The value node becomes a constant under the same id and name, so operands, graph
                // outputs and captures by name still refer to it.
                auto name = std::get<ValueNode>(*g.node(*outs[k])).name;
                *g.mutable_node(*outs[k]) = ConstantNode{std::move(name), std::move((*result)[k])};
            }
            erase_operator(g, id);
            changed = true;
        }
    }
    return {};
}

// Per channel, scale * (x - mean) / sqrt(var + eps) + beta equals k * x + shift, and a convolution
// can absorb both terms. With scale 6, var 4, eps 0, mean 2 and beta 1, k is 3 and shift is 1 - 2
// * 3 = -5; an old bias of 0.5 becomes 0.5 * 3 - 5 = -3.5.
void fold_batch_norm_into_conv(Graph& g) {
    const std::vector<std::size_t> readers = reader_counts(g);
    std::vector<NodeId> producer(g.node_count() + 1, 0);
    for (NodeId id = 1; id <= g.node_count(); ++id)
        if (const auto* op = std::get_if<OperatorNode>(g.node(id)))
            for (const auto& o : op->outputs)
                if (o && *o <= g.node_count()) producer[*o] = id;

    for (NodeId bn_id = 1; bn_id <= g.node_count(); ++bn_id) {
        const auto* bn = std::get_if<OperatorNode>(g.node(bn_id));
        if (!bn || !bn->op || bn->op->type() != OperatorType::BatchNormalization) continue;
        if (bn->inputs.size() < 5 || !bn->inputs[0] || bn->outputs.empty() || !bn->outputs[0])
            continue;
        // The merged Conv yields only the first result, so a further result that is read rules the
        // merge out.
        bool extra_read = false;
        for (std::size_t k = 1; k < bn->outputs.size(); ++k)
            extra_read = extra_read || (bn->outputs[k] && *bn->outputs[k] <= g.node_count() &&
                                        readers[*bn->outputs[k]] > 0);
        if (extra_read) continue;
        const NodeId mid = *bn->inputs[0];
        if (mid > g.node_count() || readers[mid] != 1 || !producer[mid]) continue;
        const NodeId conv_id = producer[mid];
        const auto* conv = std::get_if<OperatorNode>(g.node(conv_id));
        // Only a plain Conv: a scale moved in front of a pooled one would pass through its max.
        if (!conv || !conv->op || conv->op->type() != OperatorType::Conv ||
            !conv->op->settings_as<ConvSettings>() || conv->outputs.size() != 1)
            continue;
        if (conv->inputs.size() < 2) continue;
        const Tensor* w = constant_of(g, conv->inputs[1]);
        const Tensor* b = conv->inputs.size() > 2 ? constant_of(g, conv->inputs[2]) : nullptr;
        // A bias that exists but is computed at run time cannot be rescaled here; an omitted one
        // counts as zero.
        if (conv->inputs.size() > 2 && conv->inputs[2] && !b) continue;
        const Tensor* scale = constant_of(g, bn->inputs[1]);
        const Tensor* beta = constant_of(g, bn->inputs[2]);
        const Tensor* mean = constant_of(g, bn->inputs[3]);
        const Tensor* var = constant_of(g, bn->inputs[4]);
        if (!w || !scale || !beta || !mean || !var || w->dtype() != DType::Float || w->rank() < 1)
            continue;
        // The first weight axis is the output channel, so each statistic needs exactly one value
        // per entry of it.
        const std::size_t oc = w->shape()[0];
        bool ok = true;
        for (const Tensor* t : {scale, beta, mean, var})
            ok = ok && t->dtype() == DType::Float && t->size() == oc;
        if (b) ok = ok && b->dtype() == DType::Float && b->size() == oc;
        if (!ok || oc == 0) continue;
        const auto* s = bn->op->settings_as<NormalizationSettings>();
        const float eps = s ? s->epsilon : 0.0f;

        // The same per-channel factor and offset the BatchNormalization kernel applies.
        const std::size_t per = w->size() / oc;
        std::vector<float> nw(w->size()), nb(oc);
        for (std::size_t c = 0; c < oc; ++c) {
            const float k = scale->data<float>()[c] / std::sqrt(var->data<float>()[c] + eps);
            const float shift = beta->data<float>()[c] - mean->data<float>()[c] * k;
            for (std::size_t i = 0; i < per; ++i)
                nw[c * per + i] = w->data<float>()[c * per + i] * k;
            nb[c] = (b ? b->data<float>()[c] : 0.0f) * k + shift;
        }
        // Adding nodes may move the node storage: keep what is needed of the old nodes first.
        const std::optional<NodeId> result = bn->outputs[0];
        // New constants are made instead of editing the old weights, which other operators may
        // share. Both tensors must exist before the graph is touched, so a failure leaves the pair
        // as it was.
        auto wt = Tensor::from_values<float>(w->shape(), std::span<const float>(nw));
        auto bt = Tensor::from_values<float>({oc}, std::span<const float>(nb));
        if (!wt || !bt) continue;
        const NodeId w_id = g.add_constant(std::nullopt, std::move(*wt));
        const NodeId b_id = g.add_constant(std::nullopt, std::move(*bt));
        auto* conv_mut = std::get_if<OperatorNode>(g.mutable_node(conv_id));
        // A Conv without a bias has only two operands; this makes room for the third.
        conv_mut->inputs.resize(3);
        conv_mut->inputs[1] = w_id;
        conv_mut->inputs[2] = b_id;
        conv_mut->outputs[0] = result;
        erase_operator(g, bn_id);
        // Recording the Conv as producer lets a further BatchNormalization with a higher id,
        // reading this result, be merged into the same Conv.
        producer.resize(g.node_count() + 1, 0);
        if (*result <= g.node_count()) producer[*result] = conv_id;
    }
}

void fuse_conv_max_pool(Graph& g) {
    const std::vector<std::size_t> readers = reader_counts(g);
    std::vector<NodeId> producer(g.node_count() + 1, 0);
    for (NodeId id = 1; id <= g.node_count(); ++id)
        if (const auto* op = std::get_if<OperatorNode>(g.node(id)))
            for (const auto& o : op->outputs)
                if (o && *o <= g.node_count()) producer[*o] = id;
    // The operator whose one result is `value`, when nothing else reads that value; else 0.
    auto sole_producer = [&](std::optional<NodeId> value) -> NodeId {
        // The single read allowed is that of the operator asking, so its operand can disappear
        // with it.
        if (!value || *value > g.node_count() || readers[*value] != 1) return 0;
        const NodeId id = producer[*value];
        const auto* op = id ? std::get_if<OperatorNode>(g.node(id)) : nullptr;
        // The last comparison also rejects stale table entries: after a fusion the Conv writes
        // another id, though its old result still points to it in the table.
        if (!op || !op->op || op->outputs.size() != 1 || op->outputs[0] != value) return 0;
        return id;
    };

    for (NodeId pool_id = 1; pool_id <= g.node_count(); ++pool_id) {
        const auto* mp = std::get_if<OperatorNode>(g.node(pool_id));
        if (!mp || !mp->op || mp->op->type() != OperatorType::MaxPool || mp->inputs.empty() ||
            mp->outputs.empty() || !mp->outputs[0])
            continue;
        const auto* pool = mp->op->settings_as<MaxPoolSettings>();
        // Any declared second result rules out fusion, even one that nobody reads, because the
        // fused operator has just one.
        bool extra_result = false;
        for (std::size_t k = 1; k < mp->outputs.size(); ++k)
            extra_result = extra_result || mp->outputs[k].has_value();
        if (!pool || extra_result) continue;
        // At first conv_id is whatever operator feeds the pool. If that is an activation, it moves
        // to act_id and the search goes one step further back; otherwise act keeps its default.
        NodeId conv_id = sole_producer(mp->inputs[0]), act_id = 0;
        ops::Activation act;
        if (const auto* between = conv_id ? std::get_if<OperatorNode>(g.node(conv_id)) : nullptr;
            between && between->op->type() != OperatorType::Conv) {
            const auto a = ops::activation_of(*between->op);
            if (!a || between->inputs.size() != 1) continue;
            act = *a;
            act_id = conv_id;
            conv_id = sole_producer(between->inputs[0]);
        }
        const auto* conv = conv_id ? std::get_if<OperatorNode>(g.node(conv_id)) : nullptr;
        if (!conv || conv->op->type() != OperatorType::Conv) continue;
        const auto* cs = conv->op->settings_as<ConvSettings>();
        if (!cs) continue;
        // The settings are copied into a new operator before the old one is released, since cs and
        // pool point into the operators being replaced.
        auto fused = std::make_shared<const Operator>(OperatorType::Conv,
                                                      ConvMaxPoolSettings{*cs, act, *pool});
        const std::optional<NodeId> result = mp->outputs[0];
        auto* conv_mut = std::get_if<OperatorNode>(g.mutable_node(conv_id));
        conv_mut->op = std::move(fused);
        conv_mut->outputs[0] = result;
        if (act_id) erase_operator(g, act_id);
        erase_operator(g, pool_id);
        if (*result <= g.node_count()) producer[*result] = conv_id;
    }
}

// The order matters. Folding can turn computed weights into the constants the second pass needs,
// and that pass accepts only a plain Conv, so it must run before pooling is fused. Conv,
// BatchNormalization, Relu, MaxPool first loses the BatchNormalization and then becomes one Conv.
std::expected<void, std::string> run_optimize_passes(Graph& graph) {
    if (auto ok = fold_constants(graph); !ok) return ok;
    fold_batch_norm_into_conv(graph);
    fuse_conv_max_pool(graph);
    return {};
}

}  // namespace veilmark::rt
