// Call set-up of the console's SIP agent beside baresip, measured in the same run: both call one
// hand-built answering device at 127.0.0.5:5060 that timestamps what reaches its sockets.
//   press -> INVITE on the wire: the request to call until the INVITE arrives at the device.
//   200 OK -> first RTP: the device sending its 200 OK until the caller's first RTP arrives.
// The console's agent runs here on every address, each call from the one its device is reached
// by, as the console starts it; on ESTABLISH this program starts the voice at once,
// as call control does. baresip runs at 127.0.0.3, driven through ctrl_tcp. Run it inside a
// private network namespace with lo up.
//   call_setup_bench [calls]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine.h"
#include "sipcall.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The device and baresip each listen on port 5060, so each needs a loopback address of its own.
constexpr const char* kDevice = "127.0.0.5";
constexpr const char* kBaresip = "127.0.0.3";
constexpr int kControlPort = 4444;
constexpr int kRtpBase = 41000;  // the device's RTP port for its nth call: kRtpBase + 2n
constexpr auto kCallLimit = 5s;  // only there to turn a hang into a message

// Gives fractional milliseconds, so 1500 µs becomes 1.5.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The port is stored in network byte order; the rest of the zero-initialised address stays zero.
sockaddr_in Address(const char* ip, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &where.sin_addr);
    return where;
}

// Returns -1 when socket or bind fails. A socket that fails to bind is closed first, so no
// descriptor is left behind.
int BoundUdp(const char* ip, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in own = Address(ip, port);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// --- SIP text, just enough for one answering device ---

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    // A blank or all-whitespace text gives an empty string; "  a b\t" gives "a b".
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Lower-cases the name and expands the compact SIP forms, so "I" gives "call-id" and "Via" gives
// "via". Any other name comes back only lower-cased.
std::string FullName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, std::string> compact = {
        {"v", "via"},     {"f", "from"},           {"t", "to"},          {"i", "call-id"},
        {"m", "contact"}, {"l", "content-length"}, {"c", "content-type"}};
    const auto found = compact.find(name);
    return found == compact.end() ? name : found->second;
}

// The values of every header of that name (lower case, full form), in order.
std::vector<std::string> Headers(const std::string& message, const std::string& name) {
    std::vector<std::string> values;
    // Only lines after the start line and before the blank line count. Without a blank line, head
    // is npos and every line is scanned.
    const size_t head = message.find("\r\n\r\n");
    size_t at = message.find("\r\n");
    // Each pass takes the text between one CRLF and the next. When the CRLF reached is the one
    // that starts the blank line, the loop ends. For "Via: a" and "v: b", asking for "via" gives
    // {"a", "b"}.
    while (at != std::string::npos && at < head) {
        const size_t begin = at + 2;
        const size_t end = message.find("\r\n", begin);
        const std::string line = message.substr(begin, end - begin);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && FullName(Trim(line.substr(0, colon))) == name) {
            values.push_back(Trim(line.substr(colon + 1)));
        }
        at = end;
    }
    return values;
}

std::string Header(const std::string& message, const std::string& name) {
    const std::vector<std::string> values = Headers(message, name);
    // The first value, or an empty string when the header is absent.
    return values.empty() ? "" : values.front();
}

std::string Body(const std::string& message) {
    const size_t at = message.find("\r\n\r\n");
    // Everything after the blank line; Content-Length is not consulted.
    return at == std::string::npos ? "" : message.substr(at + 4);
}

