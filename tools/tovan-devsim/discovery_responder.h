// The network side, run by the thread that calls Run: Discovers in, each device's answer out
// after its own random delay, periodic reports, and the commands that arrive from stdin.
// Only that thread touches what it owns; other threads reach it through the mailbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "device_fleet.h"
#include "device_socket.h"
#include "discover_message.h"
#include "door_service.h"
#include "mailbox.h"
#include "send_schedule.h"
#include "video_service.h"

namespace devsim {

struct ResponderSettings {
    std::chrono::microseconds replyWindow{100000};  // each answer waits a random part of it
    std::chrono::seconds statusPeriod{0};           // 0: no periodic ReportStatus
    std::chrono::seconds configPeriod{0};           // 0: no periodic ReportConfig
    bool misbehave = false;  // the first device follows each answer with broken datagrams
};

// Threads: the thread in Run only; unguarded, others post to the mailbox.
class DiscoveryResponder {
public:
    // video: null when no device serves video.
    DiscoveryResponder(DeviceFleet& fleet, DeviceSocket& socket, Mailbox& mailbox,
                       VideoService* video, DoorService& doors, ResponderSettings settings);

    // Until a quit command or a signal readable on signalFd (-1: none).
    void Run(int signalFd);

private:
    void SchedulePeriodic(JobKind kind, Clock::duration period);
    Clock::duration RandomDelay();
    void RunDue();
    void RunJob(const Job& job);
    void RunLetters();
    void ReadDatagrams();
    void OnDiscover(const ReceivedFrom& from, const DiscoverRequest& request);

    DeviceFleet& m_fleet;
    DeviceSocket& m_socket;
    Mailbox& m_mailbox;
    VideoService* const m_video;
    DoorService& m_doors;
    const ResponderSettings m_settings;
    SendSchedule m_schedule;
    std::vector<uint8_t> m_buffer;
    bool m_stop = false;
};

}  // namespace devsim
