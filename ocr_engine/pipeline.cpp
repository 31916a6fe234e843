/*
 * Decodes the recogniser's alphabet from UTF-8 and runs a model for a single output, passing
 * failures back as text. The decoded length fixes how many classes recognition accepts from its
 * model.
 */
#include "ocr_engine/pipeline.h"

#include <array>
#include <utility>

#include "runtime/executor.h"

namespace veilmark::ocr_engine {

std::size_t OcrPipeline::alphabet_length() const {
    // Counts decoded characters, not bytes: recognize_batch adds one for the blank and rejects an
    // output whose class count differs.
    return alphabet_scalars().size();
}

std::u32string OcrPipeline::alphabet_scalars() const {
    std::u32string out;
    std::size_t i = 0;
    while (i < alphabet.size()) {
        const auto c = static_cast<unsigned char>(alphabet[i]);
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // Testing the length first keeps the loop from reading past the end when the last sequence
        // is cut short.
        bool ok = len != 0 && i + len <= alphabet.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(alphabet[i + k]);
            ok = (cc & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, which
            // is U+00E9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            // Continuation bytes after a bad one are skipped with it, so E2 82 41 gives one U+FFFD
            // and then "A".
            while (i < alphabet.size() && (static_cast<unsigned char>(alphabet[i]) & 0xC0) == 0x80)
                ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::expected<rt::Tensor, std::string> run_model(const model::LoadedModel& model, rt::NodeId input,
                                                 rt::Tensor value, rt::NodeId output) {
    std::array<std::pair<rt::NodeId, rt::Tensor>, 1> inputs = {{{input, std::move(value)}}};
    const std::array<rt::NodeId, 1> outputs = {output};
    // The input is handed over: its storage can hold one of the model's later values.
    auto result = rt::run_graph_consuming(model.graph, inputs, outputs);
    if (!result) return std::unexpected(std::move(result.error()));
    // Taking front() below needs exactly this one element.
    if (result->size() != 1) return std::unexpected("model returned no output");
    return std::move(result->front());
}

}  // namespace veilmark::ocr_engine