std::string Response(const std::string& request, const std::string& status, const std::string& tag,
                     const std::string& body = "") {
    std::string text = "SIP/2.0 " + status + "\r\n";
    // Every Via is echoed in request order, as a response needs to follow the same path back.
    for (const std::string& via : Headers(request, "via")) {
        text += "Via: " + via + "\r\n";
    }
    std::string to = Header(request, "to");
    // A To that already carries a tag keeps it, so an in-dialog request is answered within its
    // dialog. Only a To without a tag gets this call's tag.
    if (to.find(";tag=") == std::string::npos) {
        to += ";tag=" + tag;
    }
    text += "From: " + Header(request, "from") + "\r\nTo: " + to +
            "\r\nCall-ID: " + Header(request, "call-id") + "\r\nCSeq: " + Header(request, "cseq") +
            "\r\nContact: <sip:device@" + kDevice + ":5060>\r\n";
    // Content-Type appears only with a body. Content-Length is always written, as 0 for an empty
    // body.
    if (!body.empty()) {
        text += "Content-Type: application/sdp\r\n";
    }
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool OffersPcmu(const std::string& offer) {
    const size_t media = offer.find("m=audio ");
    if (media == std::string::npos) {
        return false;
    }
    // Only the first audio media line is read. The trailing space lets a final payload type match
    // " 0 ", so "m=audio 4000 RTP/AVP 8 0" gives "... 8 0 ", which passes.
    const std::string line = offer.substr(media, offer.find("\r\n", media) - media) + " ";
    return line.find(" RTP/AVP 0 ") != std::string::npos ||
           (line.find(" RTP/AVP ") != std::string::npos && line.find(" 0 ") != std::string::npos);
}

// An SDP answer offering PCMU (payload 0, 8000 Hz, 20 ms packets, both directions) at the device's
// address on the given port.
std::string Answer(int port) {
    return std::string("v=0\r\no=device 1 1 IN IP4 ") + kDevice + "\r\ns=-\r\nc=IN IP4 " + kDevice +
           "\r\nt=0 0\r\nm=audio " + std::to_string(port) +
           " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\na=sendrecv\r\n";
}

// --- The answering device ---

struct CallTimes {
    Clock::time_point invite{};  // the INVITE's arrival
    Clock::time_point ok{};      // the 200 OK just sent
    Clock::time_point rtp{};     // the first RTP packet's arrival
    bool answered = false;
    bool gotRtp = false;
    bool ended = false;  // BYE answered
};

// Answers every INVITE at once with PCMU on its own RTP port, one call at a time. Threads: its own
// thread owns the sockets; the times go to the bench's thread under lock_.
class Device {
public:
    bool Start() {
        // The SIP socket is bound before the thread starts, so a failure returns false with no
        // thread to stop.
        sip_ = BoundUdp(kDevice, 5060);
        if (sip_ < 0) {
            return false;
        }
        thread_ = std::thread(&Device::Run, this);
        return true;
    }
    ~Device() {
        // Run sees the flag within its 50 ms poll timeout. The join comes before any close, so the
        // thread never polls a descriptor that has already been closed.
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
        CloseMedia();
        if (sip_ >= 0) {
            close(sip_);
        }
    }
    // Waits until the nth call (from 0) satisfies done; its times, whether or not it did.
    bool Wait(size_t n, const std::function<bool(const CallTimes&)>& done, CallTimes* times) {
        std::unique_lock lock(lock_);
        // The predicate runs under lock_, so calls_[n] cannot change while done reads it. The wait
        // returns false when kCallLimit passes first.
        const bool seen = changed_.wait_for(lock, kCallLimit,
                                            [&] { return calls_.size() > n && done(calls_[n]); });
        *times = calls_.size() > n ? calls_[n] : CallTimes{};
        // Even on a timeout, whatever the call reached is copied out, so Missing can name the
        // stage that never came.
        return seen;
    }

private:
    void Run() {
        // Large enough for any UDP datagram.
        std::vector<char> buffer(65536);
        while (running_) {
            pollfd wait[2] = {{sip_, POLLIN, 0}, {rtp_, POLLIN, 0}};
            // The RTP socket is polled only while a call has one. The 50 ms timeout keeps the loop
            // checking running_ during silence.
            if (poll(wait, rtp_ >= 0 ? 2 : 1, 50) <= 0) {
                continue;
            }
            // One timestamp per wake-up serves both sockets, so arrivals are stamped before any
            // parsing or answering.
            const auto at = Clock::now();
            if (rtp_ >= 0 && (wait[1].revents & POLLIN) != 0) {
                // Every packet is drained, but only the first of each call is recorded; rtpSeen_
                // is reset by each new INVITE.
                if (recv(rtp_, buffer.data(), buffer.size(), 0) > 0 && !rtpSeen_) {
                    rtpSeen_ = true;
                    Update([&](CallTimes& call) {
                        call.rtp = at;
                        call.gotRtp = true;
                    });
                }
            }
            if ((wait[0].revents & POLLIN) != 0) {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t got = recvfrom(sip_, buffer.data(), buffer.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &size);
                if (got > 0) {
                    OnMessage(std::string(buffer.data(), static_cast<size_t>(got)), from, at);
                }
            }
        }
    }

    void OnMessage(const std::string& message, const sockaddr_in& from, Clock::time_point at) {
        // A response is ignored, since this device never sends a request of its own.
        if (message.rfind("SIP/2.0 ", 0) == 0) {
            return;  // no requests of its own, so no responses to read
        }
        const std::string method = message.substr(0, message.find(' '));
        const std::string callId = Header(message, "call-id");
        // An INVITE with the current Call-ID is a retransmission. It gets the stored final
        // response again (200 OK or 488) and no new entry.
        if (method == "INVITE" && callId == callId_) {
            Send(answered_, from);  // a retransmission
        } else if (method == "INVITE") {
            callId_ = callId;
            // Closes the previous call's ports in case its BYE never arrived.
            CloseMedia();
            size_t n = 0;
            {
                std::lock_guard lock(lock_);
                n = calls_.size();
                calls_.push_back(CallTimes{});
                calls_.back().invite = at;
            }
            // Call 3, for example, gets RTP on 41006, RTCP on 41007 and the tag "dev3".
            const int port = kRtpBase + 2 * static_cast<int>(n);
            const std::string tag = "dev" + std::to_string(n);
            rtp_ = BoundUdp(kDevice, port);
            rtcp_ = BoundUdp(kDevice, port + 1);  // bound so RTCP meets no closed port
            rtpSeen_ = false;
            // The call is refused with 488 when its RTP port will not bind or the offer lacks
            // PCMU. Its entry then stays unanswered, and Missing reports "not answered".
            if (rtp_ < 0 || !OffersPcmu(Body(message))) {
                std::fprintf(stderr, "device: cannot answer call %zu\n", n);
                answered_ = Response(message, "488 Not Acceptable Here", tag);
                Send(answered_, from);
                return;
            }
            Send(Response(message, "100 Trying", tag), from);
            // Kept in answered_ so a retransmitted INVITE gets the same 200 OK.
            answered_ = Response(message, "200 OK", tag, Answer(port));
            // Taken before the send: on loopback the caller has it when sendto returns, and this
            // thread may lose the CPU to the woken caller before then.
            const auto ok = Clock::now();
            Send(answered_, from);
            Update([&](CallTimes& call) {
                call.ok = ok;
                call.answered = true;
            });
        } else if (method == "ACK") {
            // nothing to do
        } else {
            // Every other request (BYE, CANCEL and so on) gets 200 OK. Only a BYE for the current
            // Call-ID closes the media and marks the call ended.
            Send(Response(message, "200 OK", "dev"), from);
            if (method == "BYE" && callId == callId_) {
                CloseMedia();
                Update([](CallTimes& call) { call.ended = true; });
            }
        }
    }

    // Always changes the newest entry, which is the current call. Waiters are woken even when
    // calls_ is empty, and they simply test again.
    void Update(const std::function<void(CallTimes&)>& change) {
        std::lock_guard lock(lock_);
        if (!calls_.empty()) {
            change(calls_.back());
        }
        changed_.notify_all();
    }

    void Send(const std::string& text, const sockaddr_in& to) {
        [[maybe_unused]] const ssize_t sent = sendto(
            sip_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // Setting each descriptor to -1 makes a repeated close do nothing, and it takes the RTP socket
    // out of Run's poll.
    void CloseMedia() {
        for (int* fd : {&rtp_, &rtcp_}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }

    int sip_ = -1;
    // Atomic because the destructor writes it from the bench's thread while Run reads it.
    std::atomic<bool> running_{true};
    std::thread thread_;
    // The device thread's own.
    int rtp_ = -1;
    int rtcp_ = -1;
    bool rtpSeen_ = false;
    std::string callId_;
    // The last final response, resent for a retransmitted INVITE.
    std::string answered_;
    // Shared.
    std::mutex lock_;
    std::condition_variable changed_;
    // One entry per distinct INVITE, in arrival order. The bench's running call count is the index
    // it waits on.
    std::vector<CallTimes> calls_;
};

// --- baresip as the other caller, driven through ctrl_tcp ---

// Threads: the bench's thread drives it; a reader thread collects its event texts under lock_.
class Baresip {
public:
    Baresip() {
        char folder[] = "/tmp/tovan-bench-baresip-XXXXXX";
        // mkdtemp fills in the template in place. An empty folder_ means it failed, and the
        // constructor stops with ok() false.
        folder_ = mkdtemp(folder) != nullptr ? folder : "";
        if (folder_.empty()) {
            return;
        }
        // The configuration points the audio source at a sine tone and the player at a file in the
        // folder, and opens the control socket on baresip's own address.
        std::ofstream(folder_ + "/config")
            << "poll_method epoll\nsip_listen " << kBaresip << ":5060\n"
            << "audio_source ausine,440\nausrc_srate 48000\nausrc_channels 2\n"
            << "audio_player aufile," << folder_ << "/heard.wav\n"
            << "module_path /usr/lib/baresip/modules\n"
            << "module g711.so\nmodule aufile.so\nmodule ausine.so\nmodule ctrl_tcp.so\n"
            << "module_tmp account.so\nmodule_app menu.so\n"
            << "ctrl_tcp_listen " << kBaresip << ":" << kControlPort << "\n";
        std::ofstream(folder_ + "/accounts")
            << "<sip:device@" << kBaresip << ">;regint=0;answermode=auto\n";
        // The child becomes baresip. The parent retries the control connection until it succeeds,
        // the fork has failed or 10 s pass.
        pid_ = fork();
        if (pid_ == 0) {
            // Baresip is killed if the bench dies first, so no instance outlives a crash.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int log = open((folder_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int nothing = open("/dev/null", O_RDONLY);
            // Stdin reads from /dev/null; stdout and stderr go to the log file in the folder.
            dup2(nothing, 0);
            dup2(log, 1);
            dup2(log, 2);
            execlp("baresip", "baresip", "-f", folder_.c_str(), "-n", kBaresip, nullptr);
            // Reached only when exec fails. _exit skips the parent's exit handlers, which the
            // forked child would otherwise run.
            _exit(127);
        }
        const auto limit = Clock::now() + 10s;
        while (pid_ > 0 && control_ < 0 && Clock::now() < limit) {
            control_ = Connect();
            if (control_ < 0) {
                std::this_thread::sleep_for(20ms);
            }
        }
        if (control_ >= 0) {
            const int on = 1;  // each command goes out at once, never held behind an ACK
            setsockopt(control_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // The reader thread starts only when the connection exists, so the destructor's join
            // covers every case.
            reader_ = std::thread(&Baresip::Read, this);
        }
    }
    ~Baresip() {
        if (pid_ > 0) {
            // Asks baresip to end, checks every 10 ms for up to 3 s, then kills it and reaps it.
            kill(pid_, SIGTERM);
            const auto limit = Clock::now() + 3s;
            while (waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (Clock::now() > limit) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        if (control_ >= 0) {
            // Shutting the socket down wakes the reader's blocking recv, so the join returns. The
            // socket is closed only after the join, so its number cannot be reused while the
            // reader still uses it.
            shutdown(control_, SHUT_RDWR);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (control_ >= 0) {
            close(control_);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            // Removes the whole folder, including the log and the recorded audio.
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    // Each object owns a child process, a socket and a thread, so it is neither copied nor
    // assigned.
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

    bool ok() const { return control_ >= 0; }
    void Command(const std::string& command, const std::string& params = "") {
        const std::string json =
            "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
        // A netstring: for "hangup" with no params, the JSON text is 44 characters, so "44:" comes
        // before it and "," after it.
        const std::string text = std::to_string(json.size()) + ":" + json + ",";
        [[maybe_unused]] const ssize_t sent = send(control_, text.data(), text.size(), 0);
    }
    // Waits until baresip reported the event type at least count times.
    bool WaitEvent(const std::string& type, size_t count) {
        // The count runs over everything received since start, so count is a running total. The
        // kth baresip call waits for the kth CALL_CLOSED.
        const std::string key = "\"type\":\"" + type + "\"";
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kCallLimit, [&] {
            size_t seen = 0;
            for (size_t at = events_.find(key); at != std::string::npos;
                 at = events_.find(key, at + 1)) {
                ++seen;
            }
            return seen >= count;
        });
    }

private:
    static int Connect() {
        // A fresh socket on each try; the one whose connect failed is closed.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in where = Address(kBaresip, kControlPort);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
            return fd;
        }
        close(fd);
        return -1;
    }
    void Read() {
        // Netstrings "<length>:<json>,"; each JSON text becomes one line of events_.
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t got = recv(control_, chunk, sizeof chunk, 0);
            // Returns once recv gives 0 or an error, as after the destructor's shutdown.
            if (got <= 0) {
                return;
            }
            buffer.append(chunk, static_cast<size_t>(got));
            for (;;) {
                const size_t colon = buffer.find(':');
                if (colon == std::string::npos) {
                    break;
                }
                const size_t length = std::strtoul(buffer.c_str(), nullptr, 10);
                // Waits until the whole netstring and its comma have arrived: "44:" needs 3 + 44 +
                // 1 = 48 bytes.
                if (buffer.size() < colon + 1 + length + 1) {
                    break;
                }
                std::lock_guard lock(lock_);
                events_ += buffer.substr(colon + 1, length) + "\n";
                // Drops the consumed netstring, comma included; a following one stays at the front
                // for the next pass.
                buffer.erase(0, colon + 1 + length + 1);
                changed_.notify_all();
            }
        }
    }

    std::string folder_;
    pid_t pid_ = -1;
    int control_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Every JSON text received, one per line, never trimmed.
    std::string events_;
};

// --- The console's side: this program plays call control's part ---

struct Established {
    Clock::time_point at{};       // the ESTABLISH event
    Clock::time_point started{};  // the voice start returned
    // The voice start's return; -1 until an ESTABLISH is handled.
    int result = -1;
};

// g_established is written on the agent's thread and read on the bench's, so both sides take this
// lock.
std::mutex g_consoleLock;
std::map<int, Established> g_established;

// Registered as the agent's event handler. Only an ESTABLISH that carries data is acted on; every
// event returns 0.
int OnSipEvent(int event, int cid, int, void* data) {
    if (event == SIPCALL_EVENT_ESTABLISH && data != nullptr) {
        Established seen;
        seen.at = Clock::now();
        // What call control does on the agent's thread when the call is up.
        mediaengine_StopPlayLocalFile();
        mediaengine_StopPlayTone();
        // The engine gets the event data from its fifth byte on, as call control passes it.
        seen.result = mediaengine_StartVoiceTalking(cid, static_cast<const uint8_t*>(data) + 4);
        seen.started = Clock::now();
        std::lock_guard lock(g_consoleLock);
        // A repeated ESTABLISH for the same cid replaces the earlier record.
        g_established[cid] = seen;
    }
    return 0;
}

// Drops the agent's log lines so they do not mix with the report.
void Quiet(const char*) {}

// --- Measuring ---

struct Figures {
    // Each vector gets one value per call that reached its first RTP packet.
    std::vector<double> invite;  // press -> INVITE
    std::vector<double> rtp;     // 200 OK -> first RTP
    // The console's 200 OK -> RTP split: into the event, the voice start, the first packet.
    std::vector<double> toEvent, voiceStart, toPacket;
};

// A call counts as set up once its first RTP packet has arrived.
bool Done(const CallTimes& call) {
    return call.gotRtp;
}
bool Ended(const CallTimes& call) {
    return call.ended;
}

// Names the first stage that is missing. An entry that was never made comes back as CallTimes{},
// whose zero invite time means "no INVITE".
const char* Missing(const CallTimes& call) {
    return call.invite == Clock::time_point{} ? "no INVITE"
           : !call.answered                   ? "not answered"
                                              : "no RTP";
}

bool ConsoleCall(Device& device, size_t n, int cid, Figures& figures) {
    MakeCallRequest request{};
    request.cid = cid;
    // request{} is zeroed, and at most size - 1 bytes are copied, so the target stays
    // NUL-terminated.
    std::strncpy(request.target, kDevice, sizeof request.target - 1);
    // The press is timed just before the request, so the figure includes the agent's own handling.
    const auto press = Clock::now();
    if (sipcall_send_msg(SIPCALL_MSG_CALL, cid, 0, &request, sizeof request) != 0) {
        std::printf("console call %d: the agent refused the call\n", cid);
        return false;
    }
    CallTimes call;
    const bool done = device.Wait(n, Done, &call);
    // Hangs up and waits for the BYE even after a failure, so the next call does not overlap this
    // one's teardown.
    sipcall_send_msg(SIPCALL_MSG_HANGUP, cid, 0, nullptr, 0);
    mediaengine_StopVoiceTalking(cid);
    CallTimes end;
    device.Wait(n, Ended, &end);
    if (!done) {
        std::printf("console call %d: %s\n", cid, Missing(call));
        return false;
    }
    figures.invite.push_back(Ms(call.invite - press));
    figures.rtp.push_back(Ms(call.rtp - call.ok));
    std::lock_guard lock(g_consoleLock);
    const auto found = g_established.find(cid);
    // The split is kept only when this cid's ESTABLISH was seen and its voice started with 0.
    // Otherwise only the two totals are recorded.
    if (found != g_established.end() && found->second.result == 0) {
        figures.toEvent.push_back(Ms(found->second.at - call.ok));
        figures.voiceStart.push_back(Ms(found->second.started - found->second.at));
        figures.toPacket.push_back(Ms(call.rtp - found->second.started));
    }
    return true;
}

// k counts baresip's calls from 1; waiting for the kth CALL_CLOSED lets baresip finish one call
// before it dials the next.
bool BaresipCall(Device& device, size_t n, Baresip& baresip, size_t k, Figures& figures) {
    const auto press = Clock::now();
    baresip.Command("dial", std::string("sip:device@") + kDevice);
    CallTimes call;
    const bool done = device.Wait(n, Done, &call);
    baresip.Command("hangup");
    CallTimes end;
    device.Wait(n, Ended, &end);
    baresip.WaitEvent("CALL_CLOSED", k);
    if (!done) {
        std::printf("baresip call %zu: %s\n", k, Missing(call));
        return false;
    }
    figures.invite.push_back(Ms(call.invite - press));
    figures.rtp.push_back(Ms(call.rtp - call.ok));
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    // Odd sizes give the middle value. Even sizes give the mean of the two middle values, so {3,
    // 1, 2, 10} gives 2.5. Every caller checks for an empty set first.
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

std::string Summary(const std::vector<double>& values) {
    if (values.empty()) {
        // A dash stands in for a side with no completed call.
        return "      -       ";
    }
    char text[96];
    std::snprintf(text, sizeof text, "%6.2f ms (%.2f..%.2f)", Median(values),
                  *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return text;
}

void Line(const char* what, const std::vector<double>& console,
          const std::vector<double>& baresip) {
    std::printf("  %-30s console %s  baresip %s", what, Summary(console).c_str(),
                Summary(baresip).c_str());
    if (!console.empty() && !baresip.empty()) {
        // Positive means the console was slower. For 12.4 against 3.1, the line prints +9.30 ms
        // and "met", since the target allows up to 20 ms.
        const double difference = Median(console) - Median(baresip);
        std::printf("  (difference %+.2f ms; target within 20 ms: %s)", difference,
                    difference <= 20 ? "met" : "NOT met");
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A count that does not parse or is below 1 becomes 1; with no argument, 10 calls are made.
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Without this, a send on the control socket after baresip has gone would kill the bench
    // instead of failing.
    signal(SIGPIPE, SIG_IGN);
    // The third argument 0 keeps any value the caller already set. Otherwise the voice uses a test
    // tone and a sink that discards, so no sound hardware is needed.
    setenv("TOVAN_AUDIO_SOURCE", "audiotestsrc is-live=true wave=sine", 0);
    setenv("TOVAN_AUDIO_SINK", "fakesink", 0);

    Device device;
    // The device binds first, so a machine without the namespace's loopback addresses stops here
    // before anything else starts.
    if (!device.Start()) {
        std::printf("cannot bind %s:5060; run in a private network namespace with lo up\n",
                    kDevice);
        return 1;
    }
    // As the console starts: the engine made before any call, the agent on every address.
    mediaengine_reg_log_handle(nullptr);
    mediaengine_Init();
    sipcall_reg_log_handle(Quiet);
    sipcall_reg_msg_handle(OnSipEvent);
    sipcall_set_ipaddr("0.0.0.0");
    if (sipcall_init() != 0) {
        std::printf("the console's SIP agent cannot start on port 5060\n");
        return 1;
    }
    Baresip baresip;
    if (!baresip.ok()) {
        std::printf("baresip did not come up at %s\n", kBaresip);
        sipcall_exit();
        return 1;
    }

    // Alternating, so both sides see the same machine at the same time.
    Figures console, other;
    // One counter for the device's entries: console calls take even indexes and baresip calls odd
    // ones. Console cids run 1001, 1002, and so on.
    size_t n = 0;
    for (int i = 0; i < calls; ++i) {
        // The first failed call ends the run, so the figures may hold fewer calls than were asked
        // for.
        if (!ConsoleCall(device, n++, 1001 + i, console)) {
            break;
        }
        std::this_thread::sleep_for(50ms);
        if (!BaresipCall(device, n++, baresip, static_cast<size_t>(i) + 1, other)) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // The agent stops before the report. Baresip and the device are torn down by their destructors
    // when main returns.
    sipcall_exit();

    std::printf("call set-up over loopback, %d calls each, medians (min..max):\n", calls);
    Line("press -> INVITE on the wire:", console.invite, other.invite);
    Line("200 OK -> first RTP sent:", console.rtp, other.rtp);
    if (!console.toEvent.empty()) {
        std::printf(
            "  console's 200 OK -> RTP, medians: to ESTABLISH %.2f ms, voice start %.2f ms,"
            " to first packet %.2f ms\n",
            Median(console.toEvent), Median(console.voiceStart), Median(console.toPacket));
    }
    std::fflush(stdout);
    return 0;
}
