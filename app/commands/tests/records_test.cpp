/*
 * Pins down the JSON text of the records exchanged with the page and the conversion between
 * RegionDto and RedactionRegion. Records are compared as whole strings, so key order and number
 * form count as much as the values. Region lists go the other way: Json::parse feeds
 * read_region_list, and the result is either written back in canonical form or refused with an
 * exact message. That reader checks shape and types; names and ids are interpreted later, by
 * regions_from_dtos. The remaining tests cover that step and its reverse, region_to_dto.
 */
#include "app/commands/records.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"

namespace veilmark::app {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Already in canonical form, lower case with hyphens. The other spellings of this id used below
// must be turned into exactly this text.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Brings lists that arrived in different forms to one text, so that a single string can serve
// several cases. Starting from Json::array() makes an empty list come out as "[]".
std::string dump_list(const std::vector<RegionDto>& regions) {
    Json list = Json::array();
    for (const RegionDto& region : regions) list.push_back(to_json(region));
    return list.dump();
}

TEST(RecordJson, FieldsInRecordOrderWithTheirNumberForms) {
    struct Case {
        const char* name;
        Json json;
        const char* text;
    };
    // Doubles keep a fraction or an exponent: 12.0 stays 12.0 and 1e300 becomes 1e+300, while NaN
    // and the infinities, which JSON cannot write, become null. An empty optional is also written
    // as null and its key is kept. The revision is the largest unsigned 64-bit value, which a
    // double cannot hold: passed through one it would turn into 18446744073709551616, so the case
    // fails if the integer type is lost.
    const Case kCases[] = {
        {"region with every field",
         to_json(RegionDto{kId, 12.0, 0.5, 1e300, -3.25, StyleDto{"blur", "white"}, "EMAIL",
                           "email", "Email address", "identifier", "a@b.c", true}),
         R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","x":12.0,"y":0.5,"w":1e+300,"h":-3.25,)"
         R"("style":{"kind":"blur","fill":"white"},"label":"EMAIL","category":"email",)"
         R"("category_display":"Email address","severity":"identifier","value":"a@b.c",)"
         R"("is_protected":true})"},
        {"region without optionals and non-finite numbers",
         to_json(RegionDto{"r", kNaN, kInf, -kInf, 0.0, StyleDto{"solid", "black"}, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}),
         R"({"id":"r","x":null,"y":null,"w":null,"h":0.0,"style":{"kind":"solid","fill":"black"},)"
         R"("label":null,"category":null,"category_display":null,"severity":null,"value":null,)"
         R"("is_protected":false})"},
        {"loaded image at the integer limits",
         to_json(LoadedImage{18446744073709551615u, 4294967295u, 7u,
                             "data:image/png;base64,AA==", "/tmp/shot.png"}),
         R"({"revision":18446744073709551615,"width":4294967295,"height":7,)"
         R"("data_url":"data:image/png;base64,AA==","path":"/tmp/shot.png"})"},
        {"prepared export", to_json(PreparedExport{kId, "data:image/png;base64,"}),
         R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","data_url":"data:image/png;base64,"})"},
        {"profile summary", to_json(ProfileSummary{"strict", "Strict", true}),
         R"({"id":"strict","name":"Strict","suggest_chrome_scrub":true})"},
        {"scrub preset", to_json(ScrubPreset{"top-bar", "Top bar", 0.0, 0.1, 100.0, kNaN}),
         R"({"id":"top-bar","title":"Top bar","x":0.0,"y":0.1,"w":100.0,"h":null})"},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.json.dump(), c.text) << c.name;
}

// The canonical text of the region every accepted list below should read as.
constexpr const char* kFullRegion =
    R"([{"id":"r1","x":3.0,"y":4.5,"w":10.0,"h":20.0,"style":{"kind":"labeled","fill":"grey"},)"
    R"("label":"IP","category":"ipv4","category_display":"IPv4 address","severity":"identifier",)"
    R"("value":"10.0.0.1","is_protected":true}])";

// The same geometry and style with the five optional texts empty and protection off. Absent keys,
// explicit nulls and positional nulls must lead here alike.
constexpr const char* kBareRegion =
    R"([{"id":"r1","x":3.0,"y":4.5,"w":10.0,"h":20.0,"style":{"kind":"labeled","fill":"grey"},)"
    R"("label":null,"category":null,"category_display":null,"severity":null,"value":null,)"
    R"("is_protected":false}])";

TEST(RegionList, AcceptedForms) {
    struct Case {
        const char* name;
        const char* input;
        const char* regions;
    };
    // The positional form lists the twelve values in record order, with the style nested as an
    // object or a pair. Integers are widened, so 3 reads as 3.0. In the repeated-key case x comes
    // as 99 and then 3, the id as r0 and then r1, and protection as true and then false; the later
    // ones win. Unknown style names such as "Blur" and "gray" pass here unchanged, as does an
    // empty id: replacing them is left to regions_from_dtos.
    const Case kCases[] = {
        {"empty list", "[]", "[]"},
        {"object with every field",
         R"([{"id":"r1","x":3.0,"y":4.5,"w":10.0,"h":20.0,"style":{"kind":"labeled","fill":"grey"},
              "label":"IP","category":"ipv4","category_display":"IPv4 address",
              "severity":"identifier","value":"10.0.0.1","is_protected":true}])",
         kFullRegion},
        {"integers read as the same numbers",
         R"([{"id":"r1","x":3,"y":4.5,"w":10,"h":20,"style":{"kind":"labeled","fill":"grey"},
              "label":"IP","category":"ipv4","category_display":"IPv4 address",
              "severity":"identifier","value":"10.0.0.1","is_protected":true}])",
         kFullRegion},
        {"keys in another order, unknown keys skipped",
         R"([{"is_protected":true,"chrome_title":"Title bar","value":"10.0.0.1","h":20,"w":10,
              "y":4.5,"x":3,"style":{"fill":"grey","extra":1,"kind":"labeled"},"id":"r1",
              "severity":"identifier","category_display":"IPv4 address","category":"ipv4",
              "label":"IP"}])",
         kFullRegion},
        {"positional twelve values",
         R"([["r1",3,4.5,10,20,{"kind":"labeled","fill":"grey"},"IP","ipv4","IPv4 address",
              "identifier","10.0.0.1",true]])",
         kFullRegion},
        {"style as a pair",
         R"([{"id":"r1","x":3,"y":4.5,"w":10,"h":20,"style":["labeled","grey"],"label":"IP",
              "category":"ipv4","category_display":"IPv4 address","severity":"identifier",
              "value":"10.0.0.1","is_protected":true}])",
         kFullRegion},
        {"optionals absent",
         R"([{"id":"r1","x":3,"y":4.5,"w":10,"h":20,"style":{"kind":"labeled","fill":"grey"},
              "is_protected":false}])",
         kBareRegion},
        {"optionals null",
         R"([{"id":"r1","x":3,"y":4.5,"w":10,"h":20,"style":{"kind":"labeled","fill":"grey"},
              "label":null,"category":null,"category_display":null,"severity":null,
              "value":null,"is_protected":false}])",
         kBareRegion},
        {"positional with null optionals",
         R"([["r1",3,4.5,10,20,["labeled","grey"],null,null,null,null,null,false]])", kBareRegion},
        {"a repeated key keeps the last value",
         R"([{"id":"r0","x":99,"y":4.5,"w":10,"h":20,"style":{"kind":"labeled","fill":"grey"},
              "is_protected":true,"x":3,"id":"r1","is_protected":false}])",
         kBareRegion},
        {"style names read as sent, however unknown",
         R"([{"id":"","x":-1.5,"y":1e9,"w":0,"h":0.25,"style":{"kind":"Blur","fill":"gray"},
              "is_protected":false}])",
         R"([{"id":"","x":-1.5,"y":1000000000.0,"w":0.0,"h":0.25,)"
         R"("style":{"kind":"Blur","fill":"gray"},"label":null,"category":null,)"
         R"("category_display":null,"severity":null,"value":null,"is_protected":false}])"},
    };
    for (const Case& c : kCases) {
        const auto regions = read_region_list(Json::parse(c.input));
        // A refused input ends the test here, because the next line reads the list out of the
        // result and needs one to be there.
        ASSERT_TRUE(regions.has_value()) << c.name << ": " << regions.error();
        EXPECT_EQ(dump_list(*regions), c.regions) << c.name;
    }
}

