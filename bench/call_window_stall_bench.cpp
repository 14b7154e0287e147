// How long the window thread stalls while calls ring, are answered, talk and are hung up: the
// real call window and call control over the real media engine (ring file, voice both ways on
// loopback, an output that plays in real time), with the SIP agent's events delivered from a
// thread of their own as the agent does. Two figures: the longest single event the window
// thread handled (its own work: a button, a queued view request, a refresh), and the longest
// gap between the ticks of a one-millisecond timer, which adds whatever else the machine ran
// meanwhile. One frame is 16 ms.
//   call_window_stall_bench [calls]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "call_control.h"
#include "mediaengine.h"
#include "sip_call_dlg.h"
#include "sipcall.h"
#include "stream_player.h"

using namespace tovan;

namespace {

constexpr int kRingMs = 400;
constexpr int kTalkMs = 1000;
constexpr int kPauseMs = 300;

class NoPicture : public StreamPlayer {
public:
    void SetWindow(uintptr_t) override {}
    int Open(const char*) override { return 0; }
    int Play() override { return 0; }
    void Stop() override {}
    int64_t GetTime() const override { return 0; }
};

int g_call = 0;

// Times every event the window thread handles; of nested handling, the outermost only.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer spent;
        spent.start();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        if (measuring) {
            longest = std::max(longest, static_cast<double>(spent.nsecsElapsed()) / 1e6);
        }
        return handled;
    }
    bool measuring = false;
    double longest = 0;

private:
    int m_depth = 0;
};

// The agent's side: an answer is established at once, from a thread of its own; the window
// thread never waits for it, as it never waits for the agent's events.
int Send(int msg, int cid, int, void*, int) {
    if (msg == SIPCALL_MSG_ANSWER) {
        std::thread([cid] {
            EstablishInfo info{};
            info.cid = cid;
            info.local_audio_port = 24000 + 2 * (g_call % 100);
            info.remote_audio_port = 26000 + 2 * (g_call % 100);
            info.enc_payload = 0;
            info.dec_payload = 0;
            std::strcpy(info.remote_addr, "127.0.0.1");
            std::strcpy(info.enc_name, "PCMU");
            CCallControl::GetInstance()->OnSipMessage(SIPCALL_EVENT_ESTABLISH, cid, 0, &info);
        }).detach();
    }
    return 0;
}

void Incoming(int cid) {
    std::thread([cid] {
        IncomingCallInfo info{};
        info.cid = cid;
        std::strcpy(info.remote_username, "192.168.1.20");
        std::strcpy(info.source_addr, "192.168.1.20");
        CCallControl::GetInstance()->OnSipMessage(SIPCALL_EVENT_INCOMING, 0, 0, &info);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // A real-time output with a fifth of a second buffered, as a sound card holds, and a tone
    // for the microphone; the media engine opens them as it would the sound card.
    setenv("TOVAN_AUDIO_SINK",
           "queue max-size-time=200000000 max-size-buffers=0 max-size-bytes=0 ! "
           "fakesink sync=true",
           0);
    setenv("TOVAN_AUDIO_SOURCE", "audiotestsrc is-live=true freq=1000", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TimedApplication application(argc, argv);
    mediaengine_reg_log_handle(nullptr);
    mediaengine_Init();

    CCallControl* control = CCallControl::GetInstance();
    CSipCallDlg window(control, std::make_unique<NoPicture>());
    control->UseForTests(
        {Send, nullptr},
        {mediaengine_Init, mediaengine_StartPlayLocalFile, mediaengine_StopPlayLocalFile,
         mediaengine_StartPlayTone, mediaengine_StopPlayTone, mediaengine_StartVoiceTalking,
         mediaengine_StopVoiceTalking, mediaengine_GetVoiceIdleSeconds},
        &window, TOVAN_RING_FILE);
    control->SetMediaReadyForTests(true);

    std::vector<double> gaps;
    double firstCall = 0;  // the first call also creates the call window
    double firstEvent = 0;
    QElapsedTimer clock;
    bool measuring = false;
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring) {
            const double gap = static_cast<double>(now - last) / 1e6 - 1.0;
            if (g_call == 0) {
                firstCall = std::max(firstCall, gap);
            } else {
                gaps.push_back(gap);
            }
        }
        last = now;
    });
    clock.start();
    probe.start(1);

    // One call: it rings, the operator answers, they talk, the operator hangs up.
    std::function<void()> next = [&] {
        if (g_call == calls) {
            measuring = false;
            application.measuring = false;
            application.quit();
            return;
        }
        if (g_call == 1) {
            firstEvent = application.longest;
            application.longest = 0;
        }
        measuring = true;
        application.measuring = true;
        Incoming(2000 + g_call);
        QTimer::singleShot(kRingMs, [&] {
            window.OnAnswer();
            QTimer::singleShot(kTalkMs, [&] {
                window.OnHangUp();
                ++g_call;
                QTimer::singleShot(kPauseMs, next);
            });
        });
    };
    QTimer::singleShot(500, next);
    application.exec();
    control->FlushMedia();

    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double share) {
        return gaps.empty() ? 0.0 : gaps[static_cast<size_t>(share * (gaps.size() - 1))];
    };
    std::printf("window thread over %d calls (ring %d ms, answer, talk %d ms, hang up):\n", calls,
                kRingMs, kTalkMs);
    std::printf(
        "  first call, which also creates the call window: longest event %.1f ms, "
        "longest tick gap %.1f ms\n",
        firstEvent, firstCall);
    std::printf(
        "  the calls after it: longest event %.1f ms; tick gaps: longest %.1f ms, "
        "99.9th percentile %.1f ms, median %.2f ms (%zu ticks)\n",
        application.longest, at(1.0), at(0.999), at(0.5), gaps.size());
    std::printf("  target, the window thread's own work under 16 ms (one frame): %s\n",
                application.longest < 16.0 ? "met" : "NOT met");
    return 0;
}
