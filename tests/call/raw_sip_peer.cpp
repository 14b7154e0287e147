#include "raw_sip_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tovan::test {

namespace {

sockaddr_in Address(const char* ip, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &where.sin_addr);
    return where;
}

}  // namespace

// If bind fails, fd_ is left at -1. A negative descriptor is ignored by poll, so Receive then
// waits out its limit and returns nullopt.
RawSipPeer::RawSipPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in own = Address(kAddress, 5060);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawSipPeer::~RawSipPeer() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The sendto result is dropped, so a failed send is never reported to the test.
void RawSipPeer::Send(const std::string& text, int port) {
    const sockaddr_in agent = Address("127.0.0.1", port);
    [[maybe_unused]] const ssize_t sent = sendto(
        fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&agent), sizeof agent);
}

// The time left is recomputed on each pass, so the whole wait stays within limit. A message that
// does not match is read and discarded. For example, a 100 Trying is consumed while waiting for
// "SIP/2.0 200".
std::optional<std::string> RawSipPeer::Receive(const std::string& start, const std::string& has,
                                               std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<char> buffer(65536);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        // 65536 bytes holds any IPv4 UDP payload, so a datagram is never cut short.
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            continue;
        }
        std::string message(buffer.data(), static_cast<size_t>(got));
        // start must begin the message, while has may appear anywhere in it; an empty has matches
        // every message that starts right.
        if (message.rfind(start, 0) == 0 && message.find(has) != std::string::npos) {
            return message;
        }
    }
}

std::string HeaderOf(const std::string& message, const std::string& name) {
    const std::string key = "\r\n" + name + ":";
    const size_t at = message.find(key);
    if (at == std::string::npos) {
        return "";
    }
    size_t begin = at + key.size();
    while (begin < message.size() && message[begin] == ' ') {
        ++begin;
    }
    return message.substr(begin, message.find("\r\n", begin) - begin);
}

// The body is everything after the first blank line, or "" if there is no blank line.
std::string BodyOf(const std::string& message) {
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? "" : message.substr(at + 4);
}

std::string RawInvite(int n, const std::string& from, const std::string& type,
                      const std::string& body, const std::string& branch) {
    const std::string id = std::to_string(n);
    std::string text =
        "INVITE sip:console@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-raw-" +
        id + branch +
        "\r\n"
        "Max-Forwards: 70\r\n"
        "From: " +
        from + ";tag=raw" + id +
        "\r\n"
        "To: <sip:console@127.0.0.1>\r\n"
        "Call-ID: raw-" +
        id +
        "@127.0.0.5\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:door@127.0.0.5:5060>\r\n";
    // Content-Type is written only when a type is given; Content-Length always counts the body's
    // bytes.
    if (!type.empty()) {
        text += "Content-Type: " + type + "\r\n";
    }
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// SIP matches a CANCEL to its INVITE by Via branch and Call-ID, so n and branch must equal the
// INVITE's. A Reason header is added only when reason is not empty.
std::string RawCancel(int n, const std::string& from, const std::string& reason,
                      const std::string& branch) {
    const std::string id = std::to_string(n);
    return "CANCEL sip:console@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-raw-" +
           id + branch + "\r\nMax-Forwards: 70\r\nFrom: " + from + ";tag=raw" + id +
           "\r\nTo: <sip:console@127.0.0.1>\r\nCall-ID: raw-" + id +
           "@127.0.0.5\r\nCSeq: 1 CANCEL\r\n" +
           (reason.empty() ? std::string() : "Reason: " + reason + "\r\n") +
           "Content-Length: 0\r\n\r\n";
}

// The ring- prefixes, the rport Via and the fixed From 101 keep these calls apart from the raw-
// ones. To defaults to "<target>". Only an INVITE gets Contact, Content-Type and the offer body;
// every other method is sent with Content-Length 0.
std::string RawRequest(const std::string& method, int n, const std::string& target,
                       const std::string& offer, const std::string& to) {
    const std::string id = std::to_string(n);
    const bool invite = method == "INVITE";
    std::string text = method + " " + target + " SIP/2.0\r\n" +
                       "Via: SIP/2.0/UDP 127.0.0.5:5060;rport;branch=z9hG4bK-ring-" + id +
                       "\r\nMax-Forwards: 70\r\nFrom: <sip:101@127.0.0.5>;tag=door" + id +
                       "\r\nTo: " + (to.empty() ? "<" + target + ">" : to) + "\r\nCall-ID: ring-" +
                       id + "@127.0.0.5\r\nCSeq: 1 " + method + "\r\n";
    if (invite) {
        text += "Contact: <sip:101@127.0.0.5:5060>\r\nContent-Type: application/sdp\r\n";
    }
    const std::string body = invite ? offer : "";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// From and To come from the response, so the answerer's To tag reaches the ACK. Call-ID is rebuilt
// from n, so n must be the INVITE's.
std::string RawAck(int n, const std::string& response, const std::string& branch) {
    const std::string id = std::to_string(n);
    return "ACK sip:console@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-raw-" +
           id + branch +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "From: " +
           HeaderOf(response, "From") +
           "\r\n"
           "To: " +
           HeaderOf(response, "To") +
           "\r\n"
           "Call-ID: raw-" +
           id +
           "@127.0.0.5\r\n"
           "CSeq: 1 ACK\r\n"
           "Content-Length: 0\r\n\r\n";
}

std::string RawResponse(const std::string& request, const std::string& status,
                        const std::string& body) {
    // A To without a tag gets ";tag=device", as an answering device's To needs one.
    std::string to = HeaderOf(request, "To");
    if (to.find(";tag=") == std::string::npos) {
        to += ";tag=device";
    }
    std::string text = "SIP/2.0 " + status +
                       "\r\n"
                       "Via: " +
                       HeaderOf(request, "Via") +
                       "\r\n"
                       "From: " +
                       HeaderOf(request, "From") +
                       "\r\n"
                       "To: " +
                       to +
                       "\r\n"
                       "Call-ID: " +
                       HeaderOf(request, "Call-ID") +
                       "\r\n"
                       "CSeq: " +
                       HeaderOf(request, "CSeq") +
                       "\r\n"
                       "Contact: <sip:device@127.0.0.5:5060>\r\n";
    // Content-Type is added only when there is an SDP body.
    if (!body.empty()) {
        text += "Content-Type: application/sdp\r\n";
    }
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace tovan::test
