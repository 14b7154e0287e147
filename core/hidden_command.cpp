/*
 * Runs a helper program directly with posix_spawn, without a shell. Its standard input comes from
 * one pipe, and its standard output and error share another. The input is written without blocking
 * and then closed. The output is read with poll until end of file or the deadline, and the child
 * is killed on timeout. The child is always reaped before the call returns.
 */
#include "hidden_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "log.h"

extern char** environ;

namespace tovan {

namespace {

// Output beyond 8192 bytes is still read but thrown away, so a talkative child never stalls on a
// full pipe.
constexpr size_t kOutputKept = 8192;

void CloseBoth(int (&ends)[2]) {
    for (int& end : ends) {
        if (end >= 0) {
            close(end);
            // Setting the end to -1 makes a second CloseBoth on the same pair harmless.
            end = -1;
        }
    }
}

}  // namespace

int RunHiddenCommand(const HiddenCommand& command, std::string* output) {
    LogInfo("cmd = %s", command.logText.c_str());
    if (command.arguments.empty()) {
        return -1;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps the parent's pipe ends out of the child. The dup2 copies on 0, 1 and 2
    // do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        CloseBoth(in);
        CloseBoth(out);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : command.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    // No PATH search is done, so arguments[0] must be a path. posix_spawn returns its error number
    // instead of setting errno.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. While the parent held a writer of out, read would never
    // see end of file.
    close(in[0]);
    close(out[1]);
    in[0] = out[1] = -1;
    if (spawned != 0) {
        LogWarn("cannot start %s: %s", command.arguments[0].c_str(), std::strerror(spawned));
        CloseBoth(in);
        CloseBoth(out);
        return -1;
    }
    // The input is small: it fits the pipe, so writing it cannot wait on the child.
    const int flags = fcntl(in[1], F_GETFL);
    // With the end non-blocking, input larger than the pipe gives a short write and the warning,
    // not a hang.
    fcntl(in[1], F_SETFL, flags | O_NONBLOCK);
    if (!command.input.empty() && write(in[1], command.input.data(), command.input.size()) !=
                                      static_cast<ssize_t>(command.input.size())) {
        LogWarn("cannot hand its input to %s", command.arguments[0].c_str());
    }
    // Closing the write end gives the child end of file on its standard input.
    CloseBoth(in);

    // Read until the child closes its output or the time is up; a talkative child never blocks.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(command.timeLimitMs);
    std::string printed;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{out[0], POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll timeout loops back, so the deadline check above sets timedOut.
        if (ready <= 0) {
            continue;  // the deadline is checked above
        }
        char chunk[4096];
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means every writer closed the output, usually because the child ended.
        if (got <= 0) {
            break;
        }
        if (printed.size() < kOutputKept) {
            printed.append(chunk, std::min(static_cast<size_t>(got), kOutputKept - printed.size()));
        }
    }
    CloseBoth(out);
    if (timedOut) {
        // The kill comes only after a timeout. waitpid then reaps the child either way, so none is
        // left behind as a zombie.
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
        *output = printed;
    }
    if (timedOut) {
        LogWarn("%s ran out of its %d ms and was stopped", command.arguments[0].c_str(),
                command.timeLimitMs);
        return -1;
    }
    // A nonzero exit status, or an end by a signal, gives -1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace tovan
