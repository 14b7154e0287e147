/*
 * Loads the three key texts from the KEYS section of an INI file and checks each for its exact
 * length and character set. It also turns texts into 32-byte AES keys, filling any shortfall with
 * the character '0'.
 */
#include "device_keys.h"

#include "data_paths.h"
#include "helpers.h"
#include "ini_file.h"
#include "log.h"

namespace tovan {

namespace {

bool AllOf(const std::string& text, size_t length, bool (*ok)(char)) {
    // The length must match exactly, so a longer text fails as well.
    if (text.size() != length) {
        return false;
    }
    for (char c : text) {
        if (!ok(c)) {
            return false;
        }
    }
    return true;
}

bool UpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool Printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

AesKey KeyFromBytes(const std::string& bytes) {
    AesKey key;
    // '0' here is the digit character, not a zero byte; bytes past the 32nd are dropped.
    key.fill('0');
    for (size_t i = 0; i < key.size() && i < bytes.size(); ++i) {
        key[i] = static_cast<uint8_t>(bytes[i]);
    }
    return key;
}

}  // namespace

AesKey DeviceKeys::Derive(const std::string& keyText) const {
    // A 12-digit key text plus the 20-character suffix makes exactly 32 bytes. Only the ASCII
    // letters a to z are changed.
    std::string text = (keyText + keySuffix).substr(0, 32);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return KeyFromBytes(text);
}

AesKey DeviceKeys::StatusKey() const {
    return KeyFromBytes(statusKey);
}

DeviceKeys LoadDeviceKeys(const std::string& path) {
    DeviceKeys keys;
    keys.consoleKeyText = ReadIniValue(path, "KEYS", "ConsoleKeyText").value_or("");
    keys.keySuffix = ReadIniValue(path, "KEYS", "KeySuffix").value_or("");
    keys.statusKey = ReadIniValue(path, "KEYS", "StatusKey").value_or("");
    // The checks run in order, and only the first failure is logged. valid is set only when all
    // three pass, and the texts are kept either way.
    if (!AllOf(keys.consoleKeyText, 12, UpperHex)) {
        LogError("%s: ConsoleKeyText in %s must be 12 upper-case hexadecimal digits.",
                 "LoadDeviceKeys", path.c_str());
    } else if (!AllOf(keys.keySuffix, 20, Printable)) {
        LogError("%s: KeySuffix in %s must be 20 printable ASCII characters.", "LoadDeviceKeys",
                 path.c_str());
    } else if (!AllOf(keys.statusKey, 32, Printable)) {
        LogError("%s: StatusKey in %s must be 32 printable ASCII characters.", "LoadDeviceKeys",
                 path.c_str());
    } else {
        keys.valid = true;
    }
    return keys;
}

std::string DeviceKeysPath() {
    return GetDataPathUtf8(u"config/System/keys.ini");
}

}  // namespace tovan
