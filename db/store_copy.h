// Moving a desk onto the site's shared store: its own device list and history copied in once.
// Run again, it adds nothing: devices are matched by MAC, call rows by their Call-ID (rows from
// before Call-IDs get one made from the desk and the row), door rows by a key made likewise.
// Threads: the caller's.
#pragma once

#include <string>

#include "store.h"

namespace tovan {

struct StoreCopyCounts {
    int devices = 0;  // added
    int devicesThere = 0;
    int calls = 0;
    int callsThere = 0;
    int doors = 0;
    int doorsThere = 0;
};

// 0, or -1 with *why when a row could not be written (what was copied stays; a second run
// goes on from there).
int CopyStore(Store& from, Store& to, const std::string& desk, StoreCopyCounts* counts,
              std::u16string* why);

}  // namespace tovan
