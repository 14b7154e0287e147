#include "door_request.h"

#include "helpers.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// "http://%s/fcgi/do?action=OpenDoor&UserName=%s&Password=%s&DoorNum=%d", filled in order.
std::string Format(const std::string& ip, const std::string& user, const std::string& password,
                   int door) {
    return "http://" + ip + "/fcgi/do?action=OpenDoor&UserName=" + user + "&Password=" + password +
           "&DoorNum=" + std::to_string(door);
}

}  // namespace

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string OpenDoorUrl(const std::string& ip, const std::string& user, const std::string& password,
                        int door) {
    return Format(ip, PercentEncode(user), PercentEncode(password), door);
}

HiddenCommand OpenDoorCommand(const std::string& curl, const std::string& ip,
                              const std::string& user, const std::string& password, int door) {
    HiddenCommand command;
    // -q first: no personal curl settings may change the request. No proxy: devices are local.
    command.arguments = {curl,
                         "-q",
                         "--silent",
                         "--show-error",
                         "--fail",
                         "--noproxy",
                         "*",
                         "--max-time",
                         std::to_string(kOpenDoorTimeLimitSeconds),
                         "--output",
                         "/dev/null",
                         "--config",
                         "-"};
    // The encoded URL holds no quote or backslash, so it stands in the config line as it is.
    command.input = "url = \"" + OpenDoorUrl(ip, user, password, door) + "\"\n";
    command.logText = curl + " \"" + Format(ip, PercentEncode(user), "***", door) + "\"";
    command.timeLimitMs = (kOpenDoorTimeLimitSeconds + 5) * 1000;
    return command;
}

int OpenDoor(const char16_t* ip, const char16_t* user, const char16_t* password, int door) {
    // The address comes from the store; one that is not plain IPv4 could point the URL anywhere.
    if (ip == nullptr || !IsValidIPv4(ip) || door < 1 || door > 4) {
        LogWarn("%s: not a door to open (%s, %d)", "OpenDoor",
                ip != nullptr ? ToUtf8(ip).c_str() : "", door);
        return -1;
    }
    const HiddenCommand command = OpenDoorCommand(
        GetAppPathUtf8(u"Tools/curl"), ToUtf8(ip), ToUtf8(user != nullptr ? user : u""),
        ToUtf8(password != nullptr ? password : u""), door);
    LogInfo("%s", command.logText.c_str());
    std::string printed;
    const int result = RunHiddenCommand(command, &printed);
    if (result != 0) {
        while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) {
            printed.pop_back();
        }
        LogWarn("%s: door %d of %s did not open: %s", "OpenDoor", door, ToUtf8(ip).c_str(),
                printed.c_str());
    }
    return result;
}

}  // namespace tovan
