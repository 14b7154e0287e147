#include "text.h"

#include <gtest/gtest.h>

namespace tovan {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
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

}  // namespace
}  // namespace tovan
