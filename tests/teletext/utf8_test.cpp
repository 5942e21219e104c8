// UTF-8 of one character of each length.
#include "teletext/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace teleslice {
namespace {

TEST(Utf8, EncodesEveryLength) {
    std::string out;
    AppendUtf8(out, U'A');
    AppendUtf8(out, U'£');
    AppendUtf8(out, U'←');
    AppendUtf8(out, U'\U0001FB00');
    EXPECT_EQ(out, "A\xC2\xA3\xE2\x86\x90\xF0\x9F\xAC\x80");
}

}  // namespace
}  // namespace teleslice