TEST(RegionList, RefusalsNameTheMismatchWithoutTheValue) {
    struct Case {
        const char* name;
        const char* input;
        const char* error;
    };
    // The messages give types, lengths and key names but not the offending content: neither
    // "hunter2" nor the long number appears in them. A bad element fails the whole list, even
    // after a good one. The positional form has no defaults, so eleven values are refused although
    // an object may leave out its optional keys. In the case with two wrong fields h is a boolean
    // and comes first in the text, yet the message speaks of a string, because x precedes h in the
    // record.
    const Case kCases[] = {
        {"an object instead of a list", R"({"id":"r1"})", "invalid type: map, expected a sequence"},
        {"null instead of a list", "null", "invalid type: null, expected a sequence"},
        {"missing is_protected",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":"black"}}])",
         "missing field `is_protected`"},
        {"key matched case-sensitively",
         R"([{"ID":"r1","x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":"black"},
              "is_protected":false}])",
         "missing field `id`"},
        {"one string element fails the whole list",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":"black"},
              "is_protected":false},"hunter2"])",
         "invalid type: string, expected struct RegionDto"},
        {"a number element", "[7]", "invalid type: integer, expected struct RegionDto"},
        {"eleven positional values",
         R"([["r1",3,4,10,20,["solid","black"],null,null,null,null,null]])",
         "invalid length 11, expected struct RegionDto with 12 elements"},
        {"thirteen positional values",
         R"([["r1",3,4,10,20,["solid","black"],null,null,null,null,null,false,"x"]])",
         "invalid length 13, expected struct RegionDto with 12 elements"},
        {"positional value of the wrong type",
         R"([["r1","3",4,10,20,["solid","black"],null,null,null,null,null,false]])",
         "invalid type: string, expected a number"},
        {"id null",
         R"([{"id":null,"x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":"black"},
              "is_protected":false}])",
         "invalid type: null, expected a string"},
        {"coordinate as text",
         R"([{"id":"r1","x":3,"y":4,"w":"10","h":20,"style":{"kind":"solid","fill":"black"},
              "is_protected":false}])",
         "invalid type: string, expected a number"},
        {"is_protected as an integer",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":"black"},
              "is_protected":1}])",
         "invalid type: integer, expected a boolean"},
        {"value as a number",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":"black"},
              "value":4111111111111111,"is_protected":false}])",
         "invalid type: integer, expected a string"},
        {"label as a float",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":"black"},
              "label":1.5,"is_protected":false}])",
         "invalid type: floating point number, expected a string"},
        {"style missing kind",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":{"fill":"black"},"is_protected":false}])",
         "missing field `kind`"},
        {"style as three values",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":["solid","black","x"],
              "is_protected":false}])",
         "invalid length 3, expected struct StyleDto with 2 elements"},
        {"style as text",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":"solid","is_protected":false}])",
         "invalid type: string, expected struct StyleDto"},
        {"two wrong fields: the first in record order is named, whatever the key order",
         R"([{"h":true,"id":"r1","y":4,"w":10,"style":{"kind":"solid","fill":"black"},
              "is_protected":false,"x":"3"}])",
         "invalid type: string, expected a number"},
        {"style fill as boolean",
         R"([{"id":"r1","x":3,"y":4,"w":10,"h":20,"style":{"kind":"solid","fill":true},
              "is_protected":false}])",
         "invalid type: boolean, expected a string"},
    };
    for (const Case& c : kCases) {
        const auto regions = read_region_list(Json::parse(c.input));
        ASSERT_FALSE(regions.has_value()) << c.name;
        EXPECT_EQ(regions.error(), c.error) << c.name;
    }
}

