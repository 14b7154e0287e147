// Ending the process from a failed start: no destructors run while other threads may still use
// what they would destroy.
#pragma once

namespace tovan {

// Status of a start that could not complete (no log port, no database, no device socket).
inline constexpr int kExitStartFailure = 1;

[[noreturn]] void EndProcess(int status);

}  // namespace tovan
