/*
 * Parses device descriptions from the command line into DeviceIdentity values and completes them.
 * ApplyDevicePairs walks a key=value list, splitting it with NextPair and then checking and
 * storing each pair with ApplyPair. AppendRange makes copies of a default identity at consecutive
 * host addresses. CompleteDevices runs once over the finished list: it fills empty fields, refuses
 * duplicate addresses and MACs, and applies the silent list. Every value is checked for length and
 * control characters before it reaches an identity, and the caller's error string carries back the
 * first failure.
 */
#include "device_list.h"

#include <arpa/inet.h>

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "percent_decode.h"

namespace devsim {

namespace {

// Long enough for any real name; short enough that every message fits one datagram.
constexpr size_t kMaxValueBytes = 200;

bool HexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ValidMac(std::string_view mac) {
    // Accepts two forms only: twelve bare hex digits, or 17 characters with colons at positions 2,
    // 5, 8, 11 and 14. Dashes and mixed forms fail.
    if (mac.size() == 12) {
        for (char c : mac) {
            if (!HexDigit(c)) {
                return false;
            }
        }
        return true;
    }
    if (mac.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < mac.size(); ++i) {
        // i % 3 == 2 picks out the separator positions. For 0C:11:..., index 2 must be ':' and
        // indexes 0, 1, 3 and 4 must be hex digits.
        if (i % 3 == 2 ? mac[i] != ':' : !HexDigit(mac[i])) {
            return false;
        }
    }
    return true;
}

bool PlainValue(std::string_view value) {
    // The limit is in bytes, so a multi-byte UTF-8 name reaches it with fewer characters.
    if (value.size() > kMaxValueBytes) {
        return false;
    }
    for (unsigned char c : value) {
        // Rejects bytes below 0x20 and DEL. Bytes from 0x80 upward pass, so UTF-8 text is allowed.
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Splits the next "key=value" off pairs; a value may stand in double quotes with \" and \\ inside.
bool NextPair(std::string_view& pairs, std::string& key, std::string& value, std::string& error) {
    // The key runs to the first '='. In the unquoted form the value runs to the next comma, so
    // name=a=b gives the value a=b.
    const size_t equals = pairs.find('=');
    if (equals == std::string_view::npos) {
        error = "expected key=value in '" + std::string(pairs) + "'";
        return false;
    }
    key.assign(pairs.substr(0, equals));
    pairs.remove_prefix(equals + 1);
    value.clear();
    if (!pairs.empty() && pairs.front() == '"') {
        size_t i = 1;
        for (; i < pairs.size() && pairs[i] != '"'; ++i) {
            if (pairs[i] == '\\' && i + 1 < pairs.size()) {
                ++i;
            }
            value += pairs[i];
        }
        // Running off the end means no closing quote was found. This includes a value that ends
        // with a lone backslash.
        if (i >= pairs.size()) {
            error = "unterminated quote in the value of " + key;
            return false;
        }
        pairs.remove_prefix(i + 1);
        if (!pairs.empty() && pairs.front() != ',') {
            error = "expected ',' after the quoted value of " + key;
            return false;
        }
    } else {
        const size_t comma = pairs.find(',');
        value.assign(pairs.substr(0, comma));
        // With no comma left, the value runs to the end and pairs becomes empty. Otherwise the
        // comma stays for the step below.
        pairs.remove_prefix(comma == std::string_view::npos ? pairs.size() : comma);
    }
    if (!pairs.empty()) {
        // Drops the separating comma so the next call starts at a key. A trailing comma leaves
        // pairs empty, which ends the list.
        pairs.remove_prefix(1);  // the comma
    }
    return true;
}

bool ApplyPair(const std::string& key, const std::string& value, bool identityKeys,
               DeviceIdentity& device, std::string& error) {
    // Checked before the key is looked at, so user and password are also limited in their encoded
    // form.
    if (!PlainValue(value)) {
        error = "the value of " + key + " is longer than 200 bytes or holds control characters";
        return false;
    }
    // Shared defaults are copied onto many devices, so an ip, mac or name given there would repeat
    // on all of them.
    if (!identityKeys && (key == "ip" || key == "mac" || key == "name")) {
        error = key + "= belongs to one device, not to shared defaults";
        return false;
    }
    if (key == "ip") {
        if (!ParseIPv4(value, device.address)) {
            error = "ip=" + value + " is not a dotted IPv4 address";
            return false;
        }
        // ip is stored only after the address parsed, so the text and the numeric address describe
        // the same host.
        device.ip = value;
    } else if (key == "mac") {
        if (!ValidMac(value)) {
            error = "mac=" + value + " is not six hexadecimal pairs (0C:11:05:AA:BB:01)";
            return false;
        }
        device.mac = value;
    } else if (key == "name") {
        device.name = value;
    } else if (key == "type") {
        const auto type = DeviceTypeFromOption(value);
        if (!type) {
            error = "type=" + value + " is not door, indoor or management";
            return false;
        }
        device.type = *type;
    } else if (key == "fw") {
        device.firmware = value;
    } else if (key == "model") {
        device.model = value;
    } else if (key == "hw") {
        device.hardware = value;
    } else if (key == "id") {
        device.deviceId = value;
    } else if (key == "ext") {
        device.extension = value;
    } else if (key == "mode") {
        if (value != "0" && value != "2" && value != "3") {
            error = "mode=" + value + " is not 0, 2 or 3";
            return false;
        }
        // The value is already known to be "0", "2" or "3", so its first character alone gives the
        // mode.
        device.mode = static_cast<uint16_t>(value[0] - '0');
    } else if (key == "discover") {
        if (value != "yes" && value != "no") {
            error = "discover=" + value + " is not yes or no";
            return false;
        }
        device.answersDiscover = value == "yes";
    } else if (key == "impostor") {
        if (value != "yes" && value != "no") {
            error = "impostor=" + value + " is not yes or no";
            return false;
        }
        device.impostor = value == "yes";
    } else if (key == "video") {
        if (value != "yes" && value != "no") {
            error = "video=" + value + " is not yes or no";
            return false;
        }
        // Sets the optional, so video=no overrides the door default in HasVideo.
        device.video = value == "yes";
    } else if (key == "user" || key == "password") {
        // Percent-encoded, so that the account may hold commas, quotes or any other byte.
        const std::optional<std::string> decoded = PercentDecode(value);
        if (!decoded) {
            error = key + "=" + value + " holds a '%' without two hexadecimal digits (%25 is '%')";
            return false;
        }
        // Checked again after decoding, because %0A is plain text before decoding and a control
        // character after it.
        if (!PlainValue(*decoded)) {
            error = key + "=" + value + " encodes a control character";
            return false;
        }
        // Basic authentication splits "user:password" at the first colon.
        if (key == "user" && decoded->find(':') != std::string::npos) {
            error = "user=" + value + " holds a colon";
            return false;
        }
        (key == "user" ? device.user : device.password) = *decoded;
    } else {
        error = "unknown device key '" + key + "'";
        return false;
    }
    return true;
}

const char* DefaultModel(DeviceType type) {
    switch (type) {
        case DeviceType::kIndoor:
            return "TV-I70";
        case DeviceType::kManagement:
            return "TV-M90";
        case DeviceType::kDoor:
            break;
    }
    return "TV-D21";
}

// A locally administered MAC that carries the low three bytes of the address, so that distinct
// addresses on one loopback get distinct MACs across separate runs too.
std::string MacForAddress(in_addr address) {
    const uint32_t host = ntohl(address.s_addr);
    char text[20];
    std::snprintf(text, sizeof(text), "02:54:56:%02X:%02X:%02X", (host >> 16) & 0xFF,
                  (host >> 8) & 0xFF, host & 0xFF);
    return text;
}

}  // namespace

bool ParseIPv4(const std::string& text, in_addr& address) {
    // inet_pton returns 1 only for text it fully accepts as an IPv4 address.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool ApplyDevicePairs(std::string_view pairs, bool identityKeys, DeviceIdentity& device,
                      std::string& error) {
    // An empty description is an error, whereas a trailing comma after real pairs is not.
    if (pairs.empty()) {
        error = "empty device description";
        return false;
    }
    std::string key;
    std::string value;
    while (!pairs.empty()) {
        if (!NextPair(pairs, key, value, error) ||
            !ApplyPair(key, value, identityKeys, device, error)) {
            return false;
        }
    }
    return true;
}

bool AppendRange(const DeviceIdentity& defaults, size_t count, const std::string& firstIp,
                 std::vector<DeviceIdentity>& devices, std::string& error) {
    in_addr first{};
    if (!ParseIPv4(firstIp, first)) {
        error = "--first-ip " + firstIp + " is not a dotted IPv4 address";
        return false;
    }
    uint64_t host = ntohl(first.s_addr);
    for (size_t i = 0; i < count; ++i) {
        while ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF) {
            ++host;
        }
        if (host > 0xFFFFFFFEu) {
            error = "the address range from " + firstIp + " runs past 255.255.255.254";
            return false;
        }
        DeviceIdentity device = defaults;
        device.address.s_addr = htonl(static_cast<uint32_t>(host));
        char text[INET_ADDRSTRLEN];
        // Builds the text from the numeric address, so ip is always in the same dotted form as
        // address.
        inet_ntop(AF_INET, &device.address, text, sizeof(text));
        device.ip = text;
        devices.push_back(std::move(device));
        ++host;
    }
    return true;
}

bool CompleteDevices(std::vector<DeviceIdentity>& devices, const std::vector<std::string>& silent,
                     std::string& error) {
    if (devices.empty()) {
        error = "no devices: give --device or --devices";
        return false;
    }
    // Checked before the per-device pass, so an oversized list fails before any field is filled.
    if (devices.size() > kMaxDevices) {
        error = "more than " + std::to_string(kMaxDevices) + " devices";
        return false;
    }
    std::unordered_map<std::string, size_t> byIp;
    std::unordered_set<std::string> macs;
    for (size_t i = 0; i < devices.size(); ++i) {
        DeviceIdentity& device = devices[i];
        if (device.ip.empty()) {
            error = "every --device needs ip=";
            return false;
        }
        // The map also records each address's index, which the silent list uses below.
        if (!byIp.emplace(device.ip, i).second) {
            error = "two devices have the address " + device.ip;
            return false;
        }
        if (device.mac.empty()) {
            // A MAC derived from the address is then checked for duplicates just like a given one.
            device.mac = MacForAddress(device.address);
        }
        // Compared without colons and in upper case, so 0c:11:05:aa:bb:01 and 0C1105AABB01 count
        // as the same MAC.
        std::string upper = BareMac(device.mac);
        for (char& c : upper) {
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        // An impostor may repeat a MAC, but its MAC is still inserted. A later non-impostor with
        // the same MAC is therefore refused.
        if (!macs.insert(upper).second && !device.impostor) {
            error = "two devices have the MAC " + device.mac;
            return false;
        }
        char number[24];
        // One-based and zero-padded: the third device gets 00003, so an unnamed door becomes Door
        // 00003.
        std::snprintf(number, sizeof(number), "%05zu", i + 1);
        if (device.name.empty()) {
            device.name = std::string(DeviceTypeTitle(device.type)) + " " + number;
        }
        if (device.model.empty()) {
            device.model = DefaultModel(device.type);
        }
        if (device.deviceId.empty()) {
            device.deviceId = BareMac(device.mac);
        }
        if (device.extension.empty()) {
            // Extensions start at 101 for the first device, so the third gets 103.
            device.extension = std::to_string(100 + i + 1);
        }
    }
    // Silent addresses are matched as text against each device's ip, so they must be spelled the
    // same way.
    for (const std::string& ip : silent) {
        const auto found = byIp.find(ip);
        if (found == byIp.end()) {
            error = "--silent " + ip + " is not the address of a device";
            return false;
        }
        devices[found->second].answersDiscover = false;
    }
    return true;
}

}  // namespace devsim
