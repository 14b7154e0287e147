// A real database file in a private folder, made from the deployed schema.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cpp_sqlite3.h"
#include "database_control.h"
#include "schema.h"
#include "sqlite_store.h"
#include "text.h"

namespace tovan {

class DatabaseFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovan-db-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/Tovan.db";
        m_db.Open(FromUtf8(m_path));
    }
    void TearDown() override {
        m_db.Close();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    // The table as deployed, before the console has upgraded it.
    void CreateDeployedTable() {
        std::ifstream in(TOVAN_SCHEMA_FILE);
        std::stringstream schema;
        schema << in.rdbuf();
        Run(schema.str());
    }
    // Raw SQL for setting up what the console itself would never write.
    void Run(const std::string& sql) {
        const std::string command = "sqlite3 '" + m_path + "'";
        FILE* pipe = popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        fputs(sql.c_str(), pipe);
        ASSERT_EQ(pclose(pipe), 0) << sql;
    }
    std::string Query(const std::string& sql) {
        const std::string command = "sqlite3 '" + m_path + "' \"" + sql + "\"";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
        return out;
    }

    std::string m_dir;
    std::string m_path;
    CppSQLite3DB m_db;
    // The console's store interface on the same connection.
    CDatabaseControl m_devices{m_db};
    SqliteStore m_store{m_db, m_devices};
};

}  // namespace tovan