// Takes as parameters the fields that the conversion interprets and fixes the rest. The numbers
// include a negative, a fraction and a very large one, so that clamping or rounding would show,
// and they are exact in binary, which lets the tests compare doubles for equality.
RegionDto dto_with(std::string id, StyleDto style, std::optional<std::string> category,
                   std::optional<std::string> severity) {
    // The initialiser goes by position: id, x, y, w, h, style, label, category, display name,
    // severity, value, protection. Several neighbours share a type, so swapping two of them would
    // still compile.
    return RegionDto{std::move(id), -3.5,     0.25,    1e9,      7.75,          std::move(style),
                     "LABEL",       category, "Shown", severity, "secret text", true};
}

TEST(RegionFromDto, NamesAndIdsResolveOrFallBack) {
    struct Case {
        const char* name;
        RegionDto dto;
        StyleKind style;
        FillColour fill;
        std::optional<DetectorKind> kind;
        std::optional<Severity> severity;
        const char* id;  // nullptr: a fresh UUID
    };
    // Names are matched by exact spelling. An unknown style becomes solid and an unknown fill
    // black, so "Blur" with "gray" ends as a solid black region. Category and severity end empty
    // whether the text is unknown, as with "Email", blank, or absent; {} passes an absent one.
    // Upper case, braces, a urn prefix and missing hyphens are all accepted in an id and come out
    // as kId. Grey is kept for a blurred region here, although region_to_dto writes black for a
    // blur.
    const Case kCases[] = {
        {"known names", dto_with(kId, {"labeled", "white"}, "email", "secret"), StyleKind::Labeled,
         FillColour::White, DetectorKind::Email, Severity::Secret, kId},
        {"blur and grey", dto_with(kId, {"blur", "grey"}, "ipv4", "identifier"), StyleKind::Blur,
         FillColour::Grey, DetectorKind::Ipv4, Severity::Identifier, kId},
        {"pixelate and black", dto_with(kId, {"pixelate", "black"}, "macHomePath", "contextual"),
         StyleKind::Pixelate, FillColour::Black, DetectorKind::MacHomePath, Severity::Contextual,
         kId},
        {"names compared exactly", dto_with(kId, {"Blur", "gray"}, "Email", "Secret"),
         StyleKind::Solid, FillColour::Black, std::nullopt, std::nullopt, kId},
        {"unknown names", dto_with(kId, {"outline", "red"}, "", ""), StyleKind::Solid,
         FillColour::Black, std::nullopt, std::nullopt, kId},
        {"absent category and severity",
         dto_with(kId, {"solid", "white"}, std::nullopt, std::nullopt), StyleKind::Solid,
         FillColour::White, std::nullopt, std::nullopt, kId},
        {"upper-case id",
         dto_with("0F8FAD5B-D9CB-469F-A165-70867728950E", {"solid", "black"}, {}, {}),
         StyleKind::Solid, FillColour::Black, std::nullopt, std::nullopt, kId},
        {"braced id",
         dto_with("{0f8fad5b-d9cb-469f-a165-70867728950e}", {"solid", "black"}, {}, {}),
         StyleKind::Solid, FillColour::Black, std::nullopt, std::nullopt, kId},
        {"urn id",
         dto_with("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", {"solid", "black"}, {}, {}),
         StyleKind::Solid, FillColour::Black, std::nullopt, std::nullopt, kId},
        {"32 hex digit id",
         dto_with("0f8fad5bd9cb469fa16570867728950e", {"solid", "black"}, {}, {}), StyleKind::Solid,
         FillColour::Black, std::nullopt, std::nullopt, kId},
        {"id that is no UUID", dto_with("region-1", {"solid", "black"}, {}, {}), StyleKind::Solid,
         FillColour::Black, std::nullopt, std::nullopt, nullptr},
        {"empty id", dto_with("", {"solid", "black"}, {}, {}), StyleKind::Solid, FillColour::Black,
         std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : kCases) {
        const std::vector<RedactionRegion> regions = regions_from_dtos({c.dto});
        // The size is settled before the element is indexed; a DTO must yield one region even when
        // its names or id are unusable.
        ASSERT_EQ(regions.size(), 1u) << c.name;
        const RedactionRegion& r = regions[0];
        EXPECT_EQ(r.style, c.style) << c.name;
        EXPECT_EQ(r.fill, c.fill) << c.name;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.severity, c.severity) << c.name;
        if (c.id != nullptr) {
            EXPECT_EQ(r.id, c.id) << c.name;
        } else {
            // A fresh id cannot be known in advance, so its form is checked: it must parse as a
            // UUID and already equal the parsed text.
            EXPECT_EQ(parse_uuid(r.id), r.id) << c.name;
        }
        // Geometry, texts and protection pass through untouched: no rounding, no clamping.
        EXPECT_EQ(r.x, -3.5) << c.name;
        EXPECT_EQ(r.y, 0.25) << c.name;
        EXPECT_EQ(r.w, 1e9) << c.name;
        EXPECT_EQ(r.h, 7.75) << c.name;
        EXPECT_EQ(r.label, "LABEL") << c.name;
        EXPECT_EQ(r.value, "secret text") << c.name;
        EXPECT_TRUE(r.is_protected) << c.name;
    }
}

