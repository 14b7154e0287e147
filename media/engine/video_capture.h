// Cameras: what is attached, and one opened camera whose pictures go to whoever listens (the
// renderers of its preview, a video channel's sender) and whose last picture can be taken.
// TOVAN_VIDEO_SOURCE, a GStreamer bin description, stands in as the only camera.
// Threads: made, listened to and released on call threads (m_lock guards the listeners and the
// last picture); the capture's streaming thread delivers pictures.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

namespace tovan::engine {

struct CaptureDeviceInfo {
    std::string name;
    std::string uniqueId;
};

// The cameras attached now, in a stable order.
std::vector<CaptureDeviceInfo> ListCaptureDevices();

// A picture in I420, as the snapshot hands it over.
struct Snapshot {
    std::vector<unsigned char> data;
    int width = 0;
    int height = 0;
};

class VideoCapture {
public:
    using Listener = std::function<void(GstSample*)>;

    ~VideoCapture();
    // Opens the camera of that unique id: false (logged) when it is not there.
    bool Allocate(const std::string& uniqueId);
    // Starts the pictures flowing: false (logged) when the camera does not start.
    bool Start();
    void Stop();
    bool IsStarted() const { return m_started; }

    int Listen(Listener listener);
    void StopListening(int number);
    // The last picture: false when none came yet.
    bool TakeSnapshot(Snapshot& picture);

    void Deliver(GstSample* sample);

private:
    GstElement* m_pipeline = nullptr;
    bool m_started = false;
    std::mutex m_lock;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 0;
    GstSample* m_last = nullptr;
};

}  // namespace tovan::engine
