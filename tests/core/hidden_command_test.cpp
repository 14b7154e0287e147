// The helper-program launcher against real programs: exit statuses, input, a flood of output, a
// missing program and a time limit.
#include "hidden_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovan {
namespace {

TEST(HiddenCommand, ResultsFollowTheExitStatusAndOutputNeverBlocks) {
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        int timeLimitMs;
        int result;
        size_t printed;
    } cases[] = {
        {{"/bin/true"}, "", 5000, 0, 0},
        {{"/bin/false"}, "", 5000, -1, 0},
        {{"/nonexistent/curl"}, "", 5000, -1, 0},
        {{"/bin/cat"}, "hello", 5000, 0, 5},
        // A megabyte of output, far beyond a pipe: drained while it runs, 8 KiB kept.
        {{"/usr/bin/head", "-c", "1000000", "/dev/zero"}, "", 20000, 0, 8192},
        // Out of time: stopped, and a failure.
        {{"/bin/sleep", "30"}, "", 300, -1, 0},
    };
    for (const auto& c : cases) {
        HiddenCommand command;
        command.arguments = c.arguments;
        command.input = c.input;
        command.logText = c.arguments[0];
        command.timeLimitMs = c.timeLimitMs;
        std::string printed;
        EXPECT_EQ(RunHiddenCommand(command, &printed), c.result) << c.arguments[0];
        EXPECT_EQ(printed.size(), c.printed) << c.arguments[0];
    }
}

}  // namespace
}  // namespace tovan
