// The site kit's Kamailio (site/kamailio/kamailio.cfg) for a test: run as nobody from a folder of
// its own, on UDP 127.0.0.1 and a high port, with the desks' credentials given; never the system
// service. Threads: the test's thread only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovan::test {

// The configuration's options, as kamailio's -A takes them ("FIRST_DESK=\"gatehouse\"").
struct KamailioDefines {
    std::vector<std::string> list;
};

class KamailioServer {
public:
    static constexpr int kPort = 15060;

    // desks: user and password of each desk.
    explicit KamailioServer(const std::vector<std::pair<std::string, std::string>>& desks,
                            const KamailioDefines& defines = {}) {
        for (const std::string& define : defines.list) {
            m_defines += " -A '" + define + "'";
        }
        char pattern[] = "/tmp/tovan-kamailio-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        m_dir = pattern;
        chmod(m_dir.c_str(), 0755);
        const std::string db = m_dir + "/db";
        mkdir(db.c_str(), 0755);
        std::ofstream(db + "/version")
            << "table_name(str) table_version(int)\nsubscriber:7\nlocation:9\n";
        std::ifstream location("/usr/share/kamailio/dbtext/kamailio/location");
        std::ofstream(db + "/location") << location.rdbuf();
        std::ofstream subscriber(db + "/subscriber");
        subscriber << "id(int,auto) username(str) domain(str) password(str) ha1(str,null) "
                      "ha1b(str,null)\n";
        int id = 0;
        for (const auto& [user, password] : desks) {
            subscriber << ++id << ":" << user << ":tovan:" << password << "::\n";
        }
        subscriber.close();
        // Kamailio runs as nobody and writes the registrations back when it stops.
        std::system(("chown -R nobody '" + db + "'").c_str());
        m_ok = Start();
    }
    ~KamailioServer() {
        Stop();
        if (!m_dir.empty()) {
            std::system(("rm -rf '" + m_dir + "'").c_str());
        }
    }
    KamailioServer(const KamailioServer&) = delete;
    KamailioServer& operator=(const KamailioServer&) = delete;

    bool Ok() const { return m_ok; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(kPort); }
    std::string Log() const {
        std::ifstream in(m_dir + "/kamailio.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Started, and answering.
    bool Start() {
        const std::string command =
            "cd '" + m_dir +
            "' && { setpriv --reuid=nobody --regid=nogroup --clear-groups kamailio "
            "-DD -E -f '" TOVAN_KAMAILIO_CFG "' -Y '" +
            m_dir + "' -l udp:127.0.0.1:" + std::to_string(kPort) + " -A 'DB_URL=\"text://" +
            m_dir + "/db\"'" + m_defines + " >>kamailio.log 2>&1 & echo $! >pid; }";
        if (const int status = std::system(command.c_str()); status != 0) {
            std::fprintf(stderr, "kamailio: %s: %d\n", command.c_str(), status);
            return false;
        }
        std::ifstream(m_dir + "/pid") >> m_pid;
        for (int i = 0; i < 100; ++i) {
            if (Answers()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Stopped, and gone: it takes a few seconds to end.
    void Stop() {
        if (m_pid <= 0) {
            return;
        }
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 200 && kill(m_pid, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_pid = 0;
    }

private:
    std::string m_defines;
    // An OPTIONS to the server brings any answer within 100 ms.
    bool Answers() const {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const std::string options =
            "OPTIONS sip:127.0.0.1:" + std::to_string(kPort) +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bKprobe\r\nMax-Forwards: "
            "5\r\n"
            "From: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1>\r\nCall-ID: probe\r\n"
            "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        bool answered = false;
        if (send(fd, options.data(), options.size(), 0) >= 0) {
            pollfd wait{fd, POLLIN, 0};
            answered = poll(&wait, 1, 100) == 1 && (wait.revents & POLLIN) != 0;
        }
        close(fd);
        return answered;
    }

    std::string m_dir;
    pid_t m_pid = 0;
    bool m_ok = false;
};

}  // namespace tovan::test
