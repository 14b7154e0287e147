/*
 * Turns a CLOCK_REALTIME reading into the milliseconds of its UTC day and codes that value as the
 * guarded, parity-checked row of blocks the test picture draws.
 */
#include "time_code.h"

namespace devsim {

uint32_t MillisecondsOfDay(const timespec& realtime) {
    constexpr int64_t kSecondsPerDay = 86400;
    const int64_t seconds = static_cast<int64_t>(realtime.tv_sec) % kSecondsPerDay;
    return static_cast<uint32_t>(seconds * 1000 + realtime.tv_nsec / 1000000);
}

std::array<bool, kTimeCodeBlocks> TimeCodeBlocks(uint32_t millisecondsOfDay) {
    std::array<bool, kTimeCodeBlocks> blocks{};
    blocks[0] = true;
    blocks[kTimeCodeBlocks - 2] = true;
    blocks[kTimeCodeBlocks - 1] = true;
    // Starting true and flipping on every 1 keeps the total of ones odd: a value with two 1 bits
    // leaves parity true, three ones in all.
    bool parity = true;  // odd: the ones of value and parity together
    for (int bit = 0; bit < kTimeCodeBits; ++bit) {
        const bool one = ((millisecondsOfDay >> (kTimeCodeBits - 1 - bit)) & 1u) != 0;
        blocks[2 + bit] = one;
        parity = parity != one;
    }
    blocks[2 + kTimeCodeBits] = parity;
    return blocks;
}

}  // namespace devsim
