/*
 * Checks how command arguments are read from request JSON, with one table of accepted values and
 * one of refusals. Each row names a reader, the argument JSON and a key; a shared helper runs that
 * reader and turns its result into JSON, so results of different types can be compared as text.
 * Refusals are compared as whole messages, which fixes their wording as well as the fact that they
 * occur.
 */
#include "app/commands/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veilmark::app {
namespace {

enum class Read { Text, Revision, Number, TextList, TextMap, Regions };

// Passes a refusal on unchanged and lets the JSON library convert an accepted value, so T must be
// a type it can convert.
template <typename T>
std::expected<Json, std::string> as_json(std::expected<T, std::string> read) {
    if (!read) return std::unexpected(read.error());
    return Json(*read);
}

// Reads one argument with the chosen reader; the value as JSON so every reader fits one table.
std::expected<Json, std::string> read(Read what, const RequestJson& args, std::string_view key) {
    // The command name given here appears in each refusal, and the second test builds its expected
    // messages with the same name.
    const ArgumentReader reader{"export_image", args};
    switch (what) {
        case Read::Text:
            return as_json(reader.text(key));
        case Read::Revision:
            return as_json(reader.revision(key));
        case Read::Number:
            return as_json(reader.number(key));
        case Read::TextList:
            return as_json(reader.text_list(key));
        case Read::TextMap:
            return as_json(reader.text_map(key));
        case Read::Regions: {
            const auto regions = reader.regions(key);
            // Regions are converted one by one with to_json, so the expected text also fixes the
            // field names, their order and the nulls for optional fields left out.
            if (!regions) return std::unexpected(regions.error());
            Json list = Json::array();
            for (const RegionDto& region : *regions) list.push_back(to_json(region));
            return list;
        }
    }
    // Reached only if `what` holds no listed enumerator, since each case above returns.
    return std::unexpected("unknown reader");
}

// Accepted values are compared by their compact dump, so 1 and 1.0 count as different results.
TEST(ArgumentReader, AcceptedValues) {
    struct Case {
        Read what;
        const char* args;
        const char* key;
        const char* value;
    };
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value: as a revision it must
    // come back exactly, while as a number it becomes the nearest double, 1.8446744073709552e+19.
    // A list keeps its order and duplicates, but a map comes back as pairs in key order, so
    // "alpha" precedes "zeta". In the region row the unknown "chrome_title" is ignored, the style
    // pair becomes an object with "kind" and "fill", and the whole-number coordinates become
    // floating point.
    const Case kCases[] = {
        {Read::Text, R"({"path":"/tmp/a b.png","other":1})", "path", R"("/tmp/a b.png")"},
        {Read::Text, R"({"path":""})", "path", R"("")"},
        {Read::Revision, R"({"revision":0})", "revision", "0"},
        {Read::Revision, R"({"revision":7})", "revision", "7"},
        {Read::Revision, R"({"revision":18446744073709551615})", "revision",
         "18446744073709551615"},
        {Read::Number, R"({"zoom":1})", "zoom", "1.0"},
        {Read::Number, R"({"zoom":0.9})", "zoom", "0.9"},
        {Read::Number, R"({"zoom":-2})", "zoom", "-2.0"},
        {Read::Number, R"({"zoom":18446744073709551615})", "zoom", "1.8446744073709552e+19"},
        {Read::TextList, R"({"ids":["b","a","b"]})", "ids", R"(["b","a","b"])"},
        {Read::TextList, R"({"ids":[]})", "ids", "[]"},
        {Read::TextMap, R"({"names":{"zeta":"1","alpha":"2"}})", "names",
         R"([["alpha","2"],["zeta","1"]])"},
        {Read::Regions,
         R"({"regions":[{"id":"r","x":1,"y":2,"w":3,"h":4,"style":["blur","grey"],
             "chrome_title":"t","is_protected":true}]})",
         "regions",
         R"([{"id":"r","x":1.0,"y":2.0,"w":3.0,"h":4.0,"style":{"kind":"blur","fill":"grey"},)"
         R"("label":null,"category":null,"category_display":null,"severity":null,"value":null,)"
         R"("is_protected":true}])"},
    };
    for (const Case& c : kCases) {
        const auto value = read(c.what, RequestJson::parse(c.args), c.key);
        // Stops the test at the first refused row, because the next check dereferences the value.
        ASSERT_TRUE(value.has_value()) << c.args << ": " << value.error();
        EXPECT_EQ(value->dump(), c.value) << c.args;
    }
}

