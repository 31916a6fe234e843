#include "app/commands/records.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "base/unicode_text.h"
#include "base/uuid.h"

namespace veilmark::app {
namespace {

// ---- Writing ----

// JSON has no NaN or infinity; the page reads null as "no number" rather than failing to parse.
Json number_json(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

Json optional_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// ---- Reading ----

std::expected<std::string, std::string> read_string(const RequestJson& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// Absent and null both mean "none"; the page sends null for a field it has no value for.
std::expected<std::optional<std::string>, std::string> read_optional_string(
    const RequestJson& value) {
    if (value.is_null()) return std::optional<std::string>();
    return read_string(value);
}

// Integers are accepted as well: the page's numbers carry no integer/float distinction.
std::expected<double, std::string> read_number(const RequestJson& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "a number"));
    return value.get<double>();
}

std::expected<bool, std::string> read_bool(const RequestJson& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

template <typename T>
std::expected<void, std::string> store(T& field, std::expected<T, std::string> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    field = std::move(*read);
    return {};
}

// One field of a record the page sends: its key, whether it must be present, and how its value
// is read into the record.
template <typename Record>
struct Field {
    std::string_view name;
    bool required;
    std::expected<void, std::string> (*read)(const RequestJson& value, Record& into);
};

// A record arrives either as an object read by key (unknown keys skipped, so the page may send
// extra fields) or as an array of every field's value in record order.
template <typename Record>
std::expected<Record, std::string> read_record(const RequestJson& value,
                                               std::span<const Field<Record>> fields,
                                               std::string_view record_name) {
    Record record;
    if (value.is_object()) {
        // Fields are read in record order, the order in which the page writes them, so the first
        // bad one is the first the page wrote. Missing fields are reported after every present
        // one was read, in record order.
        std::vector<bool> seen(fields.size(), false);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto it = value.find(fields[i].name);
            if (it == value.end()) continue;
            if (auto read = fields[i].read(*it, record); !read) {
                return std::unexpected(std::move(read.error()));
            }
            seen[i] = true;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) {
                return std::unexpected("missing field `" + std::string(fields[i].name) + "`");
            }
        }
        return record;
    }
    if (value.is_array()) {
        // The length is checked first, so a short array is named as such rather than by the
        // type of whichever value happens to sit in a shifted position.
        if (value.size() != fields.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct " + std::string(record_name) + " with " +
                                   std::to_string(fields.size()) + " elements");
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (auto read = fields[i].read(value[i], record); !read) {
                return std::unexpected(std::move(read.error()));
            }
        }
        return record;
    }
    return std::unexpected(invalid_type(value, "struct " + std::string(record_name)));
}

constexpr Field<StyleDto> kStyleFields[] = {
    {"kind", true, [](const RequestJson& v, StyleDto& s) { return store(s.kind, read_string(v)); }},
    {"fill", true, [](const RequestJson& v, StyleDto& s) { return store(s.fill, read_string(v)); }},
};

std::expected<StyleDto, std::string> read_style(const RequestJson& value) {
    return read_record<StyleDto>(value, kStyleFields, "StyleDto");
}

constexpr Field<RegionDto> kRegionFields[] = {
    {"id", true, [](const RequestJson& v, RegionDto& r) { return store(r.id, read_string(v)); }},
    {"x", true, [](const RequestJson& v, RegionDto& r) { return store(r.x, read_number(v)); }},
    {"y", true, [](const RequestJson& v, RegionDto& r) { return store(r.y, read_number(v)); }},
    {"w", true, [](const RequestJson& v, RegionDto& r) { return store(r.w, read_number(v)); }},
    {"h", true, [](const RequestJson& v, RegionDto& r) { return store(r.h, read_number(v)); }},
    {"style", true,
     [](const RequestJson& v, RegionDto& r) { return store(r.style, read_style(v)); }},
    {"label", false,
     [](const RequestJson& v, RegionDto& r) { return store(r.label, read_optional_string(v)); }},
    {"category", false,
     [](const RequestJson& v, RegionDto& r) { return store(r.category, read_optional_string(v)); }},
    {"category_display", false,
     [](const RequestJson& v, RegionDto& r) {
         return store(r.category_display, read_optional_string(v));
     }},
    {"severity", false,
     [](const RequestJson& v, RegionDto& r) { return store(r.severity, read_optional_string(v)); }},
    {"value", false,
     [](const RequestJson& v, RegionDto& r) { return store(r.value, read_optional_string(v)); }},
    {"is_protected", true,
     [](const RequestJson& v, RegionDto& r) { return store(r.is_protected, read_bool(v)); }},
};

// ---- Style names ----

struct StyleName {
    StyleKind kind;
    std::string_view name;
};
constexpr StyleName kStyleNames[] = {
    {StyleKind::Solid, "solid"},
    {StyleKind::Labeled, "labeled"},
    {StyleKind::Blur, "blur"},
    {StyleKind::Pixelate, "pixelate"},
};
static_assert(std::size(kStyleNames) == static_cast<std::size_t>(StyleKind::Pixelate) + 1,
              "one name per style kind");

struct FillName {
    FillColour fill;
    std::string_view name;
};
constexpr FillName kFillNames[] = {
    {FillColour::Black, "black"},
    {FillColour::White, "white"},
    {FillColour::Grey, "grey"},
};
static_assert(std::size(kFillNames) == static_cast<std::size_t>(FillColour::Grey) + 1,
              "one name per fill colour");

