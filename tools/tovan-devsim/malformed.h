// Datagrams a faulty or hostile device might send, to prove the console survives them.
// Stateless apart from the random source the caller owns; safe from any thread.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "device_keys.h"
#include "simulated_device.h"

namespace devsim {

enum class MalformedKind {
    kRandom,      // random bytes
    kTruncated,   // the first 5 bytes of a frame
    kLongLength,  // a header claiming far more payload than the datagram holds
    kFull4096,    // exactly 4096 bytes, plain, with no zero byte and no end of the XML
    kOver4096,    // 5000 bytes, the same pattern
    kWrongKey,    // a DiscoverAck encrypted with a key the console does not have
    kNotBlocks,   // an encrypted payload whose length is not a multiple of 16
    kNested,      // XML nested 200 levels deep
    kLongValue,   // a DeviceName of 300 characters
    kPathName,    // a DeviceName with quotes and "../"
    kPathMac,     // a MAC of "../../x"
    kWrongRoot,   // a root element other than Msg
};

// Every kind with its command name, in sending order.
const std::vector<std::pair<MalformedKind, std::string_view>>& MalformedKinds();

// The kinds a name stands for: one kind, both path kinds for "path-chars", every kind for
// "all"; empty when the name is unknown.
std::vector<MalformedKind> MalformedKindsNamed(std::string_view name);

// The names a command takes, separated by spaces.
std::string MalformedNames();

// One datagram of the kind, made from the device's identity so that it looks like it came from it.
std::vector<uint8_t> BuildMalformed(MalformedKind kind, const SimulatedDevice& device,
                                    const tovan::DeviceKeys& keys, std::mt19937_64& random);

}  // namespace devsim
