// Numbers and names as the stand-in's messages write them: one hexadecimal
// form for statuses, notices and kernel call records alike.
#include "host/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HexCase {
    uint32_t value;
    int digits;
    const char* text;
};

constexpr HexCase kHexCases[] = {
    {42, 8, "0x0000002A"},
    {42, 1, "0x2A"},
    {0, 1, "0x0"},
    {0xC000000D, 8, "0xC000000D"},
    {0xC000000D, 1, "0xC000000D"},
};

TEST(Names, HexIsUpperCaseWithAtLeastTheDigitsAsked) {
    for (const HexCase& c : kHexCases) EXPECT_EQ(host::Hex(c.value, c.digits), c.text) << c.text;
}

TEST(Names, StatusTextNamesKnownStatusesAndGivesTheNumberOfOthers) {
    EXPECT_EQ(host::StatusText(STATUS_INVALID_PARAMETER), "STATUS_INVALID_PARAMETER (0xC000000D)");
    EXPECT_EQ(host::StatusText(static_cast<NTSTATUS>(0xC0DE0001)), "0xC0DE0001");
}

}  // namespace
