/*
 * Tests reading and writing single values in an INI file on disk: section and key lookup, in-place
 * updates that keep the rest of the file, and strict number parsing with a range and a fallback.
 * Each test works on system.ini inside a fresh folder made by mkdtemp, and the folder is removed
 * afterwards.
 */
#include "ini_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovan {
namespace {

class IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. A failure
        // here stops the test at set-up.
        char pattern[] = "/tmp/tovan-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/system.ini";
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }
    void Write(const std::string& text) { std::ofstream(m_path) << text; }
    std::string Contents() {
        std::stringstream s;
        s << std::ifstream(m_path).rdbuf();
        return s.str();
    }
    std::string m_dir;
    std::string m_path;
};

// A missing file, a key found only under another section, and a section without the key all read
// as no value.
TEST_F(IniFile, MissingFileSectionOrKeyReadsAsNothing) {
    EXPECT_FALSE(ReadIniValue(m_path, "GENERAL", "ViewCount"));
    Write("[OTHER]\nViewCount=9\n[GENERAL]\nOther=1\n");
    EXPECT_FALSE(ReadIniValue(m_path, "GENERAL", "ViewCount"));
}

// Section and key names match regardless of case. CRLF line ends and ";" comment lines are
// accepted, and spaces around the key and the value are trimmed.
TEST_F(IniFile, ReadsNamesWithoutRegardToCaseAndTrimsValues) {
    Write("; comment\r\n[general]\r\n  viewcount =  9 \r\n");
    EXPECT_EQ(ReadIniValue(m_path, "GENERAL", "ViewCount"), "9");
}

// Writing to a missing file creates it, holding the section header and then key=value, with LF
// line ends.
TEST_F(IniFile, WritingCreatesTheFileAndSection) {
    ASSERT_EQ(WriteIniValue(m_path, "GENERAL", "ViewCount", "9"), 0);
    EXPECT_EQ(Contents(), "[GENERAL]\nViewCount=9\n");
}

// A replaced key keeps its place. A new key is appended at the end of its own section, before the
// blank line that precedes the next section, so comments and layout survive.
TEST_F(IniFile, WritingReplacesOnlyItsKeyAndKeepsEverythingElse) {
    Write("; layout\n[GENERAL]\nViewCount=4\nOther=x\n\n[KEYS]\nA=1\n");
    ASSERT_EQ(WriteIniValue(m_path, "GENERAL", "ViewCount", "16"), 0);
    ASSERT_EQ(WriteIniValue(m_path, "GENERAL", "New", "n"), 0);
    ASSERT_EQ(WriteIniValue(m_path, "KEYS", "B", "2"), 0);
    EXPECT_EQ(Contents(),
              "; layout\n[GENERAL]\nViewCount=16\nOther=x\nNew=n\n\n[KEYS]\nA=1\nB=2\n");
}

// The write fails with -1 because the folder does not exist, and the folder is not made.
TEST_F(IniFile, WritingIntoAMissingFolderFails) {
    EXPECT_EQ(WriteIniValue(m_dir + "/missing/system.ini", "GENERAL", "ViewCount", "9"), -1);
}

// A number setting read strictly: what is not a whole number in range falls back, never read
// as its leading digits ("5abc" is not 5).
TEST_F(IniFile, ANumberIsWholeAndInRangeOrTheFallback) {
    const struct {
        const char* line;
        int read;
    } cases[] = {
        {"", 60},
        {"RingLimitSeconds=", 60},
        {"RingLimitSeconds=5", 5},
        {"RingLimitSeconds= 7 ", 7},
        {"RingLimitSeconds=5abc", 60},
        {"RingLimitSeconds=0", 60},
        {"RingLimitSeconds=3601", 60},
        {"RingLimitSeconds=-3", 60},
        {"RingLimitSeconds=99999999999999999999", 60},
        {"RingLimitSeconds=3600", 3600},
        {"RingLimitSeconds=0x10", 60},
    };
    for (const auto& c : cases) {
        Write(std::string("[CALL]\n") + c.line + "\n");
        // The range is 1 to 3600 with fallback 60. 0, 3601 and -3 fall outside it, 5abc and 0x10
        // are not whole decimal numbers, and the 20-digit value overflows, so each of these reads
        // as 60. Spaces around the number are trimmed, so " 7 " reads as 7.
        EXPECT_EQ(ReadIniNumber(m_path, "CALL", "RingLimitSeconds", 60, 1, 3600), c.read) << c.line;
    }
}

}  // namespace
}  // namespace tovan
