/*
 * Computes the requested values of an operator graph and returns them as tensors, or an error
 * text. A run binds inputs and constants to slots, schedules the operators the outputs depend on
 * with operands first, folds suitable activations into their producers, and then calls the kernels
 * in that order. Reader counts gathered while scheduling decide when a value may be recycled,
 * taken over or fused, so scheduling must be complete before fusions are planned, and both before
 * the first kernel runs. Branches of an If node run as nested runs that find captured values by
 * name through a chain of scopes.
 */
#include "runtime/executor.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "runtime/operator.h"
#include "runtime/ops/kernel.h"

namespace veilmark::rt {
namespace {

using ops::Activation;
using ops::ActKind;

struct Slot {
    // Points at a caller's tensor, a graph constant, an outer run's value or `owned` below. It is
    // null until the value exists and again once it is freed.
    const Tensor* view = nullptr;  // what readers see
    std::optional<Tensor> owned;   // set when this run produced the value
    std::size_t readers = 0;       // reads still to come; the value is freed at 0
    bool pinned = false;           // a requested output, never freed early
};

// The values an If branch may capture: the running environments from the inside out.
struct Scope {
    const Graph* graph = nullptr;
    // These are the live slots of the enclosing run, so a capture is found only while its view is
    // set.
    const std::vector<Slot>* slots = nullptr;
    const Scope* parent = nullptr;
};

// Names a node in error texts: "conv1" in quotes when it has a name, #12 when it has none or the
// id is unknown.
std::string node_label(const Graph& g, NodeId id) {
    const Node* n = g.node(id);
    std::string label;
    if (n && node_name(*n)) {
        label.append(1, '"').append(*node_name(*n)).append(1, '"');
    } else {
        label.append(1, '#').append(std::to_string(id));
    }
    return label;
}

// Every capture name used by a branch or by the branches nested in it.
void collect_capture_names(const Graph& g, std::vector<std::string>& names) {
    for (NodeId id : g.capture_ids())
        if (const Node* n = g.node(id); n && node_name(*n)) names.push_back(*node_name(*n));
    for (const Node& n : g.nodes())
        if (const auto* op = std::get_if<OperatorNode>(&n); op && op->op)
            if (const auto* s = op->op->settings_as<IfSettings>()) {
                // A nested branch may reach past this one to an outer graph, so its names must be
                // listed too, or the outer run could free a value before the inner branch reads
                // it. A name used twice is listed twice and counts as two reads.
                collect_capture_names(s->then_branch, names);
                collect_capture_names(s->else_branch, names);
            }
}

// Describes the node as an activation that its producer can apply, or gives none, and then the
// node runs as an operator of its own.
std::optional<Activation> activation_of(const Operator& op, const OperatorNode& node,
                                        const std::vector<Slot>& slots, const Graph& g) {
    switch (op.type()) {
        case OperatorType::Relu:
            return Activation{ActKind::Relu};
        case OperatorType::Sigmoid:
            return Activation{ActKind::Sigmoid};
        case OperatorType::Tanh:
            return Activation{ActKind::Tanh};
        case OperatorType::HardSwish:
            return Activation{ActKind::HardSwish};
        case OperatorType::LeakyRelu:
            if (const auto* s = op.settings_as<AlphaSettings>())
                return Activation{ActKind::LeakyRelu, s->alpha};
            return std::nullopt;
        case OperatorType::HardSigmoid:
            if (const auto* s = op.settings_as<HardSigmoidSettings>())
                return Activation{ActKind::HardSigmoid, s->alpha, s->beta};
            return std::nullopt;
        case OperatorType::Clip: {
            // Only bounds that are constants of the graph can be known before the producer runs.
            Activation a{ActKind::Clip, -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::infinity()};
            // Input 1 is the lower bound and input 2 the upper: constants 0 and 6 give alpha 0 and
            // beta 6, while an omitted bound keeps its infinity. A bound that is computed, not
            // float or not a single element rules the fusion out.
            for (std::size_t i = 1; i < node.inputs.size() && i <= 2; ++i) {
                if (!node.inputs[i]) continue;
                const Node* n = g.node(*node.inputs[i]);
                const auto* c = n ? std::get_if<ConstantNode>(n) : nullptr;
                if (!c || c->value.dtype() != DType::Float || c->value.size() != 1)
                    return std::nullopt;
                (i == 1 ? a.alpha : a.beta) = c->value.data<float>()[0];
            }
            (void)slots;
            return a;
        }
        default:
            return std::nullopt;
    }
}

// Producers that are handed the following activation in ctx.fused. The activation node itself is
// then skipped, so a type may be listed here only if its kernel applies ctx.fused.
bool can_fuse_into(OperatorType t) {
    return t == OperatorType::Conv || t == OperatorType::ConvTranspose ||
           t == OperatorType::MatMul || t == OperatorType::Gemm ||
           t == OperatorType::BatchNormalization;
}

// Operators that run_operator may offer their operand's own tensor, as ctx.reusable_input.
bool view_like(OperatorType t) {
    return t == OperatorType::Reshape || t == OperatorType::Flatten || t == OperatorType::Squeeze ||
           t == OperatorType::Unsqueeze || t == OperatorType::Identity;
}

// One evaluation of one graph. Reader counts, schedule and fusions are never reset, so an object
// serves a single call of execute, which both static entry points see to.
class Run {
  public:
    static std::expected<std::vector<Tensor>, std::string> go(
        const Graph& g, std::span<const std::pair<NodeId, const Tensor*>> inputs,
        std::span<const NodeId> outputs, ThreadPool& pool, const Scope* parent) {
        Run run(g, pool, parent);
        return run.execute(inputs, outputs);
    }

