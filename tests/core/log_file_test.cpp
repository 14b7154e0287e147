// The log file: lines with time and level, appended across opens, rotated by size into at most
// five files, the newest old one ".1".
#include "log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "log_record.h"

namespace tovan {
namespace {

std::string Read(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(LogFile, LinesCarryTimeAndLevelAndRotateIntoFiveFiles) {
    char folder[] = "/tmp/tovan-logfile-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/log/tovan.log";  // its folder is made
    LogFile log;
    ASSERT_EQ(log.Open(path, 400), 0);
    log.Write(kLogInfo, "first line");
    EXPECT_TRUE(std::regex_match(
        Read(path), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO first line\n)")))
        << Read(path);

    for (int i = 0; i < 200; ++i) {
        log.Write(kLogWarn, "line " + std::to_string(i) + " of a long run of lines");
    }
    log.Close();
    for (int n = 1; n <= 4; ++n) {
        const std::string old = path + "." + std::to_string(n);
        ASSERT_TRUE(std::filesystem::exists(old)) << old;
        EXPECT_LE(std::filesystem::file_size(old), 400u);
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".5"));
    EXPECT_NE(Read(path).find("line 199 of"), std::string::npos);  // the newest is current
    EXPECT_NE(Read(path + ".1").find("WARN"), std::string::npos);

    // A later start appends to the current file.
    const auto before = std::filesystem::file_size(path);
    ASSERT_EQ(log.Open(path, 400), 0);
    log.Write(kLogError, "x");
    EXPECT_GT(std::filesystem::file_size(path), before);
    log.Close();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovan
