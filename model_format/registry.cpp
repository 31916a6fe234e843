/*
 * Builds the registry from two compile-time tables, one for types whose attributes are ignored and
 * one for types with a dedicated reader. build_op_registry passes both through insert, which
 * stores the function pointer under the type's code and keeps the count of occupied slots. The
 * result is returned by value, so callers share no global state.
 */
#include "model_format/registry.h"

#include "model_format/op_readers.h"

namespace veilmark::model {
namespace {

using rt::OperatorType;

// OperatorReader is a bare function pointer with no room for captured state, so the type is baked
// in as a template argument and each plain type gets its own function address.
template <OperatorType T>
ReadOpResult read_plain(const fb::OperatorNode&, const SubgraphLoader&) {
    return read_op_without_attrs(T);
}

struct Entry {
    OperatorType type;
    OperatorReader reader;
};

#define VM_PLAIN(Type)                                      \
    Entry {                                                 \
        OperatorType::Type, &read_plain<OperatorType::Type> \
    }
// Types without attributes ignore whatever attribute table a node carries.
constexpr Entry kPlainReaders[] = {
    VM_PLAIN(Abs),         VM_PLAIN(Acos),
    VM_PLAIN(Add),         VM_PLAIN(And),
    VM_PLAIN(Asin),        VM_PLAIN(Atan),
    VM_PLAIN(Ceil),        VM_PLAIN(Clip),
    VM_PLAIN(Cos),         VM_PLAIN(CumSum),
    VM_PLAIN(Div),         VM_PLAIN(DynamicQuantizeLinear),
    VM_PLAIN(Equal),       VM_PLAIN(Erf),
    VM_PLAIN(Exp),         VM_PLAIN(Expand),
    VM_PLAIN(Floor),       VM_PLAIN(GlobalAveragePool),
    VM_PLAIN(Greater),     VM_PLAIN(GreaterOrEqual),
    VM_PLAIN(HardSwish),   VM_PLAIN(Identity),
    VM_PLAIN(IsNaN),       VM_PLAIN(Less),
    VM_PLAIN(LessOrEqual), VM_PLAIN(Log),
    VM_PLAIN(MatMul),      VM_PLAIN(MatMulInteger),
    VM_PLAIN(Max),         VM_PLAIN(Mean),
    VM_PLAIN(Min),         VM_PLAIN(Mul),
    VM_PLAIN(Neg),         VM_PLAIN(NonZero),
    VM_PLAIN(Not),         VM_PLAIN(Or),
    VM_PLAIN(Pow),         VM_PLAIN(Range),
    VM_PLAIN(Reciprocal),  VM_PLAIN(Relu),
    VM_PLAIN(Round),       VM_PLAIN(Sigmoid),
    VM_PLAIN(Sign),        VM_PLAIN(Sin),
    VM_PLAIN(Size),        VM_PLAIN(Slice),
    VM_PLAIN(Softplus),    VM_PLAIN(Sqrt),
    VM_PLAIN(Squeeze),     VM_PLAIN(Sub),
    VM_PLAIN(Sum),         VM_PLAIN(Tan),
    VM_PLAIN(Tanh),        VM_PLAIN(Tile),
    VM_PLAIN(Unsqueeze),   VM_PLAIN(Where),
    VM_PLAIN(Xor),
};
#undef VM_PLAIN
// Must be changed together with the table, so an entry dropped or added by accident stops the
// build.
static_assert(std::size(kPlainReaders) == 57);

// The trailing comma belongs to the macro because the list has no separators; the comma left after
// the last entry is legal in an initializer.
#define VM_ATTR(snake, Type) Entry{OperatorType::Type, &read_##snake##_op},
constexpr Entry kAttrReaders[] = {VEILMARK_OP_READERS(VM_ATTR)};
#undef VM_ATTR
static_assert(std::size(kAttrReaders) == 54);

}  // namespace

// A null slot means free, so reader must not be null. Inserting a code twice replaces the reader
// and leaves the count alone. A uint8_t code cannot exceed 255, so it stays inside the 256 slots.
void OperatorRegistry::insert(std::uint8_t code, OperatorReader reader) {
    if (!readers_[code]) ++count_;
    readers_[code] = reader;
}

OperatorRegistry build_op_registry() {
    OperatorRegistry registry;
    for (const Entry& e : kPlainReaders)
        registry.insert(static_cast<std::uint8_t>(e.type), e.reader);
    // Runs second, so a type listed in both tables would end up with its attribute reader.
    for (const Entry& e : kAttrReaders)
        registry.insert(static_cast<std::uint8_t>(e.type), e.reader);
    return registry;
}

}  // namespace veilmark::model
