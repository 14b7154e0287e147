// The log file: lines with time and level, appended across opens, rotated by size into at most
// five files, the newest old one ".1"; a flood of one kind of line summarised, not written.
#include "log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "log.h"
#include "log_record.h"
#include "repeated_lines.h"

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

// A flood of one statement's lines (a host sending garbage to the device port) is cut to a few
// and a count, and lines of other kinds, and of the statements that log a whole text, are kept.
TEST(LogFile, AFloodOfOneKindOfLineIsSummarisedAndPushesNothingOut) {
    char folder[] = "/tmp/tovan-logflood-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/tovan.log";
    ASSERT_EQ(LogFile::Program().Open(path), 0);
    SetRepeatedLinesLimit(5, std::chrono::milliseconds(300));
    LogInfo("%s: started.", "Start");
    for (int i = 0; i < 20000; ++i) {
        LogWarn("%s: %u bytes from %s are no frame; dropped.", "OnSocketMsg", 64u, "127.0.0.66");
        if (i % 5000 == 0) {
            LogInfo("%s", "a library's own line");
            LogInfo("%s", "another library line");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    LogInfo("%s: after the flood.", "Start");  // its kind went quiet: its count is said first
    LogFile::Program().Close();
    const std::string text = Read(path);
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("127.0.0.66 are no frame; dropped."), 5u) << text;
    EXPECT_EQ(count("\u2026 19,995 more lines like \"%s: %u bytes from %s are no frame; "
                    "dropped.\" in "),
              1u)
        << text;
    EXPECT_EQ(count("a library's own line"), 4u);
    EXPECT_EQ(count("another library line"), 4u);
    EXPECT_EQ(count("Start: started."), 1u);
    EXPECT_EQ(count("Start: after the flood."), 1u);
    SetRepeatedLinesLimit(50, std::chrono::seconds(10));
    std::filesystem::remove_all(folder);
}

TEST(RepeatedLinesText, CountsReadWithThousandsApart) {
    EXPECT_EQ(RepeatedLines::Summary(225000, "x %d", std::chrono::seconds(13)),
              "\u2026 225,000 more lines like \"x %d\" in 13 s");
    EXPECT_EQ(RepeatedLines::Summary(7, "y", std::chrono::milliseconds(20)),
              "\u2026 7 more lines like \"y\" in 1 s");
}

}  // namespace
}  // namespace tovan
