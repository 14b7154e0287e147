// The three keys shared with the device firmware, read from config/System/keys.ini
// (section KEYS). Without valid keys the console cannot speak to devices.
// Threads: read once at start, then only read, from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tovan {

using AesKey = std::array<uint8_t, 32>;

struct DeviceKeys {
    std::string consoleKeyText;  // 12 upper-case hexadecimal digits
    std::string keySuffix;       // 20 printable ASCII characters
    std::string statusKey;       // 32 printable ASCII characters, the key bytes themselves
    bool valid = false;

    // The key of a key text: the text and the suffix as UTF-8, at most 32 bytes, ASCII letters
    // in upper case; a shorter result is completed with '0' characters.
    AesKey Derive(const std::string& keyText) const;
    AesKey ConsoleKey() const { return Derive(consoleKeyText); }
    AesKey StatusKey() const;
};

// Reads and checks the keys; on a missing file or a key of the wrong form, logs why and returns
// keys that are not valid.
DeviceKeys LoadDeviceKeys(const std::string& path);

// The keys file beside the program.
std::string DeviceKeysPath();

}  // namespace tovan
