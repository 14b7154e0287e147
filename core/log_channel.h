// The local log channel: one UDP socket bound on 127.0.0.1, sending each record as one datagram
// to the viewer on port 106.
// Threads: every thread writes; Write is a single sendto on a socket that Open set before any
// writer could see it, so no lock is needed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tovan {

class CCommBase {
public:
    virtual ~CCommBase() = default;
    virtual int Open() = 0;
    virtual int Read(void* buffer, int size) = 0;
    virtual int Write(const void* data, int count) = 0;
    virtual int Close() = 0;
};

class CCommUdp : public CCommBase {
public:
    static constexpr uint16_t kFirstPort = 122;
    static constexpr uint16_t kLastPort = 137;
    static constexpr uint16_t kViewerPort = 106;

    // Binds the first free port of 122 to 137; where the system refuses them for lack of
    // privilege, any free port. Returns 0, or ends the process when no port can be had.
    int Open() override;
    int Read(void* buffer, int size) override;
    // The count when the whole datagram left, otherwise -1 (also without a socket).
    int Write(const void* data, int count) override;
    int Close() override;

    // The local port bound, or 0 while closed.
    uint16_t LocalPort() const;

private:
    std::atomic<int> m_socket{-1};
};

class CCommControl {
public:
    static CCommControl* GetInstance();
    virtual ~CCommControl();

    CCommUdp& Channel() { return m_channel; }

private:
    CCommControl() = default;
    CCommUdp m_channel;
};

}  // namespace tovan
