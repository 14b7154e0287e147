/*
 * Runs the simulator's network loop on the one thread that calls Run, which waits in ppoll on the
 * discovery socket, the mailbox's wake descriptor and the signal descriptor, until the next job in
 * m_schedule is due. Each turn runs the due jobs first, then the queued commands, then the waiting
 * datagrams. A recognised Discover becomes one Ack job per answering device, each at its own
 * random delay. Periodic status and config jobs put themselves back on the schedule after they
 * run. When the loop ends, the mailbox is closed with "error: stopping".
 */
#include "discovery_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "output.h"

namespace devsim {

namespace {

// Enough for any UDP datagram, so that over-long ones are seen whole and refused knowingly.
constexpr size_t kReceiveBuffer = 65536;
// Bounds one turn of the loop so that a burst never keeps commands or Discovers waiting long.
constexpr int kJobsPerTurn = 1024;
// Datagrams read in one turn before due jobs and letters get their chance again.
constexpr int kDatagramsPerTurn = 256;

// Text form of an IPv4 address, used only for log lines.
std::string Dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(DeviceFleet& fleet, DeviceSocket& socket, Mailbox& mailbox,
                                       VideoService* video, DoorService& doors,
                                       ResponderSettings settings)
    : m_fleet(fleet),
      m_socket(socket),
      m_mailbox(mailbox),
      m_video(video),
      m_doors(doors),
      m_settings(settings),
      m_buffer(kReceiveBuffer) {}

// Uniform over 0 to replyWindow inclusive, in microseconds; the default 100000 gives 0 to 0.1 s.
Clock::duration DiscoveryResponder::RandomDelay() {
    std::uniform_int_distribution<int64_t> spread(0, m_settings.replyWindow.count());
    return std::chrono::microseconds(spread(m_fleet.Random()));
}

// A zero or negative period schedules nothing, which is how a period of 0 in the settings turns
// the report off.
void DiscoveryResponder::SchedulePeriodic(JobKind kind, Clock::duration period) {
    if (period <= Clock::duration::zero()) {
        return;
    }
    // Each device starts at its own point of the period, so reports trickle instead of bursting.
    const Clock::time_point now = Clock::now();
    // Phase is drawn in ticks of Clock::duration from 0 to period-1, so with a 60 s period each
    // device's first report falls somewhere in the next minute.
    std::uniform_int_distribution<int64_t> phase(0, period.count() - 1);
    for (size_t i = 0; i < m_fleet.Size(); ++i) {
        Job job;
        job.kind = kind;
        job.device = static_cast<uint32_t>(i);
        job.period = period;
        m_schedule.Add(now + Clock::duration(phase(m_fleet.Random())), job);
    }
}

// Periodic jobs are seeded once, before the loop, so they exist before the first timeout is worked
// out.
void DiscoveryResponder::Run(int signalFd) {
    SchedulePeriodic(JobKind::kStatus, m_settings.statusPeriod);
    SchedulePeriodic(JobKind::kConfig, m_settings.configPeriod);
    // A signalFd of -1 is ignored by ppoll and never reports readiness, so a run without a signal
    // descriptor stops only on quit or a poll failure.
    pollfd fds[3] = {
        {m_socket.Fd(), POLLIN, 0}, {m_mailbox.WakeFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    while (!m_stop) {
        RunDue();
        timespec wait{};
        timespec* timeout = nullptr;
        // With nothing scheduled the timeout stays null and ppoll waits until a descriptor is
        // ready; otherwise it waits for the time left, e.g. 1.5 s becomes tv_sec 1 and tv_nsec
        // 500000000, and never less than zero.
        if (!m_schedule.Empty()) {
            const auto left =
                std::max(Clock::duration::zero(), m_schedule.NextDue() - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &wait;
        }
        if (ppoll(fds, 3, timeout, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            WarnLine("poll failed: %s", std::strerror(errno));
            break;
        }
        // The signal is handled before the letters, so commands that arrive in the same turn are
        // answered "error: stopping" instead of being run. The loop stops even when the siginfo
        // read comes up short.
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
                WarnLine("stopping on %s", strsignal(static_cast<int>(info.ssi_signo)));
            }
            m_stop = true;
        }
        if (fds[1].revents & POLLIN) {
            RunLetters();
        }
        if (fds[0].revents & (POLLIN | POLLERR)) {
            ReadDatagrams();
        }
    }
    m_mailbox.Close("error: stopping");
}

// now is read once, and a job that is put back is due at least half a period later, so it cannot
// come due again in the same call.
void DiscoveryResponder::RunDue() {
    const Clock::time_point now = Clock::now();
    Job job;
    Clock::time_point due;
    for (int n = 0; n < kJobsPerTurn && m_schedule.PopDue(now, job, due); ++n) {
        RunJob(job);
        // Only jobs with a positive period are put back. Example: period 10 s, due at 100 s, loop
        // stalled until 135 s gives max(110, 140) = 140; with no stall (now 100) it gives max(110,
        // 105) = 110, which keeps the cadence.
        if (job.period > Clock::duration::zero()) {
            // After a stall, carry on from now rather than catching up in a burst.
            m_schedule.Add(std::max(due + job.period, now + job.period / 2), job);
        }
    }
}

void DiscoveryResponder::RunJob(const Job& job) {
    // toConsole jobs follow the console address as it currently stands in the fleet; other jobs
    // use the address stored in the job.
    const in_addr to = job.toConsole ? m_fleet.Console() : job.to;
    switch (job.kind) {
        case JobKind::kAck:
            m_fleet.SendAck(job.device, to, job.msgSeq, true);
            break;
        case JobKind::kStatus:
            m_fleet.SendStatus(job.device);
            break;
        case JobKind::kConfig:
            m_fleet.SendConfig(job.device);
            break;
        case JobKind::kMalformedSet:
            for (const auto& entry : MalformedKinds()) {
                m_fleet.SendMalformed(entry.first, to);
            }
            break;
    }
}

// Every letter gets an answer. Once m_stop is set, whether by a signal or by a quit earlier in the
// same batch, the remaining letters get "error: stopping", and quit itself never reaches
// RunCommand.
void DiscoveryResponder::RunLetters() {
    for (Mailbox::Letter& letter : m_mailbox.TakeAll()) {
        if (m_stop) {
            letter.answer.set_value("error: stopping");
        } else if (letter.command.verb == Verb::kQuit) {
            m_stop = true;
            letter.answer.set_value("ok quit");
        } else {
            letter.answer.set_value(RunCommand(letter.command, m_fleet, m_video, m_doors));
        }
    }
}

// Every datagram is checked against device 0's console key. The length is clipped to the buffer so
// ReadDiscover cannot read past it, even if Receive reports more.
void DiscoveryResponder::ReadDatagrams() {
    ReceivedFrom from;
    size_t length = 0;
    for (int n = 0;
         n < kDatagramsPerTurn && m_socket.Receive(m_buffer.data(), m_buffer.size(), from, length);
         ++n) {
        DiscoverRequest request;
        std::string why;
        if (ReadDiscover(m_buffer.data(), std::min(length, m_buffer.size()),
                         m_fleet.Device(0).ConsoleKey(), request, why)) {
            OnDiscover(from, request);
        } else {
            ++m_fleet.Count().ignored;
            WarnLine("ignored %zu bytes from %s:%u: %s", length,
                     Dotted(from.sender.sin_addr).c_str(), ntohs(from.sender.sin_port),
                     why.c_str());
        }
    }
}

// SetConsole makes the sender the console for later toConsole jobs as well as for these answers.
void DiscoveryResponder::OnDiscover(const ReceivedFrom& from, const DiscoverRequest& request) {
    ++m_fleet.Count().discovers;
    const in_addr sender = from.sender.sin_addr;
    SayLine("devsim: discover from %s:%u", Dotted(sender).c_str(), ntohs(from.sender.sin_port));
    // Multicast over a loopback route without a source address leaves the sender as 0.0.0.0;
    // then the console is where the command line says it is.
    const in_addr replyTo = sender.s_addr == htonl(INADDR_ANY) ? m_fleet.Console() : sender;
    m_fleet.SetConsole(replyTo);
    // A Discover sent to one device's own address is answered by that device alone.
    const size_t only = m_fleet.Find(from.destination);
    const Clock::time_point now = Clock::now();
    Clock::time_point firstDue = now + RandomDelay();
    for (size_t i = 0; i < m_fleet.Size(); ++i) {
        if ((only != m_fleet.Size() && i != only) ||
            !m_fleet.Device(i).Identity().answersDiscover) {
            continue;
        }
        Job job;
        job.kind = JobKind::kAck;
        job.device = static_cast<uint32_t>(i);
        job.toConsole = false;
        job.to = replyTo;
        job.msgSeq = request.msgSeq;
        // Device 0's answer shares firstDue with the malformed set, while every other device draws
        // its own delay.
        const Clock::time_point due = i == 0 ? firstDue : now + RandomDelay();
        m_schedule.Add(due, job);
    }
    if (m_settings.misbehave) {
        // Queued after the first device's answer at the same moment, so it follows it.
        Job job;
        job.kind = JobKind::kMalformedSet;
        job.toConsole = false;
        job.to = replyTo;
        m_schedule.Add(firstDue, job);
    }
}

}  // namespace devsim