    // Unlike go, this moves the inputs into the slots, so they can be recycled or taken over after
    // their last read. If a later input is rejected, the earlier ones have already left the
    // caller's span.
    static std::expected<std::vector<Tensor>, std::string> go_consuming(
        const Graph& g, std::span<std::pair<NodeId, Tensor>> inputs,
        std::span<const NodeId> outputs, ThreadPool& pool) {
        Run run(g, pool, nullptr);
        for (auto& [id, t] : inputs) {
            // The check comes first because it also proves that the id is a valid index into
            // slots_.
            if (auto ok = run.bind_input(id, t); !ok) return std::unexpected(ok.error());
            Slot& s = run.slots_[id];
            s.owned = std::move(t);
            s.view = &*s.owned;
        }
        return run.execute({}, outputs);
    }

    Run(const Graph& g, ThreadPool& pool, const Scope* parent)
        : g_(g), pool_(pool), parent_(parent) {
        // Ids start at 1, so a graph of 4 nodes gets 5 slots and index 0 stays unused. The vector
        // must not be resized later: views point at tensors held inside its elements.
        slots_.resize(g.node_count() + 1);
    }

    std::expected<std::vector<Tensor>, std::string> execute(
        std::span<const std::pair<NodeId, const Tensor*>> inputs, std::span<const NodeId> outputs) {
        for (const auto& [id, t] : inputs) {
            if (auto ok = bind_input(id, *t); !ok) return std::unexpected(ok.error());
            slots_[id].view = t;
        }
        for (NodeId id = 1; id <= g_.node_count(); ++id)
            if (const auto* c = std::get_if<ConstantNode>(g_.node(id))) slots_[id].view = &c->value;

        // Producers of every result id.
        producer_.assign(g_.node_count() + 1, 0);
        // 0 means that no operator makes the value. If several operators list the same result id,
        // the first one is its producer.
        for (NodeId id = 1; id <= g_.node_count(); ++id)
            if (const auto* op = std::get_if<OperatorNode>(g_.node(id)))
                for (const auto& out : op->outputs)
                    if (out && *out >= 1 && *out <= g_.node_count() && producer_[*out] == 0)
                        producer_[*out] = id;

        for (NodeId id : outputs) {
            if (id == 0 || id > g_.node_count())
                return std::unexpected("output id " + std::to_string(id) + " names no node");
            // Each call adds to the same schedule, so an operator needed by two outputs is run
            // once.
            if (auto ok = require(id); !ok) return std::unexpected(ok.error());
            slots_[id].pinned = true;
        }
        plan_fusions(outputs);

        for (NodeId op_id : order_) {
            if (fused_away_.contains(op_id)) continue;
            if (auto ok = run_operator(op_id); !ok) return std::unexpected(ok.error());
        }

        std::vector<Tensor> result;
        result.reserve(outputs.size());
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            Slot& s = slots_[outputs[i]];
            if (!s.view)
                return std::unexpected("output " + node_label(g_, outputs[i]) +
                                       " was not computed");
            // An output may be requested more than once. For outputs {5, 5} the first entry gets a
            // clone and the second the tensor itself; moving it out at the first would leave
            // nothing for the second. Values the run does not own, such as inputs and constants,
            // are cloned as well.
            const bool last_use = std::find(outputs.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            outputs.end(), outputs[i]) == outputs.end();
            if (s.owned && last_use) {
                result.push_back(std::move(*s.owned));
                s.owned.reset();
                s.view = nullptr;
            } else {
                result.push_back(s.view->clone());
            }
        }
        return result;
    }

