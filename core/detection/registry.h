#pragma once
// The catalogue of built-in detectors compiled into a registry, rebuilt for every scan.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/detection/allowlist.h"
#include "core/detection/detector.h"
#include "core/detection/kinds.h"

namespace veilmark {

struct DetectorRegistry {
    // The 27 built-in detectors in registry order (not kind order: uncPath before email, uuid
    // before sensitiveURLParam); the order is the planner's tie-break.
    std::vector<std::unique_ptr<Detector>> detectors;
    Allowlist allowlist;
};

DetectorRegistry build_builtin_detectors(Allowlist allowlist);

// The opening boundary of a PEM private-key block, the text of the privateKey pattern; the
// planner joins block lines with it and its closing twin.
std::string_view private_key_begin_pattern();
std::string_view private_key_end_pattern();

// One row per pattern of the catalogue, in kind order then pattern order.
struct CataloguePattern {
    DetectorKind kind;
    std::string_view text;
    std::size_t group;
    ValidatorFn validator;
    PatternPrefilter prefilter;  // a necessary condition of a kept span on an ASCII line
    const LeadingRun* leading_run = nullptr;
};
std::span<const CataloguePattern> catalogue_patterns();

}  // namespace veilmark
