// Recognises the console's Discover among whatever reaches the discovery port.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device_keys.h"

namespace devsim {

struct DiscoverRequest {
    int32_t msgSeq = 0;
};

// True for an encrypted Discover whose text has root Msg with Type "Discover"; otherwise false
// with why it was not one.
bool ReadDiscover(const uint8_t* datagram, size_t length, const tovan::AesKey& consoleKey,
                  DiscoverRequest& request, std::string& why);

}  // namespace devsim
