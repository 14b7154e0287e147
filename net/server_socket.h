// The device socket: UDP 8502 on every interface. A receive thread hands every datagram that is
// not the console's own to the controller's queue; sends go out on the caller's thread.
// Threads: Start and Stop on the window thread; the receive thread reads; any thread sends.
// The socket handle and local address are written before the receive thread starts and only
// read while it runs. m_ownLock guards the PC's own addresses (refreshed by the receive thread
// when interfaces change and by every scan); m_scanLock keeps one scan's interface choice and
// its sends together.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_ports.h"

namespace tovan {

class CServerSocket {
public:
    // Hands one received packet (a whole SocketPacket) to the controller's queue.
    using PacketSink = std::function<int(const void* data, int32_t length, int32_t msgId)>;

    static CServerSocket* GetInstance();

    CServerSocket() = default;
    virtual ~CServerSocket();
    CServerSocket(const CServerSocket&) = delete;
    CServerSocket& operator=(const CServerSocket&) = delete;

    enum class OpenFailure { kNoSocket, kPortTaken };

    // Binds the port on every interface: 0, or -1 with the reason (the port is taken when
    // another copy of the console runs). Nothing is received yet.
    int Open(uint16_t port = kConsolePort, OpenFailure* failure = nullptr);
    // Starts the receive thread, which hands every datagram not the console's own to the sink.
    int StartReceiving(PacketSink sink);
    // Open, then StartReceiving: 0, or -1 when either fails.
    int Start(PacketSink sink, uint16_t port = kConsolePort);
    // Orderly end: the receive thread finishes and the socket closes.
    void Stop();

    // 0 when the whole datagram was sent, otherwise -1 (also before Start).
    int SendUdpMsg(int count, const std::u16string& address, uint16_t port,
                   const uint8_t* bytes) const;

    // Sends a multicast datagram out of every interface a scan uses (one send each); 0 when at
    // least one interface took the whole datagram, -1 otherwise (also before Start).
    int SendMulticastMsg(int count, const std::u16string& group, uint16_t port,
                         const uint8_t* bytes);

    // The address that stands for this PC in texts and logs.
    const std::u16string& LocalAddress() const { return m_localAddress; }
    // Whether a datagram from this address is the console's own.
    bool IsOwnAddress(const std::u16string& address);
    // Reads the PC's addresses again: interfaces come and go while the console runs.
    void RefreshOwnAddresses();

private:
    void ReceiveThread();
    void HandOver(const struct SocketPacket& packet);

    int m_socket = -1;
    uint16_t m_port = 0;
    int m_wake[2] = {-1, -1};  // tells the receive thread to end without waiting out its second
    int m_addressEvents = -1;  // netlink: the kernel tells when an IPv4 address comes or goes
    std::u16string m_localAddress;
    PacketSink m_sink;
    std::thread m_receiver;
    std::mutex m_ownLock;
    std::vector<std::u16string> m_ownAddresses;
    std::mutex m_scanLock;
};

}  // namespace tovan
