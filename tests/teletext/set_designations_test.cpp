// How a page's set is chosen, and the regions' and sets' names.
#include "teletext/set_designations.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string_view>

namespace teleslice {
namespace {

TEST(Designations, HowAPageChoosesItsSet) {
    struct Case {
        int option;
        std::optional<int> designation;
        int region;
        const char* expected;
    };
    const Case cases[] = {
        {6, std::nullopt, kDefaultRegion, "czech"},  // the Level 1 table's 110
        {0, std::nullopt, kDefaultRegion, "english"},
        {1, std::nullopt, kDefaultRegion, "german"},
        {0, std::nullopt, 1, "polish"},
        {4, std::nullopt, 4, "russian"},
        {7, std::nullopt, 6, "greek"},
        {7, std::nullopt, kDefaultRegion, "english"},  // 111 names nothing in the Level 1 table
        {4, 0x20, kDefaultRegion, "russian"},          // a designation's group wins over the region
        {0, 0x1D, kDefaultRegion, "croatian"},         // group 3 option 0 names nothing; the designation does
        {0, 0x58, 4, "serbian"},                       // group 11 names nothing: the region's
        {5, 0x50, kDefaultRegion, "hebrew"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetName(ResolveCharacterSet(c.option, c.designation, c.region)), c.expected)
            << c.option << " " << c.designation.value_or(-1) << " " << c.region;
}

TEST(Designations, EveryRegionIsNamedAndEverySetReachable) {
    std::set<std::string_view> names;
    for (const Region& region : Regions()) EXPECT_TRUE(names.insert(region.name).second) << region.name;
    EXPECT_EQ(Regions().front().group, kDefaultRegion);
    for (const CharacterSet& set : DesignatableSets()) {
        const auto named = SetNamed(SetName(set));
        ASSERT_TRUE(named) << SetName(set);
        EXPECT_EQ(named->g0, set.g0);
        EXPECT_EQ(named->subset, set.subset);
    }
}

}  // namespace
}  // namespace teleslice
