// tovan --copy-to-shared-store: the desk's own device list and history copied once into the
// shared store its [DATABASE] Url names, before the desk is switched over. Prints what it did.
// Threads: the main thread, before any other starts.
#pragma once

namespace tovan {

// The program's exit status: 0 when everything is on the server, 2 when it could not be.
int CopyToSharedStore();

}  // namespace tovan
