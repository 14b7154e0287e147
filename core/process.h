// Ending the process from a failed start: no destructors run while other threads may still use
// what they would destroy.
#pragma once

namespace tovan {

// Status of a start that could not complete (no log port, no database, no device socket).
inline constexpr int kExitStartFailure = 1;

[[noreturn]] void EndProcess(int status);

// Keeps freed heap for reuse instead of handing it back at once: the device list rebuilds a list
// of up to thousands of records every two seconds, and returning and faulting those pages in
// again costs more than the list itself. Picture-sized blocks stay on the heap too.
void KeepFreedMemoryForReuse();

}  // namespace tovan
