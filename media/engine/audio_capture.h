// The one audio input every sending channel shares: the capture device in the mix's format, with
// echo control against what the output plays. The device is open while someone listens.
// Threads: listeners come and go on call threads (m_lock); the capture's streaming thread hands
// each piece to every listener under m_listenersLock.
#pragma once

#include <functional>
#include <map>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;

namespace tovan::engine {

class AudioCapture {
public:
    // Receives 16-bit mono PCM at the mix rate; must not block, and refs what it keeps.
    using Listener = std::function<void(GstBuffer*)>;

    static AudioCapture& Get();

    // Opens the capture device if it is not open: false (logged) when it cannot be. Open the
    // output first: echo control listens to it.
    bool Open();
    // A listener's number, or -1 when no capture device can be opened.
    int Listen(Listener listener);
    // Closes the device after its last listener (-1: none was added after Open).
    void StopListening(int number);
    // Whether echo control runs on the capture now.
    bool HasEchoControl();

    // The capture's streaming thread hands a piece over.
    void Deliver(GstBuffer* buffer);

private:
    bool OpenLocked();

    std::mutex m_lock;
    GstElement* m_pipeline = nullptr;
    bool m_echoControl = false;
    std::mutex m_listenersLock;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 0;
};

}  // namespace tovan::engine
