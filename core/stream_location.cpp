/*
 * Builds RTSP locations for a camera from its address, optionally with user and password placed
 * before the host.
 */
#include "stream_location.h"

namespace tovan {

std::u16string LiveLocation(const std::u16string& ip) {
    return u"rtsp://" + ip + u"/live/ch00";
}

std::u16string LiveLocationWithCredentials(const std::u16string& user,
                                           const std::u16string& password,
                                           const std::u16string& ip) {
    return u"rtsp://" + user + u":" + password + u"@" + ip + u"/live/ch00_0";
}

std::u16string AddCredentialsToUrl(const std::u16string& location, const std::u16string& user,
                                   const std::u16string& password) {
    if (user.empty() && password.empty()) {
        return location;
    }
    const size_t scheme = location.find(u"://");
    if (scheme == std::u16string::npos || scheme == 0) {
        return location;
    }
    return location.substr(0, scheme + 3) + user + u":" + password + u"@" +
           location.substr(scheme + 3);
}

}  // namespace tovan