  private:
    std::expected<void, std::string> bind_input(NodeId id, const Tensor& t) {
        if (id == 0 || id > g_.node_count())
            return std::unexpected("input id " + std::to_string(id) + " names no node");
        return check_input(id, t);
    }

    // A rank mismatch fails at once, and the loop then never indexes the shape. Symbolic
    // dimensions and a fixed size of 0 accept any size: declared [batch, 3, 0] takes [5, 3, 7] but
    // not [5, 4, 7]. An input without a declared shape passes unchecked.
    std::expected<void, std::string> check_input(NodeId id, const Tensor& t) {
        const auto declared = g_.declared_shape(id);
        if (!declared) return {};
        bool ok = declared->size() == t.rank();
        for (std::size_t i = 0; ok && i < declared->size(); ++i) {
            const Dimension& d = (*declared)[i];
            ok = !d.is_fixed() || d.size() == 0 || d.size() == t.shape()[i];
        }
        if (!ok) {
            std::string want = "[";
            for (std::size_t i = 0; i < declared->size(); ++i) {
                if (i) want += ", ";
                want += (*declared)[i].is_fixed() ? std::to_string((*declared)[i].size())
                                                  : std::string((*declared)[i].name());
            }
            return std::unexpected("input " + node_label(g_, id) + " has shape " +
                                   ops::shape_text(t.shape()) + " but the model expects " + want +
                                   "]");
        }
        return {};
    }

