// CCallControl: the console's intercom calls, one Call object each (call.h), of which the call
// window shows one, the current call; a second caller is refused while it lasts. It starts the
// SIP agent and the media engine, turns the agent's events into the calls' events, plays the ring
// and the ringback tone, starts and stops the voice, drives the call window, and gives each
// ending to the call history once.
// Threads: the agent's thread (events), the window thread (MakeCall, HangUp, Answer, refresh)
// the media start-up thread and the SIP port's retry thread; m_lock guards the calls, the finish
// record, the counter and the registration status, m_retryLock the retry's stop. No
// agent, media or window call is made under it; the media engine's starts and stops run on the
// media worker, in the order asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "call.h"
#include "call_history.h"
#include "call_records.h"
#include "media_worker.h"

struct IncomingCallInfo;
struct EstablishInfo;

namespace tovan {

class CallView;

// The SIP agent's requests, as call control uses them; the real agent unless a test gives one.
struct SipCallApi {
    int (*sendMsg)(int msg, int cid, int aid, void* data, int size);
    int (*callId)(int cid, char* buffer, int size);  // may be null: Call-IDs stay unknown
    // may be null: calls are not passed on
    int (*transfer)(int cid, const char* target, const char* referredBy) = nullptr;
};

// The media engine's operations call control uses; the real engine unless a test gives one.
struct CallMediaApi {
    int (*init)();
    int (*startPlayLocalFile)(const char* path, int loop);
    int (*stopPlayLocalFile)();
    int (*startPlayTone)(int tone);
    int (*stopPlayTone)();
    int (*startVoiceTalking)(int cid, const void* parameters);
    int (*stopVoiceTalking)(int cid);
    int (*voiceIdleSeconds)(int cid);
};

// A call whose far end sends no voice for this long has lost it: it ends with "No media".
inline constexpr int kNoMediaSeconds = 30;

class CCallControl {
public:
    static CCallControl* GetInstance();

    // Start-up: the agent on every address of the PC, the call window's object, and the media
    // engine on a thread of its own. The agent must be started once only. ownAddress is the
    // address an installer pinned for calls, empty for the one that reaches each device.
    void InitSipCall(CallView* view, const std::string& ownAddress = {});
    // 0 when the call request was accepted, -1 otherwise (callers show "Calling failed.").
    int MakeCall(const char16_t* target);
    // The operator's HangUp, with the window's call id.
    int HangupCall(int windowCid);
    // The operator's Answer, with the window's call id.
    int AnswerCall(int windowCid);
    // The operator passes the talking call on to another desk on duty: 0 when asked, -1 when
    // the call cannot be passed on (not talking, no SIP server). It writes the other desk's note
    // in the store first: not for the window thread.
    int TransferCall(int windowCid, const std::u16string& desk);
    // This desk's call was passed on to it by another desk, as that desk noted: its row says so.
    void NotePassedBy(int cid, const HandOverNote& note);
    // What the call window says of the call being passed on ("Passing the call on to
    // reception…", "Passed on by gatehouse"); empty for none.
    std::u16string HandOverText(int cid);
    bool IsAccountRegistered();
    // True while another program holds the SIP port: the agent keeps trying for it in the
    // background and calls come on as soon as it is free.
    bool CallsOff() const { return m_callsOff.load(); }
    // What the operator is told while calls are off: the first line, then what to do.
    static std::u16string CallsOffText();
    // Ends the agent and forgets the window: the program is closing.
    void Shutdown();
    bool IsMediaReady() const { return m_mediaReady.load(); }
    // Waits until the media steps asked for so far (ring, tone, voice) have run.
    void FlushMedia() { m_mediaWork.Flush(); }
    // The call history: each call's row and pictures.
    CallHistory& History() { return m_history; }

    // Ends a talking call whose far end has sent no voice for kNoMediaSeconds; the call window's
    // one-second timer asks.
    void CheckMedia();

    CallRecord CurrentCall();
    // Hands over the finish record when it belongs to that call, and clears it; false otherwise.
    bool TakeFinishRecord(int cid, FinishRecord* record);

    // The agent's event entry and its handlers.
    int OnSipMessage(int event, int a, int b, void* data);
    int OnIncomingCall(const IncomingCallInfo* info);
    int OnRingbackCall();
    int OnEstablishCall(int cid, const EstablishInfo* info);
    int OnFinishCall(int cid, const char* reason);
    int OnTransferEvent(int cid, int state, const char* text);

    // The stored device an incoming call is from: the one at the address the INVITE came from.
    // The From user is the caller's own claim and names a device only when the call came
    // through the trusted SIP server. Empty when no stored device matches.
    std::string CallerDevice(const IncomingCallInfo& info);
    // Calls that come through this server (a site's SIP server) are believed to be from the
    // device their From user names; empty: none.
    void SetTrustedServer(const std::string& address);

    // Test seams: replace the agent, the engine, the view and the ring file's path.
    void UseForTests(const SipCallApi& sip, const CallMediaApi& media, CallView* view,
                     const std::string& ringPath);
    void SetMediaReadyForTests(bool ready) { m_mediaReady = ready; }
    void ResetForTests();

private:
    CCallControl();
    void PlayRingFile();
    // The agent's Call-ID of a call; empty when it does not tell.
    std::string AskCallId(int cid);
    // The current call, or nullptr. Under m_lock.
    Call* CurrentLocked();
    // Applies the event to the call cid; when that ends it, the call is gone from the table and
    // its ending is handed out (once). Under m_lock.
    struct Ended {
        int cid = 0;
        CallEnding ending;
        std::string callId;
    };
    bool EndLocked(int cid, CallEvent event, const std::string& reason, Ended* ended);
    // The history row of an ended call.
    void Record(const Ended& ended);
    void RunMediaInit();
    void RetryPort();
    void StopRetryingPort();

    std::mutex m_lock;
    std::map<int, Call> m_calls;  // by call id
    int m_current = 0;            // the call the window shows; 0: none
    FinishRecord m_finish;
    int32_t m_registerStatus = -1;
    uint32_t m_callCounter = 0;
    std::atomic<bool> m_mediaReady{false};
    CallView* m_view = nullptr;
    SipCallApi m_sip{};
    CallMediaApi m_media{};
    std::string m_ringPath;
    std::string m_trustedServer;
    // Calls being passed on, or passed on here: the other desk, and the window's line.
    struct HandOver {
        std::u16string desk;
        std::u16string text;
    };
    std::map<int, HandOver> m_handOvers;  // by call id
    std::atomic<bool> m_callsOff{false};
    std::mutex m_retryLock;
    std::condition_variable m_retryWake;
    bool m_retryStop = false;
    std::thread m_retry;
    MediaWorker m_mediaWork;  // the engine's starts and stops, in order, off every other thread
    CallHistory m_history;
};

// Fills an establish line as the log shows it.
std::string EstablishLine(int cid, const EstablishInfo& info);

}  // namespace tovan
