// The site kit's Kamailio (site/kamailio/kamailio.cfg) for a test: run as nobody from a folder of
// its own, on UDP 127.0.0.1 and a high port, its accounts and registrations on PostgreSQL as a
// site's are (the kit's tables.sql and add-account.sh, on the test's server or one of its own);
// never the system service. Threads: the test's thread only.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pg_server.h"

namespace tovan::test {

// The configuration's options, as kamailio's -A takes them ("FIRST_DESK=\"gatehouse\"").
struct KamailioDefines {
    std::vector<std::string> list;
};

class KamailioServer {
public:
    static constexpr int kPort = 15060;

    // desks: user and password of each desk. site: the site's PostgreSQL, whose database keeps
    // the kit's tables beside the console's; without it the kit has a server of its own.
    explicit KamailioServer(const std::vector<std::pair<std::string, std::string>>& desks,
                            const KamailioDefines& defines = {}, PgServer* site = nullptr) {
        for (const std::string& define : defines.list) {
            m_defines += " -A '" + define + "'";
        }
        char pattern[] = "/tmp/tovan-kamailio-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        m_dir = pattern;
        chmod(m_dir.c_str(), 0755);
        if (site == nullptr) {
            m_own = std::make_unique<PgServer>();
            site = m_own.get();
        }
        m_pg = site;
        if (!m_pg->Ok() || !AsPostgres("psql -X -q -d tovan -f '" + KitFile("tables.sql") + "'")) {
            return;
        }
        for (const auto& [user, password] : desks) {
            if (!AddAccount(user, password)) {
                return;
            }
        }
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
    // What it logged, and what the setting up of its tables said.
    std::string Log() const {
        return Read(m_dir + "/kamailio.log") + "--- setup:\n" + Read(m_dir + "/setup.log");
    }
    // The PostgreSQL its tables are on.
    PgServer& Database() { return *m_pg; }

    // An account added, or its password set again, as a site's administrator does.
    bool AddAccount(const std::string& user, const std::string& password) {
        const std::string command =
            AsPostgresCommand("sh '" + KitFile("add-account.sh") + "' '" + user + "' tovan");
        FILE* in = popen(command.c_str(), "w");
        if (in == nullptr) {
            return false;
        }
        std::fprintf(in, "%s\n", password.c_str());
        return pclose(in) == 0;
    }

    // Started, with its registrations read back.
    bool Start() {
        const size_t started = Count(Read(m_dir + "/kamailio.log"), kReady);
        // A session of its own: Kill() ends every process of it, and nothing else.
        const std::string command = "cd '" + m_dir + "' && { " + PgEnvironment() + "setsid " +
                                    kAsNobody +
                                    " kamailio -DD -E -f '" TOVAN_KAMAILIO_CFG "' -Y '" + m_dir +
                                    "' -l udp:127.0.0.1:" + std::to_string(kPort) + m_defines +
                                    " >>kamailio.log 2>&1 & echo $! >pid; }";
        if (const int status = std::system(command.c_str()); status != 0) {
            std::fprintf(stderr, "kamailio: %s: %d\n", command.c_str(), status);
            return false;
        }
        std::ifstream(m_dir + "/pid") >> m_pid;
        for (int i = 0; i < 200; ++i) {
            if (Count(Read(m_dir + "/kamailio.log"), kReady) > started) {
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
    // Ended as a crash ends it: every process of it at once, with no word to anyone.
    void Kill() {
        if (m_pid <= 0) {
            return;
        }
        kill(-m_pid, SIGKILL);
        for (int i = 0; i < 200 && kill(-m_pid, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = 0;
    }

private:
    // What the configuration logs once its first worker has read the registrations back.
    static constexpr const char* kReady = "tovan: ready";
    // The kit's programs run as an unprivileged user, as on a site's server.
    static constexpr const char* kAsNobody =
        "setpriv --reuid=nobody --regid=nogroup --clear-groups";

    static size_t Count(const std::string& text, const std::string& what) {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string KitFile(const std::string& name) {
        const std::string config = TOVAN_KAMAILIO_CFG;
        return config.substr(0, config.rfind('/') + 1) + name;
    }
    // libpq's variables for the server's local socket, where Kamailio and the administrator log
    // in by their names, as on a site's server.
    std::string PgEnvironment() const {
        return "PGHOST='" + m_pg->SocketFolder() + "' PGPORT=" + std::to_string(m_pg->Port()) + " ";
    }
    // A shell command run as the server's administrator (postgres) would, in the kit's folder,
    // its output kept in setup.log.
    std::string AsPostgresCommand(const std::string& command) const {
        return "cd '" + m_dir + "' && " + PgEnvironment() + "PGUSER=postgres " + kAsNobody + " " +
               command + " >>setup.log 2>&1";
    }
    bool AsPostgres(const std::string& command) const {
        return std::system(AsPostgresCommand(command).c_str()) == 0;
    }

    std::string m_defines;
    std::string m_dir;
    std::unique_ptr<PgServer> m_own;
    PgServer* m_pg = nullptr;
    pid_t m_pid = 0;
    bool m_ok = false;
};

}  // namespace tovan::test