    // Schedules what `root` needs, depth first, so every operator comes after its operands. The
    // walk keeps its own stack: a file may chain a million nodes.
    std::expected<void, std::string> require(NodeId root) {
        struct Frame {
            NodeId op;
            std::vector<NodeId> deps;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        auto enter = [&](NodeId id) -> std::expected<void, std::string> {
            // A value that is already there needs no producer, so binding an intermediate value as
            // an input cuts off the operators that lead only to it.
            if (slots_[id].view) return {};
            if (std::holds_alternative<OperatorNode>(*g_.node(id)))
                return std::unexpected("node " + node_label(g_, id) +
                                       " is an operator, not a value");
            if (!producer_[id]) {
                // A value without a view or a producer can still come from an enclosing graph. The
                // view is borrowed, so this run never frees it.
                if (const Tensor* t = captured(id)) {
                    slots_[id].view = t;
                    return {};
                }
                return std::unexpected("missing input " + node_label(g_, id));
            }
            const NodeId op_id = producer_[id];
            if (scheduled_.contains(op_id)) return {};
            // An operator is in visiting_ while its frame is on the stack. Meeting it again there
            // means that it depends on its own result; one that is finished was caught by the
            // scheduled_ test above.
            if (!visiting_.insert(op_id).second)
                return std::unexpected("the graph has a cycle through " + node_label(g_, op_id));
            const auto& op = std::get<OperatorNode>(*g_.node(op_id));
            Frame f{op_id, {}, 0};
            for (const auto& in : op.inputs) {
                if (!in) continue;
                if (*in == 0 || *in > g_.node_count())
                    return std::unexpected("operand id " + std::to_string(*in) + " names no node");
                f.deps.push_back(*in);
            }
            // Captured values are operands in all but name: they must be computed before the If
            // node runs and stay alive until its branch is done.
            for (NodeId dep : implicit_inputs(op)) f.deps.push_back(dep);
            stack.push_back(std::move(f));
            return {};
        };
        if (auto ok = enter(root); !ok) return ok;
        while (!stack.empty()) {
            if (stack.back().next < stack.back().deps.size()) {
                // The id is copied and the index advanced before enter, which may push a frame and
                // so move the stack's elements.
                const NodeId dep = stack.back().deps[stack.back().next++];
                // Counted per use, even when the value is already scheduled: a node that
                // multiplies value 5 by itself adds two readers, and run_operator releases it
                // twice.
                ++slots_[dep].readers;
                if (auto ok = enter(dep); !ok) return ok;
                continue;
            }
            const NodeId op_id = stack.back().op;
            stack.pop_back();
            visiting_.erase(op_id);
            scheduled_.insert(op_id);
            order_.push_back(op_id);
        }
        return {};
    }

    // Values of this graph that an If node's branches capture by name.
    std::vector<NodeId> implicit_inputs(const OperatorNode& op) {
        std::vector<NodeId> deps;
        if (!op.op) return deps;
        const auto* s = op.op->settings_as<IfSettings>();
        if (!s) return deps;
        std::vector<std::string> names;
        collect_capture_names(s->then_branch, names);
        collect_capture_names(s->else_branch, names);
        // Names that this graph does not know belong to an outer graph or to a branch, and are
        // passed over. run_operator calls this again to release the values, so both calls must
        // give the same list.
        for (const std::string& name : names)
            if (auto id = g_.find_node(name);
                id && !std::holds_alternative<OperatorNode>(*g_.node(*id)))
                deps.push_back(*id);
        return deps;
    }

    const Tensor* captured(NodeId id) const {
        const Node* n = g_.node(id);
        if (!n || !node_name(*n)) return nullptr;
        const auto& caps = g_.capture_ids();
        if (std::find(caps.begin(), caps.end(), id) == caps.end()) return nullptr;
        // The innermost graph that has the name and a value for it wins; one that has the name but
        // no value yet is passed over in favour of the next scope out.
        for (const Scope* s = parent_; s; s = s->parent)
            if (auto found = s->graph->find_node(*node_name(*n)); found && (*s->slots)[*found].view)
                return (*s->slots)[*found].view;
        return nullptr;
    }

    // Folds an activation into the operator before it. With Conv giving value 7 and Relu turning 7
    // into 8, Conv is told to apply Relu and store its result as 8, and Relu is skipped. Value 7
    // then never exists, so nothing else may want it.
    void plan_fusions(std::span<const NodeId> outputs) {
        for (NodeId op_id : order_) {
            const auto& act_node = std::get<OperatorNode>(*g_.node(op_id));
            if (!act_node.op || act_node.inputs.empty() || !act_node.inputs[0] ||
                act_node.outputs.empty() || !act_node.outputs[0])
                continue;
            const NodeId mid = *act_node.inputs[0];
            const NodeId prod = producer_[mid];
            // The activation must be the sole reader, and captures by If branches count as readers
            // too. A view already set means that the value was supplied from outside and its
            // producer's result is not what the activation reads.
            if (!prod || !scheduled_.contains(prod) || slots_[mid].readers != 1 || slots_[mid].view)
                continue;
            if (std::find(outputs.begin(), outputs.end(), mid) != outputs.end()) continue;
            const auto& prod_node = std::get<OperatorNode>(*g_.node(prod));
            // A producer carries at most one activation; a second one would overwrite the first.
            if (!prod_node.op || !can_fuse_into(prod_node.op->type()) || fused_into_.contains(prod))
                continue;
            if (prod_node.outputs.empty() || prod_node.outputs[0] != mid) continue;
            auto act = activation_of(*act_node.op, act_node, slots_, g_);
            if (!act) continue;
            fused_into_[prod] = {*act, *act_node.outputs[0]};
            fused_away_.insert(op_id);
            // The activation's other operands (Clip bounds) are constants and need no release.
        }
    }

    // Ends one read of a value. At the last one a tensor this run owns goes back to the pool,
    // while pinned outputs and borrowed views stay in place.
    void release(NodeId id) {
        Slot& s = slots_[id];
        if (s.readers > 0 && --s.readers == 0 && !s.pinned && s.owned) {
            pool_.recycle(std::move(*s.owned));
            s.owned.reset();
            s.view = nullptr;
        }
    }

    std::expected<void, std::string> run_operator(NodeId op_id) {
        const auto& node = std::get<OperatorNode>(*g_.node(op_id));
        auto fail = [&](const std::string& text) {
            return std::unexpected("in node " + node_label(g_, op_id) + " (" +
                                   std::string(node.op ? node.op->name() : "?") + "): " + text);
        };
        if (!node.op) return fail("operator is missing");
        const ops::KernelFn kernel = ops::find_kernel(node.op->type());
        if (!kernel)
            return std::unexpected("operator " + std::string(node.op->name()) +
                                   " is not supported by the runtime");
        std::vector<const Tensor*> in;
        in.reserve(node.inputs.size());
        // An omitted optional operand is passed as null, so that the positions of the others stay
        // as the operator defines them.
        for (const auto& id : node.inputs) in.push_back(id ? slots_[*id].view : nullptr);

        ops::KernelContext ctx;
        ctx.pool = &pool_;
        ctx.output_count = node.outputs.size();
        std::vector<NodeId> out_ids;
        for (const auto& o : node.outputs) out_ids.push_back(o.value_or(0));
        if (auto it = fused_into_.find(op_id); it != fused_into_.end()) {
            ctx.fused = it->second.act;
            // The first result now goes straight to the slot of the activation's output.
            out_ids[0] = it->second.result;
        }
        Scope scope{&g_, &slots_, parent_};
        // A branch gets no bound inputs; what it needs from outside it finds through the scope,
        // which lives on this stack frame and is valid only during the kernel call.
        ctx.run_subgraph = [&](const Graph& branch) -> ops::KernelResult {
            return go(branch, {}, branch.output_ids(), pool_, &scope);
        };

        // A reshaping node that is the last reader of its operand takes the tensor over.
        if (view_like(node.op->type()) && !node.inputs.empty() && node.inputs[0]) {
            // The tensor can be given away only if this run owns it, no output requests it and
            // this node is its one remaining reader. Tensors lent by the caller, constants and
            // captures have no `owned` and are never offered.
            Slot& s = slots_[*node.inputs[0]];
            if (s.owned && !s.pinned && s.readers == 1 &&
                std::count(node.inputs.begin(), node.inputs.end(), node.inputs[0]) == 1)
                ctx.reusable_input = &*s.owned;
        }
        // The lambda ends the reuse scope as soon as the kernel returns, before any operand is
        // released.
        ops::KernelResult result = [&] {
            ops::TensorReuseScope reuse(&pool_);
            return kernel(*node.op, in, ctx);
        }();
        if (!result) return fail(result.error());
        // Operands are released only after the kernel has read them, once per use, to match the
        // counts made in require.
        for (const auto& id : node.inputs)
            if (id) release(*id);
        for (NodeId dep : implicit_inputs(node)) release(dep);
        if (result->size() < out_ids.size() && node.op->type() != OperatorType::If) {
            // Unused trailing results may be absent; a requested one must exist.
            for (std::size_t i = result->size(); i < out_ids.size(); ++i)
                if (out_ids[i] && (slots_[out_ids[i]].readers || slots_[out_ids[i]].pinned))
                    return fail("result " + std::to_string(i) + " is not produced");
        }
        for (std::size_t i = 0; i < out_ids.size() && i < result->size(); ++i) {
            const NodeId id = out_ids[i];
            if (!id || id > g_.node_count()) continue;
            Slot& s = slots_[id];
            // A result that nobody reads or requests is dropped here and never takes up a slot.
            if (!s.readers && !s.pinned) continue;
            s.owned = std::move((*result)[i]);
            s.view = &*s.owned;
        }
        // An If node must deliver all its results, even unread ones, so it is left out of the
        // check above and reported here.
        if (node.op->type() == OperatorType::If && result->size() < out_ids.size())
            return fail("branch gives " + std::to_string(result->size()) + " results for " +
                        std::to_string(out_ids.size()));
        return {};
    }

    const Graph& g_;
    ThreadPool& pool_;
    const Scope* parent_;
    std::vector<Slot> slots_;
    std::vector<NodeId> producer_;
    std::vector<NodeId> order_;
    std::unordered_set<NodeId> visiting_, scheduled_;
    struct Fusion {
        Activation act;
        NodeId result;
    };
    std::unordered_map<NodeId, Fusion> fused_into_;
    std::unordered_set<NodeId> fused_away_;
};

}  // namespace

// The inputs are only borrowed: they stay unchanged and must outlive the call, and an input
// requested as an output comes back as a clone.
std::expected<std::vector<Tensor>, std::string> run_graph(
    const Graph& graph, std::span<const std::pair<NodeId, Tensor>> inputs,
    std::span<const NodeId> outputs, ThreadPool& pool) {
    std::vector<std::pair<NodeId, const Tensor*>> bound;
    bound.reserve(inputs.size());
    for (const auto& [id, t] : inputs) bound.emplace_back(id, &t);
    return Run::go(graph, bound, outputs, pool, nullptr);
}

// For callers that no longer need their inputs: the tensors are moved from, and their memory can
// be reused while the graph is still running.
std::expected<std::vector<Tensor>, std::string> run_graph_consuming(
    const Graph& graph, std::span<std::pair<NodeId, Tensor>> inputs,
    std::span<const NodeId> outputs, ThreadPool& pool) {
    return Run::go_consuming(graph, inputs, outputs, pool);
}

}  // namespace veilmark::rt
