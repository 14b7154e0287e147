/*
 * Tests building RTSP stream locations: a user and password are inserted after the first "://",
 * with no escaping. The location is left unchanged when both are empty, when there is no mark, or
 * when nothing precedes the mark. The live-channel locations for a device address use a different
 * path, depending on whether credentials are given.
 */
#include "stream_location.h"

#include <gtest/gtest.h>

#include "text.h"

namespace tovan {
namespace {

// An empty user with a password still gives ":pw@", and an empty password gives "admin:@".
TEST(StreamLocation, CredentialsGoAfterTheFirstSchemeMark) {
    const struct {
        const char16_t* location;
        const char16_t* user;
        const char16_t* password;
        const char16_t* result;
    } cases[] = {
        {u"rtsp://10.0.0.5/live", u"", u"", u"rtsp://10.0.0.5/live"},
        {u"rtsp://10.0.0.5/live", u"admin", u"pw", u"rtsp://admin:pw@10.0.0.5/live"},
        {u"rtsp://10.0.0.5/live", u"", u"pw", u"rtsp://:pw@10.0.0.5/live"},
        {u"rtsp://10.0.0.5/live", u"admin", u"", u"rtsp://admin:@10.0.0.5/live"},
        {u"10.0.0.5/live", u"admin", u"pw", u"10.0.0.5/live"},
        {u"://10.0.0.5", u"admin", u"pw", u"://10.0.0.5"},
        {u"rtsp://a/x?u=http://b", u"u", u"p", u"rtsp://u:p@a/x?u=http://b"},
        {u"rtsp://a", u"us er", u"p@ss:", u"rtsp://us er:p@ss:@a"},  // as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddCredentialsToUrl(c.location, c.user, c.password), c.result)
            << ToUtf8(c.location);
    }
    EXPECT_EQ(LiveLocation(u"10.0.0.5"), u"rtsp://10.0.0.5/live/ch00");
    EXPECT_EQ(LiveLocationWithCredentials(u"u", u"p", u"10.0.0.5"),
              u"rtsp://u:p@10.0.0.5/live/ch00_0");
}

}  // namespace
}  // namespace tovan
