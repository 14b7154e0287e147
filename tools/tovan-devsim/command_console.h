// Reads commands from stdin on a thread of its own and prints one answer line for each; at the
// end of input it asks the network thread to quit. Only its thread reads stdin; Stop may come
// from any thread (an eventfd wakes the reader); commands travel through the mailbox.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "mailbox.h"

namespace devsim {

// Threads: its own reader thread; Stop from any thread through the eventfd; no shared data.
class CommandConsole {
public:
    explicit CommandConsole(Mailbox& mailbox);
    ~CommandConsole();
    CommandConsole(const CommandConsole&) = delete;
    CommandConsole& operator=(const CommandConsole&) = delete;

    void Start();
    // Ends the reader, even while it waits for input, and waits for its thread.
    void Stop();

private:
    void Loop();
    // False once the line was "quit".
    bool Handle(std::string_view line);

    Mailbox& m_mailbox;
    int m_stopFd = -1;
    std::thread m_thread;
};

}  // namespace devsim