// Names are compared exactly: the page only ever sends the names it received, so anything else
// is a stale or foreign value and burns with the most opaque choice.
StyleKind style_from_name(std::string_view name) {
    for (const auto& row : kStyleNames) {
        if (row.name == name) return row.kind;
    }
    return StyleKind::Solid;
}

FillColour fill_from_name(std::string_view name) {
    for (const auto& row : kFillNames) {
        if (row.name == name) return row.fill;
    }
    return FillColour::Black;
}

std::string_view style_name(StyleKind kind) {
    for (const auto& row : kStyleNames) {
        if (row.kind == kind) return row.name;
    }
    return kStyleNames[0].name;
}

std::string_view fill_name(FillColour fill) {
    for (const auto& row : kFillNames) {
        if (row.fill == fill) return row.name;
    }
    return kFillNames[0].name;
}

// The page's severity names are the display names lower-cased.
std::string severity_page_name(Severity severity) {
    return to_lower_unicode(severity_display_name(severity));
}

std::optional<Severity> severity_from_name(std::string_view name) {
    for (int i = 0; i < kSeverityCount; ++i) {
        const auto severity = static_cast<Severity>(i);
        if (severity_page_name(severity) == name) return severity;
    }
    return std::nullopt;
}

}  // namespace

Json to_json(const RegionDto& region) {
    Json style = Json::object();
    style["kind"] = region.style.kind;
    style["fill"] = region.style.fill;

    Json json = Json::object();
    json["id"] = region.id;
    json["x"] = number_json(region.x);
    json["y"] = number_json(region.y);
    json["w"] = number_json(region.w);
    json["h"] = number_json(region.h);
    json["style"] = std::move(style);
    json["label"] = optional_json(region.label);
    json["category"] = optional_json(region.category);
    json["category_display"] = optional_json(region.category_display);
    json["severity"] = optional_json(region.severity);
    json["value"] = optional_json(region.value);
    json["is_protected"] = region.is_protected;
    return json;
}

Json to_json(LoadedImage image) {
    Json json = Json::object();
    json["revision"] = image.revision;
    json["width"] = image.width;
    json["height"] = image.height;
    json["data_url"] = std::move(image.data_url);
    json["path"] = std::move(image.path);
    return json;
}

Json to_json(PreparedExport prepared) {
    Json json = Json::object();
    json["id"] = std::move(prepared.id);
    json["data_url"] = std::move(prepared.data_url);
    return json;
}

Json to_json(const ProfileSummary& profile) {
    Json json = Json::object();
    json["id"] = profile.id;
    json["name"] = profile.name;
    json["suggest_chrome_scrub"] = profile.suggest_chrome_scrub;
    return json;
}

Json to_json(const ScrubPreset& preset) {
    Json json = Json::object();
    json["id"] = preset.id;
    json["title"] = preset.title;
    json["x"] = number_json(preset.x);
    json["y"] = number_json(preset.y);
    json["w"] = number_json(preset.w);
    json["h"] = number_json(preset.h);
    return json;
}

std::expected<std::vector<RegionDto>, std::string> read_region_list(const RequestJson& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<RegionDto> regions;
    regions.reserve(value.size());
    for (const RequestJson& element : value) {
        auto region = read_record<RegionDto>(element, kRegionFields, "RegionDto");
        if (!region) return std::unexpected(std::move(region.error()));
        regions.push_back(std::move(*region));
    }
    return regions;
}

std::vector<RedactionRegion> regions_from_dtos(const std::vector<RegionDto>& dtos) {
    std::vector<RedactionRegion> regions;
    regions.reserve(dtos.size());
    for (const RegionDto& dto : dtos) {
        RedactionRegion region;
        region.label = dto.label;
        region.value = dto.value;
        // A region the page made up itself may carry any id; it still needs a unique one so the
        // session log and later edits can refer to it.
        auto id = parse_uuid(dto.id);
        region.id = id ? std::move(*id) : new_uuid_v4();
        region.x = dto.x;
        region.y = dto.y;
        region.w = dto.w;
        region.h = dto.h;
        region.style = style_from_name(dto.style.kind);
        region.fill = fill_from_name(dto.style.fill);
        region.is_protected = dto.is_protected;
        if (dto.severity) region.severity = severity_from_name(*dto.severity);
        if (dto.category) region.kind = detector_kind_from_id(*dto.category);
        regions.push_back(std::move(region));
    }
    return regions;
}

RegionDto region_to_dto(const RedactionRegion& region) {
    RegionDto dto;
    dto.id = region.id;
    dto.x = region.x;
    dto.y = region.y;
    dto.w = region.w;
    dto.h = region.h;
    dto.style.kind = style_name(region.style);
    // Blur and pixelate draw no fill colour; the page shows them as black.
    const bool has_fill = region.style == StyleKind::Solid || region.style == StyleKind::Labeled;
    dto.style.fill = fill_name(has_fill ? region.fill : FillColour::Black);
    dto.label = region.label;
    if (region.kind) {
        dto.category = std::string(detector_kind_id(*region.kind));
        dto.category_display = std::string(detector_kind_display_name(*region.kind));
    }
    if (region.severity) dto.severity = severity_page_name(*region.severity);
    dto.value = region.value;
    dto.is_protected = region.is_protected;
    return dto;
}

}  // namespace veilmark::app
