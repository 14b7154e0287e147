// A throwaway PostgreSQL server from Debian's packages for one test program: made with initdb in
// a private folder, run as an unprivileged user on a high port of the loopback, with a role and
// a database the console logs into by password, as a site's would. Never the system service.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tovan::test {

class PgServer {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
    static constexpr const char* kPassword = "door-s3cret";

    // Starts it; Ok() says whether it runs, Log() what it said.
    PgServer() {
        char pattern[] = "/tmp/tovan-pg-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        m_dir = pattern;
        m_port = 50000 + static_cast<int>(getpid() % 10000);
        chmod(m_dir.c_str(), 0755);
        // The server will not run as root: it runs as nobody, in a folder of its own.
        if (!Run("mkdir " + m_dir + "/data && chown nobody:nogroup " + m_dir + "/data") ||
            !AsServer(std::string(kBin) + "initdb -D " + m_dir +
                      "/data --no-sync -U postgres --auth-local=trust "
                      "--auth-host=scram-sha-256 >" +
                      m_dir + "/initdb.log 2>&1") ||
            !Start() ||
            !Psql("create role tovan login password '" + std::string(kPassword) +
                  "'; create database tovan owner tovan;")) {
            return;
        }
        std::ofstream(m_dir + "/pgpass")
            << "127.0.0.1:" << m_port << ":*:tovan:" << kPassword << "\n";
        chmod((m_dir + "/pgpass").c_str(), 0600);
        m_ok = true;
    }
    ~PgServer() {
        if (!m_dir.empty()) {
            AsServer(std::string(kBin) + "pg_ctl -D " + m_dir +
                     "/data -m immediate -w stop >/dev/null 2>&1");
            Run("rm -rf '" + m_dir + "'");
        }
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool Ok() const { return m_ok; }
    // The server stopped as a site's would be for maintenance, and started again.
    bool Stop() const {
        return AsServer(std::string(kBin) + "pg_ctl -D " + m_dir +
                        "/data -m fast -w stop >/dev/null 2>&1");
    }
    bool Start() const {
        return AsServer(std::string(kBin) + "pg_ctl -D " + m_dir + "/data -w -l " + m_dir +
                        "/data/server.log -o \"-p " + std::to_string(m_port) + " -k " + m_dir +
                        "/data -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null 2>&1");
    }
    int Port() const { return m_port; }
    // The folder of its local socket, as libpq's PGHOST names it.
    std::string SocketFolder() const { return m_dir + "/data"; }
    // The URL a site writes in [DATABASE] Url; the password comes from the password file.
    std::string Url(const std::string& database = "tovan") const {
        return "postgresql://tovan@127.0.0.1:" + std::to_string(m_port) + "/" + database +
               "?connect_timeout=3";
    }
    // The libpq password file, as PGPASSFILE names it.
    std::string PasswordFile() const { return m_dir + "/pgpass"; }
    // Runs statements as the server's superuser, each on its own ("a; b"), as CREATE DATABASE
    // must be: true when they all ran.
    bool Psql(const std::string& statements) const {
        std::string commands;
        size_t start = 0;
        while (start < statements.size()) {
            const size_t end = statements.find("; ", start);
            commands += " -c \"" + statements.substr(start, end - start) + "\"";
            start = end == std::string::npos ? statements.size() : end + 2;
        }
        return AsServer(std::string(kBin) + "psql -X -q -v ON_ERROR_STOP=1 -h " + m_dir +
                        "/data -p " + std::to_string(m_port) + " -U postgres -d postgres" +
                        commands + " >/dev/null 2>&1");
    }
    // Its answer to a query on the console's database, rows a line each.
    std::string Query(const std::string& sql) const {
        const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                    std::string(kBin) + "psql -X -A -t -h " + m_dir + "/data -p " +
                                    std::to_string(m_port) + " -U postgres -d tovan -c \"" + sql +
                                    "\"";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                out.append(buffer, n);
            }
            pclose(pipe);
        }
        return out;
    }
    std::string Log() const {
        std::ifstream in(m_dir + "/data/server.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
    bool AsServer(const std::string& command) const {
        return Run("cd " + m_dir + " && setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                   command);
    }

    std::string m_dir;
    int m_port = 0;
    bool m_ok = false;
};

}  // namespace tovan::test
