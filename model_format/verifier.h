#pragma once
// Structural verification of a model segment before any of it is read: every table,
// vector and string the schema reaches lies inside the buffer, is aligned, is bounded by the
// depth, table-count and apparent-size limits, and required fields and unions are complete.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "model_format/errors.h"

namespace veilmark::model {

struct VerifierLimits {
    std::size_t max_depth = 64;
    std::size_t max_tables = 1'000'000;
    std::uint64_t max_apparent_size = std::uint64_t{1} << 31;
};

// Verifies `buffer` as a model segment whose root table is `Model`. Positions in errors are
// offsets into `buffer`.
std::expected<void, VerifyError> verify_model_buffer(std::span<const std::byte> buffer,
                                                     const VerifierLimits& limits = {});

}  // namespace veilmark::model
