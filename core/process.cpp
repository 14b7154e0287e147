#include "process.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace tovan {

void EndProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

void KeepFreedMemoryForReuse() {
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Fixing the trim threshold also stops glibc raising its mapping threshold as blocks are
    // freed, so every picture-sized buffer of the tiles would be freshly mapped, faulted in and
    // unmapped. Blocks up to 4 MiB (a 1080p picture) stay on the heap and are reused.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

}  // namespace tovan
