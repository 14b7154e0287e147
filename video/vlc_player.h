// CVlcPlayer: one device stream played into one window: the stream's shared source (rtspsrc
// whose jitter buffer waits up to 500 ms for a missing packet, a decoder; one per device at this
// desk, stream_source.h) feeds a pipeline of the player's own (the tile scaler, an X video sink
// drawing each picture into the window as soon as it is decoded).
// Threads: the owning window's thread drives it; GStreamer's streaming threads only add to the
// picture clock, which is atomic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stream_player.h"

typedef struct _GstElement GstElement;

namespace tovan {

struct PictureClock;
class StreamSource;

class CVlcPlayer : public StreamPlayer {
public:
    static constexpr unsigned kLatencyMs = 500;

    CVlcPlayer();
    ~CVlcPlayer() override;
    CVlcPlayer(const CVlcPlayer&) = delete;
    CVlcPlayer& operator=(const CVlcPlayer&) = delete;

    void SetWindow(uintptr_t window) override;
    int Open(const char* location) override;
    int Play() override;
    void Stop() override;
    int64_t GetTime() const override;
    int64_t PictureGapMs() const override;
    bool HasFailed() const override;
    void Expose() override;

    // The location as it may be logged: any user and password replaced by "***".
    static std::string Masked(const std::string& location);

private:
    void Release();

    uintptr_t m_window = 0;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    GstElement* m_input = nullptr;  // the source's pictures come in here
    std::shared_ptr<StreamSource> m_source;
    std::shared_ptr<PictureClock> m_clock;
};

// Starts GStreamer once for the process; false (logged) when it cannot.
bool InitStreaming();

}  // namespace tovan
