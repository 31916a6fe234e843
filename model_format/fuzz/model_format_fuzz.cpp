// Feeds arbitrary bytes to the model reader as a whole file in memory. Any crash, sanitizer
// report, leak or runaway allocation is a finding; a ModelLoadError is the expected answer
// to garbage, and its display text must always be buildable.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model_format/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = veilmark::rt::ByteBuffer::allocate(size);
    if (!file) return 0;
    if (size > 0) std::memcpy(file->mutable_data(), data, size);
    auto model = veilmark::model::load_model_bytes(std::move(file));
    if (!model) {
        const std::string text = veilmark::model::describe_model_load_error(model.error());
        if (text.empty()) __builtin_trap();
        return 0;
    }
    // Walk what was built so that borrowed constants are read through.
    std::uint64_t sum = 0;
    for (const auto& node : model->graph.nodes()) {
        if (const auto* c = std::get_if<veilmark::rt::ConstantNode>(&node)) {
            const std::byte* bytes = c->value.raw_bytes();
            for (std::size_t i = 0; i < c->value.byte_size(); ++i)
                sum += static_cast<std::uint8_t>(bytes[i]);
        }
    }
    volatile std::uint64_t sink = sum;
    (void)sink;
    return 0;
}
