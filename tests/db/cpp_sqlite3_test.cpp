/*
 * Tests the SQLite wrapper: exceptions with a code name and message, refusal of work without an
 * open connection, reading fields as text or integers, bound values, moving query objects, reuse
 * of kept statements across schema changes, and shared use from several threads. Most tests use
 * the DatabaseFile fixture. It gives an open connection m_db on the file at m_path, Run for
 * executing SQL text on that file, and CreateDeployedTable for a 17-column Devices table.
 */
#include "cpp_sqlite3.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "database_fixture.h"
#include "text.h"

namespace tovan {
namespace {

// The message of the error a call raises, or "" when it raised none.
template <typename Call>
std::string Raised(Call call) {
    // Only CppSQLite3Exception is caught here. Any other exception propagates and fails the test.
    try {
        call();
    } catch (const CppSQLite3Exception& error) {
        return ToUtf8(error.Message());
    }
    return "";
}

// A message is the code's name, the code in brackets, then the text. Codes outside the known set,
// such as 26, -1 and 266, read as UNKNOWN_ERROR. 1000 is the wrapper's own code.
TEST(CppSQLite3Exception, MessageNamesTheCodeOrCallsItUnknown) {
    const struct {
        int code;
        const char* message;
    } cases[] = {
        {0, "SQLITE_OK[0]: x"},       {1, "SQLITE_ERROR[1]: x"},
        {17, "SQLITE_SCHEMA[17]: x"}, {25, "SQLITE_RANGE[25]: x"},
        {26, "UNKNOWN_ERROR[26]: x"}, {100, "SQLITE_ROW[100]: x"},
        {101, "SQLITE_DONE[101]: x"}, {1000, "CPPSQLITE_ERROR[1000]: x"},
        {-1, "UNKNOWN_ERROR[-1]: x"}, {266, "UNKNOWN_ERROR[266]: x"},
    };
    for (const auto& c : cases) {
        const CppSQLite3Exception error(c.code, u"x");
        EXPECT_EQ(ToUtf8(error.Message()), c.message);
        EXPECT_EQ(error.Code(), c.code);
    }
}

// Without Open, statements and queries throw code 1000. A failed Open throws SQLite's CANTOPEN
// text and leaves the object closed.
TEST(CppSQLite3DB, RefusesWorkWithoutAnOpenConnection) {
    CppSQLite3DB db;
    EXPECT_EQ(Raised([&] { db.ExecuteStatement(u"select 1"); }),
              "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(Raised([&] { db.ExecuteQuery(u"select 1"); }),
              "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(Raised([&] { db.Open(u"/nonexistent-folder/Tovan.db"); }),
              "SQLITE_CANTOPEN[14]: unable to open database file");
    EXPECT_FALSE(db.IsOpen());
}

using CppSQLite3 = DatabaseFile;

// 4096 bytes of 'x' overwrite the file, so opening it fails with code 26.
TEST_F(CppSQLite3, AFileThatIsNoDatabaseIsRefusedWhenOpened) {
    m_db.Close();
    Run("");  // make sure the file exists, then damage it
    FILE* file = fopen(m_path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(std::string(4096, 'x').c_str(), file);
    fclose(file);
    CppSQLite3DB db;
    EXPECT_EQ(Raised([&] { db.Open(FromUtf8(m_path)); }),
              "UNKNOWN_ERROR[26]: file is not a database");
    EXPECT_FALSE(db.IsOpen());
    m_db.Open(FromUtf8(m_dir + "/other.db"));  // for the fixture's tear-down
}

// Preparation errors carry SQLite's own message unchanged after the code name.
TEST_F(CppSQLite3, FailedPreparationRaisesSqlitesOwnText) {
    EXPECT_EQ(Raised([&] { m_db.ExecuteQuery(u"select * from Missing"); }),
              "SQLITE_ERROR[1]: no such table: Missing");
    EXPECT_EQ(Raised([&] { m_db.ExecuteStatement(u"selec 1"); }),
              "SQLITE_ERROR[1]: near \"selec\": syntax error");
}

// A query with no rows is at its end at once yet still reports 17 columns. FieldText on a valid
// index gives null, and an index outside 0 to 16 throws. After Finalize, every call throws the
// null-statement error.
TEST_F(CppSQLite3, EmptyResultStandsAtTheEndWithItsFieldCount) {
    CreateDeployedTable();
    CppSQLite3Query query = m_db.ExecuteQuery(u"select * from Devices");
    EXPECT_TRUE(query.IsEof());
    EXPECT_EQ(query.FieldCount(), 17);
    EXPECT_EQ(query.FieldText(0), nullptr);
    EXPECT_EQ(Raised([&] { query.FieldText(17); }),
              "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(Raised([&] { query.FieldInt(-1); }),
              "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    query.Finalize();
    EXPECT_EQ(Raised([&] { query.IsEof(); }),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_EQ(Raised([&] { query.NextRow(); }),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

// FieldInt reads the leading number of the text: '12abc' gives 12, and leading spaces and a sign
// are accepted. NULL and non-numeric text give 0, and 99999999999 is held at 2147483647.
TEST_F(CppSQLite3, FieldsReadAsTextAndIntegersFromTheirText) {
    CppSQLite3Query query =
        m_db.ExecuteQuery(u"select '12abc', NULL, 'abc', '  -7', '99999999999', 42, 'Tür', '+5'");
    ASSERT_FALSE(query.IsEof());
    const int expected[] = {12, 0, 0, -7, 2147483647, 42, 0, 5};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(query.FieldInt(i), expected[i]) << i;
    }
    EXPECT_EQ(query.FieldText(1), nullptr);
    EXPECT_EQ(std::u16string(query.FieldText(6)), u"Tür");
    query.NextRow();
    EXPECT_TRUE(query.IsEof());
}

// The hostile text is stored and matched as a plain value. Had it been spliced into the SQL, the
// statement would have ended early.
TEST_F(CppSQLite3, ValuesAreBoundNeverPartOfTheStatement) {
    CreateDeployedTable();
    const std::u16string hostile = u"x'); DROP TABLE Devices; --";
    const SqlValue values[] = {std::u16string_view(hostile), 3};
    ASSERT_EQ(m_db.ExecuteStatement(u"insert into Devices(Model, Type) values(?, ?)", values), 0);
    const SqlValue key[] = {std::u16string_view(hostile)};
    CppSQLite3Query query = m_db.ExecuteQuery(u"select Type from Devices where Model=?", key);
    ASSERT_FALSE(query.IsEof());
    EXPECT_EQ(query.FieldInt(0), 3);
}

// Both move assignment and move construction hand over the statement and leave the source empty,
// so any use of the source throws. A default-built query has no statement either.
TEST_F(CppSQLite3, MovingAQueryHandsOverItsStatement) {
    CppSQLite3Query a = m_db.ExecuteQuery(u"select 1");
    CppSQLite3Query b = m_db.ExecuteQuery(u"select 2");
    a = std::move(b);
    EXPECT_EQ(a.FieldInt(0), 2);
    EXPECT_EQ(Raised([&] { b.IsEof(); }),  // NOLINT(bugprone-use-after-move): the point of it
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    CppSQLite3Query c(std::move(a));
    EXPECT_EQ(c.FieldInt(0), 2);
    EXPECT_EQ(Raised([&] { CppSQLite3Query().FieldCount(); }),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

// After the column is added, a fresh query sees 18 fields instead of 17.
TEST_F(CppSQLite3, ASchemaChangedByAnotherConnectionIsPreparedAgain) {
    CreateDeployedTable();
    ASSERT_EQ(m_db.ExecuteStatement(u"insert into Devices(Model) values('a')"), 0);
    Run("ALTER TABLE Devices ADD COLUMN Extra CHAR(4);");
    CppSQLite3Query query = m_db.ExecuteQuery(u"select * from Devices");
    EXPECT_EQ(query.FieldCount(), 18);
}

// Statements are kept and run again: each run has only its own values, one text may run inside
// itself, a schema changed meanwhile is seen, and the connection still closes.
TEST_F(CppSQLite3, AKeptStatementRunsAgainNestedAfterAChangeAndStillCloses) {
    CreateDeployedTable();
    for (const int type : {1, 2, 3}) {
        const SqlValue values[] = {type};
        ASSERT_EQ(m_db.ExecuteStatement(u"insert into Devices(Type) values(?)", values), 0);
    }
    constexpr char16_t kFrom[] = u"select Type from Devices where Type>=? order by Type";
    const SqlValue one[] = {1};
    const SqlValue three[] = {3};
    // The same text runs again while this query is still open. Each run keeps its own bound value,
    // so the inner query sees only 3 and the outer one still yields 1 and then 2.
    CppSQLite3Query outer = m_db.ExecuteQuery(kFrom, one);
    {
        CppSQLite3Query inner = m_db.ExecuteQuery(kFrom, three);
        EXPECT_EQ(inner.FieldInt(0), 3);
        inner.NextRow();
        EXPECT_TRUE(inner.IsEof());
    }
    EXPECT_EQ(outer.FieldInt(0), 1);
    outer.NextRow();
    EXPECT_EQ(outer.FieldInt(0), 2);
    outer.Finalize();

    constexpr char16_t kAll[] = u"select * from Devices where Type=?";
    EXPECT_EQ(m_db.ExecuteQuery(kAll, three).FieldCount(), 17);
    Run("ALTER TABLE Devices ADD COLUMN Extra CHAR(4);");
    // The kept statement is prepared again after the change, so it reports the new 18th column.
    EXPECT_EQ(m_db.ExecuteQuery(kAll, three).FieldCount(), 18);
    // Types 1, 2 and 3 are all at least 1, so the count is 3. Close then succeeds without
    // throwing, despite the kept statements.
    EXPECT_EQ(m_db.ExecuteQuery(u"select count(*) from Devices where Type>=?", one).FieldInt(0), 3);
    EXPECT_EQ(Raised([&] { m_db.Close(); }), "");
    EXPECT_FALSE(m_db.IsOpen());
}

// Four threads each insert 200 rows and count between inserts on the shared connection. Every call
// must succeed, and the total is 4 × 200 = 800.
TEST_F(CppSQLite3, ThreadsSharingTheConnectionNeverInterleave) {
    CreateDeployedTable();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                const SqlValue values[] = {t};
                EXPECT_EQ(m_db.ExecuteStatement(u"insert into Devices(Type) values(?)", values), 0);
                CppSQLite3Query query = m_db.ExecuteQuery(u"select count(*) from Devices");
                EXPECT_GT(query.FieldInt(0), 0);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_EQ(m_db.ExecuteQuery(u"select count(*) from Devices").FieldInt(0), 800);
}

}  // namespace
}  // namespace tovan
