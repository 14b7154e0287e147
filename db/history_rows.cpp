/*
 * Text forms of the call enums, random row keys and UTC time texts for the history rows.
 * CallResultOf reverses CallResultText for the four named results and maps every other text to
 * missed, in step with the kMissed fallthrough in CallResultText.
 */
#include "history_rows.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "text.h"

namespace tovan {

const char16_t* CallDirectionText(CallDirection direction) {
    return direction == CallDirection::kOut ? u"out" : u"in";
}

const char16_t* CallResultText(CallResult result) {
    switch (result) {
        case CallResult::kAnswered:
            return u"answered";
        case CallResult::kRefused:
            return u"refused";
        case CallResult::kFailed:
            return u"failed";
        case CallResult::kElsewhere:
            return u"elsewhere";
        case CallResult::kMissed:
            break;
    }
    return u"missed";
}

CallResult CallResultOf(std::u16string_view text) {
    for (const CallResult result : {CallResult::kAnswered, CallResult::kRefused,
                                    CallResult::kFailed, CallResult::kElsewhere}) {
        if (text == CallResultText(result)) {
            return result;
        }
    }
    return CallResult::kMissed;
}

std::u16string NewRowKey() {
    // One generator per thread, seeded once from random_device, so threads draw keys without a
    // lock. Two 64-bit draws give the 32 hexadecimal digits.
    thread_local std::mt19937_64 random{std::random_device{}()};
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return FromUtf8(text);
}

std::u16string UtcText(int64_t secondsSinceEpoch) {
    const std::time_t moment = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    // gmtime_r fills the caller's parts rather than a shared buffer, and it keeps the time in UTC
    // whatever the local zone is.
    gmtime_r(&moment, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return FromUtf8(text);
}

std::u16string UtcNow() {
    return UtcText(static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace tovan
