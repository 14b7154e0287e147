/*
 * Runs baresip as a child process for tests. The constructor writes a config and accounts file
 * into a fresh temporary folder, forks and execs baresip on that folder, then polls its control
 * port for up to 10 seconds and starts a reader thread once connected. Commands go out as JSON
 * netstrings. The reader splits the incoming netstrings into lines of events_ under lock_ and
 * wakes WaitEvent through changed_. The destructor stops the process with SIGTERM, then SIGKILL
 * after 5 seconds, shuts the socket so the reader returns, joins it and removes the folder.
 */
#include "baresip_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovan::test {

namespace {

constexpr int kControlPort = 4444;

// Netstring framing: "ab" becomes "2:ab,".
std::string NetString(const std::string& text) {
    return std::to_string(text.size()) + ":" + text + ",";
}

int Connect(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
        return fd;
    }
    close(fd);
    return -1;
}

// The search resumes one past each hit, so overlapping matches count: "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

Baresip::Baresip(const std::string& address, bool auto_answer, const std::string& accounts) {
    char folder[] = "/tmp/tovan-baresip-XXXXXX";
    // mkdtemp fills the XXXXXX in place. When it fails, no process starts and control_ stays -1,
    // so ok() is false.
    folder_ = mkdtemp(folder) != nullptr ? folder : "";
    if (folder_.empty()) {
        return;
    }
    std::ofstream(folder_ + "/config")
        << "poll_method epoll\n"
        << "sip_listen " << address << ":5060\n"
        << "call_local_timeout 120\n"
        << "call_max_calls 4\n"
        << "audio_source ausine,440\nausrc_srate 48000\nausrc_channels 2\n"
        << "audio_player aufile," << folder_ << "/heard.wav\n"
        << "audio_alert aufile," << folder_ << "/alert.wav\n"
        << "module_path /usr/lib/baresip/modules\n"
        << "module g711.so\nmodule g722.so\nmodule aufile.so\nmodule ausine.so\n"
        << "module ctrl_tcp.so\nmodule_tmp account.so\nmodule_app menu.so\n"
        << "ctrl_tcp_listen " << address << ":" << kControlPort << "\n";
    // baresip 1.0.0 takes only calls for its account's user: "sip:device@<address>".
    std::ofstream(folder_ + "/accounts")
        << (accounts.empty() ? "<sip:device@" + address + ">;regint=0;answermode=" +
                                   (auto_answer ? "auto" : "manual") + "\n"
                             : accounts);

    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that crashes takes its peer along
        const int log = open((folder_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nothing = open("/dev/null", O_RDONLY);
        // Standard input comes from /dev/null, and standard output and error go to folder/log,
        // which Transcript reads.
        dup2(nothing, 0);
        dup2(log, 1);
        dup2(log, 2);
        // execlp searches PATH. If it returns, the child exits with 127 and only the log shows
        // why.
        execlp("baresip", "baresip", "-f", folder_.c_str(), "-n", address.c_str(), nullptr);
        _exit(127);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // pid_ > 0 also skips the polling when fork returned -1.
    while (pid_ > 0 && std::chrono::steady_clock::now() < limit) {
        control_ = Connect(address, kControlPort);
        if (control_ >= 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (control_ >= 0) {
        reader_ = std::thread(&Baresip::Read, this);
    }
}

Baresip::~Baresip() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (control_ >= 0) {
        // Unblocks the reader's recv so the join below returns. The descriptor is closed only
        // after the join, so the reader never uses a closed descriptor.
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
        std::filesystem::remove_all(folder_, ignored);
    }
}

void Baresip::Command(const std::string& command, const std::string& params) {
    // params is placed between JSON quotes as given, and the token is always "t".
    const std::string text = NetString("{\"command\":\"" + command + "\",\"params\":\"" + params +
                                       "\",\"token\":\"t\"}");
    if (control_ >= 0) {
        // Nothing is sent without a control connection, and the send result is ignored.
        [[maybe_unused]] const ssize_t sent = send(control_, text.data(), text.size(), 0);
    }
}

std::string Baresip::WaitEvent(const std::string& type, int count, std::chrono::seconds limit) {
    const std::string key = "\"type\":\"" + type + "\"";
    std::unique_lock lock(lock_);
    // The predicate recounts the whole event text on each wake-up.
    const bool seen = changed_.wait_for(
        lock, limit, [&] { return Count(events_, key) >= static_cast<size_t>(count); });
    if (!seen) {
        return "";
    }
    // Moves to the count-th occurrence of the key. With count 2, the first find plus one more.
    size_t at = events_.find(key);
    for (int i = 1; i < count; ++i) {
        at = events_.find(key, at + 1);
    }
    const size_t begin = events_.rfind('\n', at);
    const size_t end = events_.find('\n', at);
    // For the first line begin is npos, so the start is 0 and end - begin - 1 wraps to end. With
    // events_ "A\nB\n" and the key in B: begin 1, end 3, substr(2, 1) gives "B".
    return events_.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1);
}

std::string Baresip::Transcript() const {
    std::ostringstream text;
    {
        std::lock_guard lock(lock_);
        text << "baresip events:\n" << events_;
    }
    // The log file is written by the baresip process, so it is read outside lock_.
    text << "baresip log:\n" << std::ifstream(folder_ + "/log").rdbuf();
    return text.str();
}

void Baresip::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Set to -1 after reaping, so the destructor sends no signal to a pid already reaped.
        pid_ = -1;
    }
}

void Baresip::Read() {
    // Netstrings "<length>:<json>,"; each JSON text becomes one line of events_.
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(control_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        for (;;) {
            const size_t colon = buffer.find(':');
            if (colon == std::string::npos) {
                break;
            }
            // The length comes from the digits before the colon. For "5:hello,3:a" it is 5, which
            // needs 2+5+1 = 8 bytes. "hello" is taken and 8 bytes erased, and "3:a" then waits for
            // the next recv.
            const size_t length = std::strtoul(buffer.c_str(), nullptr, 10);
            if (buffer.size() < colon + 1 + length + 1) {
                break;
            }
            // Held only while appending one event and waking waiters.
            std::lock_guard lock(lock_);
            events_ += buffer.substr(colon + 1, length) + "\n";
            buffer.erase(0, colon + 1 + length + 1);
            changed_.notify_all();
        }
    }
}

// Two account lines share the password, the refresh interval and manual answering: the desk's own
// user, and "guard" at the same site authenticating with the desk's user name.
std::string DeskAccounts(const std::string& desk, const std::string& password,
                         const std::string& site, int regint) {
    const std::string common =
        ";auth_pass=" + password + ";regint=" + std::to_string(regint) + ";answermode=manual\n";
    return "<sip:" + desk + "@" + site + ">" + common + "<sip:guard@" + site +
           ">;auth_user=" + desk + common;
}

}  // namespace tovan::test
