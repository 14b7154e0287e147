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
}

}  // namespace tovan
