#pragma once
// Loading one qmdl model file: container header, verified FlatBuffers model segment,
// the runtime graph and the metadata strings.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model_format/errors.h"
#include "runtime/graph.h"
#include "runtime/tensor.h"

namespace veilmark::model {

namespace fb {
struct ModelMetadata;
}

struct ModelMetadata {
    std::optional<std::string> onnx_hash;
    std::optional<std::string> description;
    std::optional<std::string> license;
    std::optional<std::string> commit;
    std::optional<std::string> code_repository;
    std::optional<std::string> model_repository;
    std::optional<std::string> run_id;
    std::optional<std::string> run_url;
};

struct LoadedModel {
    rt::Graph graph;
    ModelMetadata metadata;
};

// Copies the eight strings of a verified metadata table.
ModelMetadata read_model_metadata(const fb::ModelMetadata& table);

// Files above this size are refused before they are read.
inline constexpr std::uint64_t kMaxModelFileSize = std::uint64_t{1} << 30;

std::expected<LoadedModel, ModelLoadError> load_model_file(const std::filesystem::path& path);

// The same load from a file already in memory (the whole file, header included); a null
// buffer reads as an empty file.
std::expected<LoadedModel, ModelLoadError> load_model_bytes(
    std::shared_ptr<const rt::ByteBuffer> file);

}  // namespace veilmark::model
