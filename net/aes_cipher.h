// AES-256-CBC as the devices use it: a zero initial vector and zero filling up to whole blocks,
// no other padding. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device_keys.h"

namespace tovan {

inline constexpr size_t kAesBlock = 16;

// The plaintext followed by zero bytes up to a whole number of blocks (one block when empty).
std::vector<uint8_t> AesEncrypt(const std::string& plaintext, const AesKey& key);

// The plaintext up to its first zero byte. False when the length is not a whole number of blocks
// or the cipher fails.
bool AesDecrypt(const uint8_t* ciphertext, size_t length, const AesKey& key,
                std::string& plaintext);

}  // namespace tovan
