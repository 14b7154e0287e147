// Lines for whoever drives the simulator: answers and events on stdout, problems on stderr.
// Any thread may write; each line is written under the stream's own lock, so lines never mix.
#pragma once

namespace devsim {

#define DEVSIM_PRINTF __attribute__((format(printf, 1, 2)))

// One line on stdout, flushed at once (tests wait for these).
void SayLine(const char* format, ...) DEVSIM_PRINTF;
// One line on stderr, after "tovan-devsim: ".
void WarnLine(const char* format, ...) DEVSIM_PRINTF;

}  // namespace devsim