// The messages may name the JSON type that was found but not its content: 12345 is reported as
// "integer", and the long digit string in the list is not repeated either. Comparing the full text
// makes a leaked value fail the test.
TEST(ArgumentReader, RefusalsNameKeyCommandAndTypeOnly) {
    struct Case {
        Read what;
        const char* args;
        const char* key;
        const char* description;
    };
    // Arguments that are not an object at all give the same refusal as an object without the key,
    // and key names are case-sensitive. A revision must be written as an integer: 3.0 and 3e0 are
    // refused although their value is whole, and 18446744073709551616, one past the 64-bit range,
    // is parsed as floating point and refused as such. A negative integer has the right type but
    // the wrong range, hence "invalid value". For lists and maps the refusal describes the
    // offending element, while the key is still the outer argument's.
    const Case kCases[] = {
        {Read::Text, R"({"other":"x"})", "path", "missing required key path"},
        {Read::Text, R"({"Path":"x"})", "path", "missing required key path"},
        {Read::Text, R"(["path"])", "path", "missing required key path"},
        {Read::Text, "null", "path", "missing required key path"},
        {Read::Text, R"("path")", "path", "missing required key path"},
        {Read::Regions, "[]", "regions", "missing required key regions"},
        {Read::Text, R"({"path":null})", "path", "invalid type: null, expected a string"},
        {Read::Text, R"({"path":12345})", "path", "invalid type: integer, expected a string"},
        {Read::Text, R"({"path":["/a"]})", "path", "invalid type: sequence, expected a string"},
        {Read::Text, R"({"path":{"p":"/a"}})", "path", "invalid type: map, expected a string"},
        {Read::Revision, R"({"revision":3.0})", "revision",
         "invalid type: floating point number, expected a non-negative integer"},
        {Read::Revision, R"({"revision":3e0})", "revision",
         "invalid type: floating point number, expected a non-negative integer"},
        {Read::Revision, R"({"revision":18446744073709551616})", "revision",
         "invalid type: floating point number, expected a non-negative integer"},
        {Read::Revision, R"({"revision":-1})", "revision",
         "invalid value: negative integer, expected a non-negative integer"},
        {Read::Revision, R"({"revision":"3"})", "revision",
         "invalid type: string, expected a non-negative integer"},
        {Read::Revision, R"({"revision":true})", "revision",
         "invalid type: boolean, expected a non-negative integer"},
        {Read::Number, R"({"zoom":"1"})", "zoom", "invalid type: string, expected a number"},
        {Read::Number, R"({"zoom":null})", "zoom", "invalid type: null, expected a number"},
        {Read::TextList, R"({"ids":"a"})", "ids", "invalid type: string, expected a sequence"},
        {Read::TextList, R"({"ids":["a",4111111111111111]})", "ids",
         "invalid type: integer, expected a string"},
        {Read::TextMap, R"({"names":[]})", "names", "invalid type: sequence, expected a map"},
        {Read::TextMap, R"({"names":{"a":"x","b":2.5}})", "names",
         "invalid type: floating point number, expected a string"},
        {Read::Regions, R"({"regions":{}})", "regions", "invalid type: map, expected a sequence"},
        {Read::Regions,
         R"({"regions":[{"id":"r","x":1,"y":2,"w":3,"h":4,"style":["blur","grey"]}]})", "regions",
         "missing field `is_protected`"},
    };
    for (const Case& c : kCases) {
        const auto value = read(c.what, RequestJson::parse(c.args), c.key);
        ASSERT_FALSE(value.has_value()) << c.args;
        // The table holds just the description; the fixed front part with key and command is added
        // here, so a new row needs only what follows the colon.
        EXPECT_EQ(value.error(), std::string("Invalid argument \"") + c.key +
                                     "\" of command \"export_image\": " + c.description)
            << c.args;
    }
}

}  // namespace
}  // namespace veilmark::app
