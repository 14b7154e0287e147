// Runs a helper program without a window or a shell: an argument vector, an optional text on its
// standard input, its output drained while it runs, and a time limit. Threads: any; each call
// shares nothing with another.
#pragma once

#include <string>
#include <vector>

namespace tovan {

struct HiddenCommand {
    std::vector<std::string> arguments;  // the program's path first
    std::string input;                   // written to its standard input, which is then closed
    std::string logText;                 // what the log shows of it (no secrets)
    int timeLimitMs = 15000;             // it is killed after this
};

// 0 when the program ran and ended with status 0; -1 when it could not start, failed, or ran out
// of time. What it printed (standard output and error together, at most 8 KiB) goes to output.
int RunHiddenCommand(const HiddenCommand& command, std::string* output = nullptr);

}  // namespace tovan
