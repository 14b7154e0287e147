#include "process.h"

#include <unistd.h>

#include <cstdio>

namespace tovan {

void EndProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace tovan
