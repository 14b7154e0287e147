// The devices' RTSP servers (gst-rtsp-server) and the thread that runs them on a GLib main context
// of their own. Commands reach them from the network thread and wait for the video thread.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_picture.h"

namespace devsim {

struct VideoSettings {
    uint16_t port = 554;
    PictureFormat picture;
    FrameJitter jitter;
};

struct VideoDevice {
    std::string ip;
    in_addr address{};
    std::string name;
    std::string user;  // user and password both empty: no authentication
    std::string password;
};

// Threads: built and shut down by the main thread; once started, only the video thread touches
// the servers, other threads hand it work and wait (RunThere), so nothing is locked.
class VideoService {
public:
    // What a stream command did: devices it named, and how many of them now do as asked.
    struct Outcome {
        size_t named = 0;
        size_t done = 0;
    };

    explicit VideoService(VideoSettings settings);
    ~VideoService();
    VideoService(const VideoService&) = delete;
    VideoService& operator=(const VideoService&) = delete;

    // Every device listens before this returns; false with the reason when one cannot.
    bool Start(const std::vector<VideoDevice>& devices, std::string& error);

    // Starts or ends the streams of one device (by address) or of all (nullopt). Ending one
    // closes its viewers' sessions and connections and its listening socket, so a reconnect is
    // refused until it serves again.
    Outcome SetServing(std::optional<in_addr> only, bool serve);

    // Ends every stream and the video thread; Start's objects are released.
    void Shutdown();

private:
    // One device's server. Threads: the video thread once started (see the class); unguarded.
    struct Server {
        std::string ip;
        in_addr address{};
        GstRTSPServer* rtsp = nullptr;
        GSource* listener = nullptr;  // null while the device does not serve
    };

    Server MakeServer(const VideoDevice& device) const;
    bool Listen(Server& server, std::string& error);
    static void Silence(Server& server);
    void RunThere(std::function<void()> work);
    static gboolean SweepSessions(gpointer self);

    const VideoSettings m_settings;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GSource* m_sweep = nullptr;
    std::vector<Server> m_servers;
    std::thread m_thread;
};

}  // namespace devsim
