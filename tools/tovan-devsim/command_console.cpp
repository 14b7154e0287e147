/*
 * Reads commands from standard input on its own thread and posts each parsed command to the
 * mailbox, waiting for its answer before reading on, so answers print in command order. Start
 * launches the loop. Stop writes to an eventfd the loop polls beside stdin, then joins, so a
 * thread blocked waiting for input still ends. Lines longer than kMaxLine bytes are reported once
 * and dropped whole. Typing quit, or reaching the end of input, ends the loop.
 */
#include "command_console.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "output.h"

namespace devsim {

namespace {

// Longer lines are not commands; they are refused whole rather than split into several.
constexpr size_t kMaxLine = 4096;

}  // namespace

CommandConsole::CommandConsole(Mailbox& mailbox)
    : m_mailbox(mailbox), m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CommandConsole::~CommandConsole() {
    Stop();
    if (m_stopFd >= 0) {
        close(m_stopFd);
    }
}

void CommandConsole::Start() {
    m_thread = std::thread([this] { Loop(); });
}

// Does nothing when the thread was never started or has already been joined, so the destructor can
// call it again.
void CommandConsole::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_stopFd, &one, sizeof(one));
    m_thread.join();
}

bool CommandConsole::Handle(std::string_view line) {
    std::string error;
    const std::optional<Command> command = ParseCommand(line, error);
    if (!command) {
        // A blank line is ignored without any answer.
        if (error != "empty command") {
            SayLine("error: %s", error.c_str());
        }
        return true;
    }
    SayLine("%s", m_mailbox.Post(*command).get().c_str());
    return command->verb != Verb::kQuit;
}

void CommandConsole::Loop() {
    std::string pending;
    bool overlong = false;  // discarding the rest of a line that was too long
    char chunk[4096];
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A stop request ends the loop even when input is also waiting.
        if (fds[1].revents & POLLIN) {
            return;
        }
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(chunk, static_cast<size_t>(got));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            // The newline that ends a discarded overlong line is consumed here, so its tail never
            // runs as a command.
            if (overlong) {
                overlong = false;
            } else if (!Handle(line)) {
                return;
            }
        }
        // With 5000 bytes and no newline yet, the error is printed once and the bytes are dropped
        // until the next newline.
        if (pending.size() > kMaxLine) {
            if (!overlong) {
                SayLine("error: line longer than %zu bytes", kMaxLine);
            }
            overlong = true;
            pending.clear();
        }
    }
    // End of input: a last line without its newline still counts, then the simulator ends.
    if (!overlong && !pending.empty() && !Handle(pending)) {
        return;
    }
    m_mailbox.Post(Command{Verb::kQuit, ""}).wait();
}

}  // namespace devsim
