/*
 * Hands commands to one taking thread: Post queues each with a promise under m_mutex and adds one
 * to an eventfd counter so a poll on WakeFd wakes; TakeAll clears that counter and swaps out the
 * whole queue; Close fulfils every queued promise with one line and makes each later Post answer
 * at once.
 */
#include "mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace devsim {

Mailbox::Mailbox() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Mailbox::~Mailbox() {
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

std::future<std::string> Mailbox::Post(Command command) {
    std::promise<std::string> answer;
    std::future<std::string> result = answer.get_future();
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        answer.set_value(m_closedAnswer);
        return result;
    }
    m_letters.push_back(Letter{std::move(command), std::move(answer)});
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof(one));
    return result;
}

std::deque<Mailbox::Letter> Mailbox::TakeAll() {
    uint64_t count = 0;
    // Cleared before the swap: a post landing between the two leaves the counter raised, costing
    // at worst an empty wake, never a letter nobody is woken for.
    [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof(count));
    std::lock_guard lock(m_mutex);
    return std::exchange(m_letters, {});
}

void Mailbox::Close(const std::string& answer) {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_closedAnswer = answer;
    for (Letter& letter : m_letters) {
        letter.answer.set_value(answer);
    }
    m_letters.clear();
}

}  // namespace devsim
