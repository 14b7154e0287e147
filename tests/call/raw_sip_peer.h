// A hand-built SIP peer on a UDP socket at 127.0.0.5:5060, for what baresip cannot be made to
// send or answer. Threads: the test's thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tovan::test {

class RawSipPeer {
public:
    static constexpr const char* kAddress = "127.0.0.5";

    RawSipPeer();
    ~RawSipPeer();
    RawSipPeer(const RawSipPeer&) = delete;
    RawSipPeer& operator=(const RawSipPeer&) = delete;

    bool ok() const { return fd_ >= 0; }
    // One datagram to the agent at 127.0.0.1:5060, or to another port there (a SIP server).
    void Send(const std::string& text, int port = 5060);
    // The next message whose first line starts with start and that contains has; skips others.
    std::optional<std::string> Receive(const std::string& start, const std::string& has = "",
                                       std::chrono::seconds limit = std::chrono::seconds(10));

private:
    int fd_ = -1;
};

// The value of a message's first header of that name ("To", "Call-ID"), or "".
std::string HeaderOf(const std::string& message, const std::string& name);
// The body after the blank line.
std::string BodyOf(const std::string& message);
// An INVITE from 127.0.0.5 for call n; no Content-Type when type is empty. Another branch is the
// same request forked again by a proxy.
std::string RawInvite(int n, const std::string& from, const std::string& type,
                      const std::string& body, const std::string& branch = "");
// The CANCEL of RawInvite(n, from, ...), with a Reason header when reason is not empty.
std::string RawCancel(int n, const std::string& from, const std::string& reason = "",
                      const std::string& branch = "");
// The ACK for a final non-2xx response to RawInvite(n, ...).
std::string RawAck(int n, const std::string& response, const std::string& branch = "");
// A door's offer of audio at 127.0.0.5:4000, as RawRequest's INVITE carries it.
inline constexpr char kDoorOffer[] =
    "v=0\r\no=door 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
// A door's request n to a target URI through a server (INVITE with the offer, CANCEL, or the ACK
// of a failure, whose To is the answer's): From 101 at 127.0.0.5, Call-ID ring-n.
std::string RawRequest(const std::string& method, int n, const std::string& target,
                       const std::string& offer = "", const std::string& to = "");
// A response to a request: its Via, From, To (tagged), Call-ID and CSeq, and the body if any.
std::string RawResponse(const std::string& request, const std::string& status,
                        const std::string& body = "");

}  // namespace tovan::test
