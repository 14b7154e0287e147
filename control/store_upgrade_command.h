// tovan --upgrade-shared-store [URL]: the site's administrator brings the shared store's tables up
// to this console's layout, as the owner's role (URL, else [DATABASE] Url), and grants the desks'
// group what desks may do; the desks' own roles may not. Prints what it did.
// Threads: the main thread, before any other starts.
#pragma once

namespace tovan {

// The program's exit status: 0 when the layout is this console's and the desks may use it, 2
// when it could not be done.
int UpgradeSharedStore(const char* url);

}  // namespace tovan
