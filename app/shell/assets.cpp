// Serving the page from the compiled-in table: a key is matched exactly and its stream is
// decompressed into a fresh buffer; nothing outside the table is ever read.

#include "app/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace veilmark::shell {
namespace {

// The page's files are a few hundred kilobytes at most; a stream that unpacks to more than this
// can only be a damaged table, and is refused rather than allowed to fill memory.
constexpr std::size_t kMaxAssetBytes = std::size_t{16} << 20;
constexpr std::size_t kFirstBufferBytes = std::size_t{64} << 10;

constexpr std::string_view kPolicyWithoutScripts =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::vector<std::uint8_t> out;
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            // One byte of room past the limit, so an over-long stream shows itself.
            out.resize(std::min(std::max(out.size() * 2, kFirstBufferBytes), kMaxAssetBytes + 1));
        }
        std::size_t available_out = out.size() - produced;
        std::uint8_t* next_out = out.data() + produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        produced = out.size() - available_out;
        if (produced > kMaxAssetBytes) return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the table is not what was generated.
            if (available_in != 0) return std::nullopt;
            out.resize(produced);
            return out;
        }
        // A stream that ends early or fails to decode is as damaged as an over-long one.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

}  // namespace

std::optional<ServedAsset> load_asset(std::string_view key) {
    const std::span<const EmbeddedAsset> assets = embedded_assets();
    const auto it = std::ranges::lower_bound(assets, key, {}, &EmbeddedAsset::key);
    if (it == assets.end() || it->key != key) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes = decompress(it->brotli);
    if (!bytes) return std::nullopt;
    return ServedAsset{std::string(it->mime), std::move(*bytes)};
}

std::string content_security_policy() {
    std::string policy(kPolicyWithoutScripts);
    for (const std::string_view hash : script_hashes()) {
        policy += ' ';
        policy += hash;
    }
    return policy;
}

}  // namespace veilmark::shell
