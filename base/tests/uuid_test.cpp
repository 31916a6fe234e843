#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace veilmark {
namespace {

TEST(Uuid, FreshIdsAreVersion4LowerCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(parse_uuid(id), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParseRejectsMalformedText) {
    EXPECT_EQ(parse_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E"),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_FALSE(parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950").has_value());
    EXPECT_FALSE(parse_uuid("0f8fad5bxd9cb-469f-a165-70867728950e").has_value());
    EXPECT_FALSE(parse_uuid("").has_value());
}

}  // namespace
}  // namespace veilmark
