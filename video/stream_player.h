// What a video surface needs from a player of device streams. The program plays with
// CVlcPlayer; tests record what the windows ask of it.
// Threads: driven by its owner's window thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace tovan {

class StreamPlayer {
public:
    virtual ~StreamPlayer() = default;
    // The native window to draw into (an X window id).
    virtual void SetWindow(uintptr_t window) = 0;
    // A UTF-8 location; replaces any stream playing.
    virtual int Open(const char* location) = 0;
    // Returns at once; connecting and decoding go on in the background.
    virtual int Play() = 0;
    virtual void Stop() = 0;
    // Milliseconds of pictures shown; stands still while none arrive.
    virtual int64_t GetTime() const = 0;
    // Milliseconds between the last two pictures; 0 before the second.
    virtual int64_t PictureGapMs() const { return 0; }
    // Repaints the last picture after the window was uncovered.
    virtual void Expose() {}
    // The stream reported an error (the server went, the connection broke): it shows nothing
    // until opened again.
    virtual bool HasFailed() const { return false; }
};

using StreamPlayerFactory = std::unique_ptr<StreamPlayer> (*)();

}  // namespace tovan
