// Carries commands from the stdin thread to the network thread and their answers back.
// Any thread may Post; only the network thread takes. m_mutex guards the queue and the closed
// flag; an eventfd wakes the network thread's poll.
#pragma once

#include <deque>
#include <future>
#include <mutex>
#include <string>

#include "command.h"

namespace devsim {

// Threads: any thread posts, the network thread takes; m_mutex guards the queue.
class Mailbox {
public:
    struct Letter {
        Command command;
        std::promise<std::string> answer;
    };

    Mailbox();
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Readable while letters wait; -1 when the eventfd could not be made.
    int WakeFd() const { return m_wakeFd; }

    // The answer arrives once the network thread has run the command, or at once when closed.
    std::future<std::string> Post(Command command);
    std::deque<Letter> TakeAll();
    // Answers what waits, and everything posted later, with this line.
    void Close(const std::string& answer);

private:
    std::mutex m_mutex;
    std::deque<Letter> m_letters;
    bool m_closed = false;
    std::string m_closedAnswer;
    int m_wakeFd = -1;
};

}  // namespace devsim
