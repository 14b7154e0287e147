// The time code of the test picture: a row of black and white blocks giving the milliseconds of
// the day (UTC) at which the frame was made, so a program can read a viewer's delay off a screen
// grab where text would be misread. Left to right: white, black, the 27 bits of the value (most
// significant first, white for 1), an odd parity bit over them, black, white, white. A reader
// finds the single white block on the left and the double one on the right, takes the block
// width from them, and checks the guards and the parity. The two ends differ, and the parity is
// odd, so that the space between two codes side by side never reads as one.
// Stateless; safe from any thread.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>

namespace devsim {

inline constexpr int kTimeCodeBits = 27;  // a day has 86 400 000 ms, under 2^27
inline constexpr int kTimeCodeBlocks = kTimeCodeBits + 6;

// The milliseconds since midnight UTC of a CLOCK_REALTIME reading.
uint32_t MillisecondsOfDay(const timespec& realtime);

// The blocks that code a value below 2^27; true is white.
std::array<bool, kTimeCodeBlocks> TimeCodeBlocks(uint32_t millisecondsOfDay);

}  // namespace devsim
