#include "output.h"

#include <cstdarg>
#include <cstdio>

namespace devsim {

namespace {

void Write(FILE* stream, const char* prefix, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

void Write(FILE* stream, const char* prefix, const char* format, va_list arguments) {
    flockfile(stream);
    std::fputs(prefix, stream);
    std::vfprintf(stream, format, arguments);
    std::fputc('\n', stream);
    std::fflush(stream);
    funlockfile(stream);
}

}  // namespace

void SayLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Write(stdout, "", format, arguments);
    va_end(arguments);
}

void WarnLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Write(stderr, "tovan-devsim: ", format, arguments);
    va_end(arguments);
}

}  // namespace devsim