TEST(RegionFromDto, EachIdThatIsNoUuidGetsItsOwnFreshOne) {
    const RegionDto dto = dto_with("region-1", {"solid", "black"}, {}, {});
    // The same DTO goes in twice in one call and once in another. That catches an id derived from
    // the text "region-1" as well as one made once for a whole call; the three comparisons cover
    // each pair.
    const std::vector<RedactionRegion> first = regions_from_dtos({dto, dto});
    const std::vector<RedactionRegion> second = regions_from_dtos({dto});
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_NE(first[1].id, second[0].id);
}

TEST(RegionFromDto, KeepsLengthAndOrder) {
    // The styles differ so that they can mark the positions. The first and last share an id and
    // the middle one has no valid id; none may be merged, dropped or moved.
    const std::vector<RegionDto> dtos = {dto_with(kId, {"blur", "black"}, {}, {}),
                                         dto_with("x", {"solid", "black"}, {}, {}),
                                         dto_with(kId, {"pixelate", "black"}, {}, {})};
    const std::vector<RedactionRegion> regions = regions_from_dtos(dtos);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].style, StyleKind::Blur);
    EXPECT_EQ(regions[1].style, StyleKind::Solid);
    EXPECT_EQ(regions[2].style, StyleKind::Pixelate);
    EXPECT_TRUE(regions_from_dtos({}).empty());
}

