// One still picture of a live stream, saved as JPEG: the call history's picture of the caller.
// A pipeline of its own that ends after the first decoded frame. Threads: the caller's (never
// the window thread: it waits up to its time limit); nothing shared between calls.
#pragma once

#include <string>

namespace tovan::engine {

// Saves the stream's first picture at path (whole or not at all): 0, or -1 (logged) when the
// stream gave none within timeoutMs or the file could not be written.
int SaveStillPicture(const std::string& location, const std::string& path, int timeoutMs);

}  // namespace tovan::engine
