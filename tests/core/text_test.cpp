#include "text.h"

#include <gtest/gtest.h>

namespace tovan {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
    // A character beyond U+FFFF makes the round trip cover a surrogate pair.
    const std::u16string text = u"Tür 門 \U0001F6AA end";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(u"Tür"), "T\xC3\xBCr");
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},          // cut short
        {"\xC0\xAF", u"\uFFFD"},      // overlong
        {"\xED\xA0\x80", u"\uFFFD"},  // an encoded surrogate
        {"\xE4\xB8x", u"\uFFFDx"},    // continuation missing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
    }
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(EscapeControls, WritesControlCharactersAsCodes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain Tür 100%", "plain Tür 100%"},
        {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"csi \xc2\x9b"
         "2J and \xc2\xa0",
         "csi \\u009b2J and \xc2\xa0"},  // C1 goes, NBSP stays
        {"cut \xc2", "cut \xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace tovan
