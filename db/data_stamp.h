#pragma once

#include <cstdint>

namespace tovan {

// What the stored data was as of a moment: two stamps are equal only when nothing changed in
// between, by this program or another.
struct DataStamp {
    int64_t opening = 0;       // which opening of the store
    int64_t ownChanges = 0;    // rows written through this opening
    int64_t otherCommits = 0;  // moves with other writers' commits
    int64_t schema = 0;        // moves with the layout
    bool operator==(const DataStamp&) const = default;
};

}  // namespace tovan
