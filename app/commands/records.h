#pragma once
// The records exchanged with the page, their JSON form and the conversion of the page's region
// records into redaction regions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/json.h"
#include "core/redaction/region.h"

namespace veilmark::app {

struct StyleDto {
    std::string kind;  // "solid", "labeled", "blur", "pixelate"; others burn as solid
    std::string fill;  // "black", "white", "grey"; others burn black
};

struct RegionDto {
    std::string id;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    StyleDto style;
    std::optional<std::string> label;
    std::optional<std::string> category;
    std::optional<std::string> category_display;
    std::optional<std::string> severity;
    std::optional<std::string> value;
    bool is_protected = false;
};

struct LoadedImage {
    std::uint64_t revision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string data_url;
    std::string path;
};

struct PreparedExport {
    std::string id;
    std::string data_url;
};

struct ProfileSummary {
    std::string id;
    std::string name;
    bool suggest_chrome_scrub = false;
};

struct ScrubPreset {
    std::string id;
    std::string title;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

// Fields in record order; absent optionals as null; non-finite numbers as null.
Json to_json(const RegionDto& region);
// Taken by value: an image's data URL moves into the answer instead of being copied.
Json to_json(LoadedImage image);
Json to_json(PreparedExport prepared);
Json to_json(const ProfileSummary& profile);
Json to_json(const ScrubPreset& preset);

// Reads a JSON array of region records (objects by key, or arrays of the twelve values in record
// order). The first element that fails fails the whole list; the error is the description of
// the mismatch, such as "missing field `is_protected`".
std::expected<std::vector<RegionDto>, std::string> read_region_list(const RequestJson& value);

// Same length and order. Unknown style, fill, category and severity names fall back; an id that
// is no UUID gets a fresh one. Never fails.
std::vector<RedactionRegion> regions_from_dtos(const std::vector<RegionDto>& dtos);

// The page's record of a planned region. Blur and pixelate regions always say "black".
RegionDto region_to_dto(const RedactionRegion& region);

}  // namespace veilmark::app