// Builds the internal form, the counterpart of dto_with. The geometry, label, value and id set
// here are repeated as literal JSON in WritesThePagesNames, so a change to one needs the same
// change in the other. Protection is off here and on in dto_with, so the two directions see both
// values.
RedactionRegion region_with(StyleKind style, FillColour fill, std::optional<DetectorKind> kind,
                            std::optional<Severity> severity) {
    RedactionRegion region;
    region.label = "LABEL";
    region.value = "secret text";
    region.id = kId;
    region.x = 1.5;
    region.y = -2.0;
    region.w = 30.25;
    region.h = 4.0;
    region.style = style;
    region.fill = fill;
    region.is_protected = false;
    region.severity = severity;
    region.kind = kind;
    return region;
}

TEST(RegionToDto, WritesThePagesNames) {
    struct Case {
        const char* name;
        RedactionRegion region;
        const char* style;
        const char* tail;  // category onwards
    };
    // For blur and pixelate the fill is written as black even where the region holds white or
    // grey; solid and labeled keep theirs. region_with sets no display name, so region_to_dto has
    // to get it from the detector kind: WindowsSid gives "windowsSID" and "Windows SID". Without a
    // kind both fields are null.
    const Case kCases[] = {
        {"blur with a white fill says black",
         region_with(StyleKind::Blur, FillColour::White, DetectorKind::Email, Severity::Identifier),
         R"({"kind":"blur","fill":"black"})",
         R"("category":"email","category_display":"Email address","severity":"identifier")"},
        {"pixelate with a grey fill says black",
         region_with(StyleKind::Pixelate, FillColour::Grey, DetectorKind::WindowsSid,
                     Severity::Secret),
         R"({"kind":"pixelate","fill":"black"})",
         R"("category":"windowsSID","category_display":"Windows SID","severity":"secret")"},
        {"labeled keeps grey",
         region_with(StyleKind::Labeled, FillColour::Grey, DetectorKind::Hostname,
                     Severity::Contextual),
         R"({"kind":"labeled","fill":"grey"})",
         R"("category":"hostname","category_display":"Hostname / FQDN","severity":"contextual")"},
        {"solid keeps white, no kind",
         region_with(StyleKind::Solid, FillColour::White, std::nullopt, std::nullopt),
         R"({"kind":"solid","fill":"white"})",
         R"("category":null,"category_display":null,"severity":null)"},
    };
    for (const Case& c : kCases) {
        // The frame is the same for all cases and supplies the commas around the two varying
        // parts; style and tail therefore begin and end without one.
        const std::string expected =
            std::string(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","x":1.5,"y":-2.0,)") +
            R"("w":30.25,"h":4.0,"style":)" + c.style + R"(,"label":"LABEL",)" + c.tail +
            R"(,"value":"secret text","is_protected":false})";
        EXPECT_EQ(to_json(region_to_dto(c.region)).dump(), expected) << c.name;
    }
}

TEST(RegionToDto, SolidAndLabeledRegionsSurviveTheRoundTrip) {
    // Blurred and pixelated regions are left out because the trip can change them: a white fill is
    // written as black and reads back as black.
    const RedactionRegion kRegions[] = {
        region_with(StyleKind::Solid, FillColour::Grey, DetectorKind::Jwt, Severity::Secret),
        region_with(StyleKind::Labeled, FillColour::White, std::nullopt, Severity::Contextual),
    };
    for (const RedactionRegion& original : kRegions) {
        const RedactionRegion back = regions_from_dtos({region_to_dto(original)}).at(0);
        // Both texts come from region_to_dto, so this covers id, geometry and texts but would miss
        // a difference which that function writes the same way. The four checks below compare the
        // regions themselves.
        EXPECT_EQ(to_json(region_to_dto(back)).dump(), to_json(region_to_dto(original)).dump());
        EXPECT_EQ(back.style, original.style);
        EXPECT_EQ(back.fill, original.fill);
        EXPECT_EQ(back.kind, original.kind);
        EXPECT_EQ(back.severity, original.severity);
    }
}

}  // namespace
}  // namespace veilmark::app
