// One throwaway PostgreSQL server for a test program: started before its tests, stopped after
// them. libpq finds the password through PGPASSFILE, as a desk's finds it in ~/.pgpass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "pg_server.h"

namespace tovan::test {

inline PgServer* g_server = nullptr;

class PgEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_server = new PgServer();
        setenv("PGPASSFILE", g_server->PasswordFile().c_str(), 1);
    }
    void TearDown() override {
        delete g_server;
        g_server = nullptr;
    }
};

inline ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace tovan::test
