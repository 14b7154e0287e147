// The program's own database connection on a fresh file made from the deployed schema and
// upgraded as at start, for tests of the layers that use that connection. Test-framework neutral:
// the caller checks Ok() and the results.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cpp_sqlite3.h"
#include "schema_version.h"
#include "text.h"

namespace tovan::test {

class DeployedDatabase {
public:
    DeployedDatabase() {
        char folder[] = "/tmp/tovan-test-db-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        m_folder = folder;
        m_path = m_folder + "/Tovan.db";
        if (std::system(("sqlite3 '" + m_path + "' < '" TOVAN_SCHEMA_FILE "'").c_str()) != 0) {
            return;
        }
        ProgramDatabase().Open(FromUtf8(m_path));
        UpgradeToCurrentSchema(ProgramDatabase());
        m_ok = true;
    }
    ~DeployedDatabase() {
        if (m_ok) {
            ProgramDatabase().Close();
        }
        if (!m_folder.empty()) {
            std::filesystem::remove_all(m_folder);
        }
    }
    DeployedDatabase(const DeployedDatabase&) = delete;
    DeployedDatabase& operator=(const DeployedDatabase&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }

    // Raw SQL through a second connection (the sqlite3 command): 0 when it ran.
    int Run(const std::string& sql) const {
        return std::system(("sqlite3 '" + m_path + "' \"" + sql + "\"").c_str());
    }
    // What a query prints, one row a line, columns separated by '|'.
    std::string Query(const std::string& sql) const {
        FILE* pipe = popen(("sqlite3 '" + m_path + "' \"" + sql + "\"").c_str(), "r");
        std::string out;
        char buffer[4096];
        for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
            out.append(buffer, n);
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return out;
    }

private:
    std::string m_folder;
    std::string m_path;
    bool m_ok = false;
};

}  // namespace tovan::test
