// SIGTERM, SIGHUP and SIGINT (a desktop logging out, a system shutting down, Ctrl+C in a terminal)
// end the console the way closing its main window does: the window thread's loops end and the
// program's own exit runs, so a call that rang keeps its history row. A second signal while that
// exit runs ends the process at once.
// Threads: the handler only writes to a pipe; the window thread reads it.
#pragma once

namespace tovan {

// Installs the handlers; call on the window thread once the application object exists.
void EndOnExitSignals();

}  // namespace tovan
