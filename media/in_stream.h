// A source of PCM the engine pulls from on its playout thread.
#pragma once

#include <cstddef>

namespace tovan {

class InStream {
public:
    virtual ~InStream() = default;
    // Fills up to length bytes; the number of bytes delivered, 0 at the end.
    virtual int Read(void* buffer, size_t length) = 0;
    virtual int Rewind() { return -1; }
};

}  // namespace tovan
