#include "call_control.h"

#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "call_view.h"
#include "data_paths.h"
#include "desk_duty.h"
#include "device_directory.h"
#include "helpers.h"
#include "ini_file.h"
#include "log.h"
#include "mediaengine.h"
#include "sipcall.h"
#include "text.h"

namespace tovan {

namespace {

constexpr int kRingbackTone = 3;
// What the call window says of a group's call left to the other desks.
constexpr char kLeftToGroupText[] = "Off duty: left to the other desks";
constexpr int kDefaultRingLimitSeconds = 60;
// How often a SIP port held by another program is tried again.
constexpr auto kPortRetryPeriod = std::chrono::seconds(2);

// A fixed text field of the agent's records, read within its bounds.
std::string Field(const char* text, size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

void LogFromLibraries(const char* text) {
    if (text == nullptr) {
        return;
    }
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    LogInfo("%s", line.c_str());
}

int MessageThunk(int event, int a, int b, void* data) {
    return CCallControl::GetInstance()->OnSipMessage(event, a, b, data);
}

int AudioThunk(int cid, void*, int size) {
    LogInfo("Enter %s, cid=%d, size=%d", "sipcall_audio_handle", cid, size);
    return 0;
}

int VideoThunk(int cid, void*, int size) {
    LogInfo("Enter %s, cid=%d, size=%d", "sipcall_video_handle", cid, size);
    return 0;
}

}  // namespace

std::string EstablishLine(int cid, const EstablishInfo& info) {
    // The pieces as the family's consoles have always logged them, but for the seven TABs that
    // stood between them: a log shows each as "\x09".
    const std::string address = Field(info.remote_addr, sizeof info.remote_addr);
    char piece[256];
    std::string line;
    const auto add = [&](int written) {
        if (written > 0) {
            line += piece;
        }
    };
    add(std::snprintf(piece, sizeof piece, "call establish: cid=%d,  ", cid));
    add(std::snprintf(piece, sizeof piece, "remote_audio=%s:%d,  ", address.c_str(),
                      info.remote_audio_port));
    add(std::snprintf(piece, sizeof piece, "remote_video=%s:%d,  ", address.c_str(),
                      info.remote_video_port));
    add(std::snprintf(piece, sizeof piece, "local_audio_port=%d,  ", info.local_audio_port));
    add(std::snprintf(piece, sizeof piece, "local_video_port=%d  ", info.local_video_port));
    add(std::snprintf(piece, sizeof piece, "enc_payload=%d  ", info.enc_payload));
    add(std::snprintf(piece, sizeof piece, "dec_payload=%d  ", info.dec_payload));
    add(std::snprintf(piece, sizeof piece, "enc_name==%s ",
                      Field(info.enc_name, sizeof info.enc_name).c_str()));
    add(std::snprintf(piece, sizeof piece, "dec_name==%s ",
                      Field(info.dec_name, sizeof info.dec_name).c_str()));
    add(std::snprintf(piece, sizeof piece, "video_enc_name==%s ",
                      Field(info.video_enc_name, sizeof info.video_enc_name).c_str()));
    add(std::snprintf(piece, sizeof piece, "video_dec_name==%s ",
                      Field(info.video_dec_name, sizeof info.video_dec_name).c_str()));
    add(std::snprintf(piece, sizeof piece, "video_enc_payload=%d  ", info.video_enc_payload));
    add(std::snprintf(piece, sizeof piece, "video_dec_payload=%d  ", info.video_dec_payload));
    add(std::snprintf(piece, sizeof piece, "dtmf_payload=%d  ", info.dtmf_payload));
    add(std::snprintf(piece, sizeof piece, "video_resolution=%d  video_mode=%d  send_recv=%d",
                      info.video_resolution, info.video_mode, info.send_recv));
    return line;
}

CCallControl::CCallControl()
    : m_sip{sipcall_send_msg, sipcall_call_id, sipcall_transfer},
      m_media{mediaengine_Init,
              mediaengine_StartPlayLocalFile,
              mediaengine_StopPlayLocalFile,
              mediaengine_StartPlayTone,
              mediaengine_StopPlayTone,
              mediaengine_StartVoiceTalking,
              mediaengine_StopVoiceTalking,
              mediaengine_GetVoiceIdleSeconds},
      m_ringPath(GetAppPathUtf8(u"Resources/Rings/ring.wav")) {}

CCallControl* CCallControl::GetInstance() {
    static CCallControl* const instance = new CCallControl();  // lives as long as the process
    return instance;
}

void CCallControl::InitSipCall(CallView* view, const std::string& ownAddress) {
    // Without a pinned address each call carries the address that reaches its device: the host
    // name is no guide (Debian maps it to 127.0.1.1).
    sipcall_reg_log_handle(LogFromLibraries);
    sipcall_set_ipaddr(ownAddress.empty() ? "0.0.0.0" : ownAddress.c_str());
    sipcall_reg_msg_handle(MessageThunk);
    sipcall_reg_audio_handle(AudioThunk);
    sipcall_reg_video_handle(VideoThunk);
    {
        std::lock_guard guard(m_lock);
        m_view = view;
    }
    const std::string settings = GetDataPathUtf8(u"config/System/system.ini");
    // The site's SIP server is trusted as TrustedSipServer is: its calls name their caller.
    std::string trusted = ReadIniValue(settings, "NETWORK", "TrustedSipServer").value_or("");
    if (const DutySettings duty = ReadDutySettings(settings); trusted.empty()) {
        trusted = duty.server.substr(0, duty.server.find(':'));
    }
    SetTrustedServer(trusted);
    // [CALL] RingLimitSeconds: how long a caller may ring unanswered; 60 s unless set.
    sipcall_set_ring_limit(
        ReadIniNumber(settings, "CALL", "RingLimitSeconds", kDefaultRingLimitSeconds, 1, 3600));
    if (sipcall_init() == 0) {
        DeskDuty::Program().Start(settings);
    } else {
        // The rest of the console (tiles, list, doors) works on without calls, and the port is
        // taken as soon as the other program lets it go.
        m_callsOff = true;
        LogError("%s: the SIP port %d is taken by another program; no calls until it is free.",
                 "CCallControl::InitSipCall", sipcall_port());
        StopRetryingPort();  // one retry at a time
        {
            std::lock_guard guard(m_retryLock);
            m_retryStop = false;
        }
        m_retry = std::thread([this] { RetryPort(); });
        // The operator is told by the windows, beside the main window: the start goes on.
    }
    mediaengine_reg_log_handle(LogFromLibraries);
    std::thread([this] { RunMediaInit(); }).detach();
}

std::u16string CCallControl::CallsOffText() {
    return u"Calls are off: another program holds the SIP port " +
           FromUtf8(std::to_string(sipcall_port())) +
           u".\nClose the other SIP program (a softphone, or a SIP server on this PC); calls "
           u"come on by themselves as soon as the port is free.";
}

void CCallControl::RetryPort() {
    std::unique_lock lock(m_retryLock);
    while (!m_retryWake.wait_for(lock, kPortRetryPeriod, [this] { return m_retryStop; })) {
        // Asked quietly first: the agent's own start logs every address it cannot have.
        if (sipcall_port_free() == 1 && sipcall_init() == 0) {
            m_callsOff = false;
            DeskDuty::Program().Start(GetDataPathUtf8(u"config/System/system.ini"));
            LogInfo("%s: the SIP port %d is free again: calls are on.", "CCallControl",
                    sipcall_port());
            return;
        }
    }
}

void CCallControl::StopRetryingPort() {
    {
        std::lock_guard guard(m_retryLock);
        m_retryStop = true;
    }
    m_retryWake.notify_all();
    if (m_retry.joinable()) {
        m_retry.join();
    }
}

void CCallControl::RunMediaInit() {
    LogDebug("InitMediaengineThread begin.");
    if (m_media.init != nullptr) {
        m_media.init();
    }
    LogDebug("InitMediaengineThread end.");
    m_mediaReady = true;  // whatever the engine reported: calls go on without sound
}

void CCallControl::Shutdown() {
    StopRetryingPort();
    std::vector<Ended> ended;
    int current = 0;
    {
        std::lock_guard guard(m_lock);
        m_view = nullptr;
        current = m_current;
        std::vector<int> cids;
        for (const auto& [cid, call] : m_calls) {
            cids.push_back(cid);
        }
        // A call ended by the close is kept like one the operator hung up.
        for (const int cid : cids) {
            if (Ended one; EndLocked(cid, CallEvent::kConsoleCloses, {}, &one)) {
                ended.push_back(one);
            }
        }
        m_calls.clear();
        m_current = 0;
    }
    for (const Ended& one : ended) {
        Record(one);
    }
    // The sounds stop with the window (a second at most for the sound card); the agent then
    // ends the call at its device.
    if (m_mediaReady) {
        const CallMediaApi media = m_media;
        m_mediaWork.Post([media, current] {
            if (current > 0) {
                media.stopVoiceTalking(current);
            }
            media.stopPlayLocalFile();
            media.stopPlayTone();
        });
        m_mediaWork.Flush(std::chrono::seconds(1));
    }
    // Every call that rang keeps its row, with the pictures taken by then.
    m_history.Close(std::chrono::seconds(1));
    sipcall_exit();
}

Call* CCallControl::CurrentLocked() {
    const auto found = m_calls.find(m_current);
    return found != m_calls.end() ? &found->second : nullptr;
}

bool CCallControl::EndLocked(int cid, CallEvent event, const std::string& reason, Ended* ended) {
    const auto found = m_calls.find(cid);
    if (found == m_calls.end() || !found->second.Apply(event, reason) || !found->second.Ended()) {
        return false;
    }
    *ended = {cid, found->second.Ending(), found->second.CallId()};
    m_calls.erase(found);
    m_handOvers.erase(cid);
    if (m_current == cid) {
        m_current = 0;
    }
    return true;
}

void CCallControl::Record(const Ended& ended) {
    if (!ended.ending.logged) {
        m_history.Forget(ended.cid);
        return;
    }
    m_history.End(ended.cid, ended.ending.result, ended.ending.reason, ended.callId);
}

std::string CCallControl::AskCallId(int cid) {
    char buffer[256];
    const auto ask = m_sip.callId;
    if (ask == nullptr || ask(cid, buffer, sizeof buffer) != 0) {
        return {};
    }
    return buffer;
}

bool CCallControl::IsAccountRegistered() {
    std::lock_guard guard(m_lock);
    return m_registerStatus == 2;
}

void CCallControl::CheckMedia() {
    int cid = 0;
    {
        std::lock_guard guard(m_lock);
        const Call* call = CurrentLocked();
        if (call == nullptr || call->State() != kCallTalking) {
            return;
        }
        cid = m_current;
    }
    if (!m_mediaReady || m_media.voiceIdleSeconds == nullptr) {
        return;
    }
    // Asked on the media worker: the engine answers once a voice being started or stopped there
    // is done, and the window thread must not wait for that.
    const CallMediaApi media = m_media;
    m_mediaWork.Post([this, media, cid] {
        const int idle = media.voiceIdleSeconds(cid);
        if (idle >= kNoMediaSeconds) {
            LogWarn("%s: no voice from the far end of call %d for %d s.",
                    "CCallControl::CheckMedia", cid, idle);
            OnFinishCall(cid, "No media");  // nothing when the call ended meanwhile
        }
    });
}

CallRecord CCallControl::CurrentCall() {
    std::lock_guard guard(m_lock);
    const Call* call = CurrentLocked();
    return call != nullptr ? call->Record() : CallRecord{};
}

bool CCallControl::TakeFinishRecord(int cid, FinishRecord* record) {
    std::lock_guard guard(m_lock);
    if (m_finish.cid == 0 || m_finish.cid != cid) {
        return false;
    }
    if (record != nullptr) {
        *record = m_finish;
    }
    m_finish = FinishRecord{};
    return true;
}

int CCallControl::OnSipMessage(int event, int a, int b, void* data) {
    LogDebug("Enter %s, msg = 0x%X", "sipcall_msg_handle", static_cast<unsigned>(event));
    switch (event) {
        case SIPCALL_EVENT_INCOMING: {
            if (data == nullptr) {
                return -1;
            }
            const auto* info = static_cast<const IncomingCallInfo*>(data);
            LogInfo(
                "call incoming: aid=%d, cid=%d, video_mode=%d, remote_username=%s, "
                "remote_displayname=%s",
                info->aid, info->cid, info->video_mode,
                Field(info->remote_username, sizeof info->remote_username).c_str(),
                Field(info->remote_displayname, sizeof info->remote_displayname).c_str());
            return OnIncomingCall(info);
        }
        case SIPCALL_EVENT_RINGBACK: {
            LogInfo("call ringback: cid=%d, aid=%d", a, b);
            int current = 0;
            {
                std::lock_guard guard(m_lock);
                current = m_current;
            }
            if (a != current || current == 0) {
                LogWarn("%s failed:invalid cid=%d", "CCallControl::OnRingbackCall", a);
                return -1;
            }
            return OnRingbackCall();
        }
        case SIPCALL_EVENT_ESTABLISH: {
            if (data == nullptr) {
                return -1;
            }
            const auto* info = static_cast<const EstablishInfo*>(data);
            LogInfo("%s", EstablishLine(a, *info).c_str());
            return OnEstablishCall(a, info);
        }
        case SIPCALL_EVENT_FINISH:
            LogInfo("call finish: cid=%d", a);
            return OnFinishCall(a, static_cast<const char*>(data));
        case SIPCALL_EVENT_TRANSFER:
            LogInfo("call transfer: cid=%d, state=%d", a, b);
            return OnTransferEvent(a, b, static_cast<const char*>(data));
        case SIPCALL_EVENT_REGISTER: {
            LogInfo("register state changed: aid=%d, status=%d", a, b);
            if (a == 0) {
                std::lock_guard guard(m_lock);
                m_registerStatus = b;
            }
            DeskDuty::Program().OnRegistration(
                a, b, data != nullptr ? static_cast<const char*>(data) : "");
            return 0;
        }
        default:
            return 0;
    }
}

void CCallControl::SetTrustedServer(const std::string& address) {
    const std::u16string text = FromUtf8(address);
    if (!address.empty() && !IsValidIPv4(text)) {
        LogWarn("%s: TrustedSipServer '%s' is no IPv4 address; ignored.", "CCallControl",
                address.c_str());
    }
    std::lock_guard guard(m_lock);
    m_trustedServer = IsValidIPv4(text) ? address : std::string();
}

int CCallControl::TransferCall(int windowCid, const std::u16string& desk) {
    HandOverNote note;
    note.toDesk = desk;
    {
        std::lock_guard guard(m_lock);
        const Call* call = CurrentLocked();
        // One hand-over at a time; after one failed, or for a call passed on here, another.
        const auto handOver = m_handOvers.find(windowCid);
        if (call == nullptr || call->Record().cid != windowCid || call->State() != kCallTalking ||
            m_sip.transfer == nullptr ||
            (handOver != m_handOvers.end() && !handOver->second.desk.empty())) {
            return -1;
        }
        note.deviceIp = FromUtf8(Field(call->Record().deviceAddress, 16));
        note.fromCallId = FromUtf8(call->CallId());
    }
    const std::string target = DeskDuty::Program().DeskUri(ToUtf8(desk));
    if (target.empty()) {
        return -1;
    }
    // So the other desk names who passed it the call, and its row points to this one's.
    if (ProgramStore().AddHandOver(note) != 0) {
        LogWarn("%s: %s will not see who passed the call on.", "CCallControl",
                ToUtf8(desk).c_str());
    }
    {
        std::lock_guard guard(m_lock);
        m_handOvers[windowCid] = {desk, u"Passing the call on to " + desk + u"\u2026"};
    }
    LogInfo("%s: call %d passed on to %s.", "CCallControl", windowCid, target.c_str());
    if (m_sip.transfer(windowCid, target.c_str(), DeskDuty::Program().OwnUri().c_str()) != 0) {
        std::lock_guard guard(m_lock);
        m_handOvers.erase(windowCid);
        return -1;
    }
    return 0;
}

int CCallControl::OnTransferEvent(int cid, int state, const char* text) {
    const std::u16string said = FromUtf8(text != nullptr ? Field(text, 80) : std::string());
    CallView* view = nullptr;
    std::u16string desk;
    {
        std::lock_guard guard(m_lock);
        const auto found = m_handOvers.find(cid);
        if (found == m_handOvers.end()) {
            return -1;
        }
        desk = found->second.desk;
        switch (state) {
            case SIPCALL_TRANSFER_RINGING:
                found->second.text = desk + u" is ringing\u2026";
                break;
            case SIPCALL_TRANSFER_DONE:
                found->second.text = u"Passed on to " + desk;
                break;
            case SIPCALL_TRANSFER_FAILED:
                // The call goes on here; the operator may pass it on again.
                found->second.text = desk + u" did not take the call" +
                                     (said.empty() ? std::u16string() : u": " + said);
                found->second.desk.clear();
                break;
            default:
                break;
        }
        view = cid == m_current ? m_view : nullptr;
    }
    if (state == SIPCALL_TRANSFER_DONE) {
        m_history.PassedOn(cid, desk);  // before its FINISH, which follows on this thread
    }
    if (view != nullptr) {
        view->UpdateCallView();
    }
    return 0;
}

void CCallControl::NotePassedBy(int cid, const HandOverNote& note) {
    {
        std::lock_guard guard(m_lock);
        if (m_calls.count(cid) == 0) {
            return;
        }
        m_handOvers[cid] = {std::u16string(), u"Passed on by " + note.fromDesk};
    }
    m_history.PassedBy(cid, note);
}

std::u16string CCallControl::HandOverText(int cid) {
    std::lock_guard guard(m_lock);
    const auto found = m_handOvers.find(cid);
    return found != m_handOvers.end() ? found->second.text : std::u16string();
}

std::string CCallControl::CallerDevice(const IncomingCallInfo& info) {
    const std::string source = Field(info.source_addr, sizeof info.source_addr);
    const std::string user = Field(info.remote_username, sizeof info.remote_username);
    bool throughServer = false;
    {
        std::lock_guard guard(m_lock);
        throughServer = !m_trustedServer.empty() && source == m_trustedServer;
    }
    // From memory: a call never waits on the store. Through the site's server the From user
    // names the caller: a door calls from its extension, a device without one from its address.
    // A direct call is the sender's own address, whatever it claims.
    const DeviceDirectory& directory = DeviceDirectory::Program();
    DeviceRecord device{};
    if (throughServer && !user.empty() && directory.FindByExtension(FromUtf8(user), &device) == 0 &&
        device.IP[0] != 0) {
        return ToUtf8(std::u16string(FieldView(device.IP)));
    }
    const std::u16string ip = FromUtf8(throughServer ? user : source);
    if (!IsValidIPv4(ip) || directory.FindByIp(ip, &device) != 0) {
        LogInfo("%s: the call from %s (user %s) matches no stored device.", "CCallControl",
                source.c_str(), user.c_str());
        return {};
    }
    return ToUtf8(ip);
}

int CCallControl::OnIncomingCall(const IncomingCallInfo* info) {
    const std::string device = CallerDevice(*info);
    const std::string callId = AskCallId(info->cid);
    CallView* view = nullptr;
    CallRecord shown;
    Ended turnedAway;  // an unknown caller still ringing, turned away for a stored device
    int turnedAwayAid = 0;
    std::string turnedAwaySource;
    bool refused = false;
    int refusedAid = 0;
    {
        std::lock_guard guard(m_lock);
        // An unknown caller never keeps a stored device out: while it only rings, the device's
        // call takes its place and the stranger is the one turned away.
        const Call* current = CurrentLocked();
        const bool strangerRinging = current != nullptr && current->State() == kCallIncoming &&
                                     current->Record().deviceAddress[0] == 0;
        if (current != nullptr && !(strangerRinging && !device.empty())) {
            refused = true;
            refusedAid = info->aid >= 0 ? info->aid : current->Record().aid;
        } else {
            if (current != nullptr) {
                turnedAwayAid = current->Record().aid;
                turnedAwaySource = current->Record().sourceAddress;
                EndLocked(m_current, CallEvent::kTurnedAway, {}, &turnedAway);
            }
            CallRecord record;
            record.cid = info->cid;
            record.aid = info->aid;
            Put(record.remoteDisplayName,
                Field(info->remote_displayname, sizeof info->remote_displayname));
            Put(record.remoteUserName, Field(info->remote_username, sizeof info->remote_username));
            Put(record.deviceAddress, device);
            Put(record.sourceAddress, Field(info->source_addr, sizeof info->source_addr));
            record.startTime = CurrentLocalTime();
            record.state = kCallIncoming;
            Call call(record, CallDirection::kIn);
            call.SetCallId(callId);
            m_calls.insert_or_assign(info->cid, call);
            m_current = info->cid;
            m_finish = FinishRecord{};
            shown = record;
            view = m_view;
        }
    }
    const std::string user = Field(info->remote_username, sizeof info->remote_username);
    const std::string source = Field(info->source_addr, sizeof info->source_addr);
    if (refused) {
        // A second call is refused; the current one goes on untouched. The history keeps it
        // as missed.
        m_history.Refused(device, user, "Busy: another call is on", source, callId);
        return m_sip.sendMsg(SIPCALL_MSG_HANGUP, info->cid, refusedAid, nullptr, 0);
    }
    if (turnedAway.cid > 0) {
        LogInfo("%s: the unknown caller %s is turned away: the stored device %s calls.",
                "CCallControl", turnedAwaySource.c_str(), device.c_str());
        Record(turnedAway);
        m_sip.sendMsg(SIPCALL_MSG_HANGUP, turnedAway.cid, turnedAwayAid, nullptr, 0);
    }
    m_history.Begin(info->cid, CallDirection::kIn, device, user, source);
    if (m_mediaReady && turnedAway.cid <= 0) {  // else it rings already
        PlayRingFile();
    }
    if (view != nullptr) {
        view->ShowCallWindow(shown);
        view->SetUserName(
            FromUtf8(Field(info->remote_username, sizeof info->remote_username)).substr(0, 64));
        view->StartPreview();
    }
    return 0;
}

int CCallControl::OnRingbackCall() {
    CallView* view = nullptr;
    {
        std::lock_guard guard(m_lock);
        Call* call = CurrentLocked();
        if (call == nullptr || !call->Apply(CallEvent::kFarRings)) {
            return 0;  // a late ringback changes nothing
        }
        view = m_view;
    }
    if (view != nullptr) {
        view->UpdateCallView();
    }
    if (m_mediaReady) {
        const CallMediaApi media = m_media;
        m_mediaWork.Post([media] { media.startPlayTone(kRingbackTone); });
    }
    return 0;
}

int CCallControl::OnEstablishCall(int cid, const EstablishInfo* info) {
    int current = 0;
    {
        std::lock_guard guard(m_lock);
        // An establish for a call that is not the current one (refused, or hung up meanwhile)
        // would start a voice nothing ever stops.
        Call* call = CurrentLocked();
        if (call == nullptr || cid != m_current || !call->Apply(CallEvent::kEstablished)) {
            LogWarn("%s failed:invalid cid=%d", "CCallControl::OnEstablishCall", cid);
            return -1;
        }
        CallRecord& record = call->Record();
        record.startTime = CurrentLocalTime();
        Put(record.remoteUserName, Field(info->remote_username, sizeof info->remote_username));
        Put(record.remoteDisplayName,
            Field(info->remote_displayname, sizeof info->remote_displayname));
        current = m_current;
    }
    m_history.Answered(current);
    if (m_mediaReady) {
        // The agent's record lives only as long as its event: the voice gets its own copy.
        const CallMediaApi media = m_media;
        m_mediaWork.Post([media, current, copy = *info] {
            media.stopPlayLocalFile();
            media.stopPlayTone();
            media.startVoiceTalking(current, reinterpret_cast<const uint8_t*>(&copy) + 4);
        });
    }
    return 0;
}

int CCallControl::OnFinishCall(int cid, const char* reason) {
    // Ended from the far end or the network: a call never answered was missed (incoming) or
    // failed (outgoing).
    const std::string why = reason != nullptr ? Field(reason, 63) : std::string();
    int aid = 0;
    CallView* view = nullptr;
    Ended ended;
    {
        std::lock_guard guard(m_lock);
        const auto found = m_calls.find(cid);
        if (found == m_calls.end()) {
            return -1;
        }
        const bool current = cid == m_current;
        const bool talking = found->second.State() == kCallTalking;
        aid = found->second.Record().aid;
        const CallEvent event = why == SIPCALL_ANSWERED_ELSEWHERE ? CallEvent::kElsewhere
                                : why == SIPCALL_LEFT_GROUP       ? CallEvent::kLeftToGroup
                                                                  : CallEvent::kFarEnds;
        // The window says to whom a call was passed on, and why a group's call stopped ringing.
        std::string shown = why;
        if (const auto handOver = m_handOvers.find(cid);
            why == SIPCALL_TRANSFERRED && handOver != m_handOvers.end()) {
            shown = ToUtf8(handOver->second.text);
        } else if (event == CallEvent::kLeftToGroup) {
            shown = kLeftToGroupText;
        }
        if (!EndLocked(cid, event, why, &ended)) {
            return -1;
        }
        if (current) {
            m_finish = FinishRecord{};
            if (reason != nullptr) {
                m_finish.cid = cid;
                Put(m_finish.reason, shown);
            } else if (talking) {
                m_finish.cid = cid;
                Put(m_finish.reason, "The other party hangs up");
            }
            view = m_view;
        }
    }
    if (ended.callId.empty()) {
        ended.callId = AskCallId(cid);  // an outgoing call that ended before it was asked
    }
    Record(ended);
    m_sip.sendMsg(SIPCALL_MSG_HANGUP, cid, aid, nullptr, 0);
    if (view != nullptr) {
        view->UpdateCallView();
        view->StopPreview();
    }
    if (m_mediaReady) {
        const CallMediaApi media = m_media;
        m_mediaWork.Post([media, cid] {
            media.stopVoiceTalking(cid);
            media.stopPlayLocalFile();
            media.stopPlayTone();
        });
    }
    return 0;
}

int CCallControl::HangupCall(int windowCid) {
    Ended ended;
    int aid = 0;
    CallView* view = nullptr;
    {
        std::lock_guard guard(m_lock);
        if (const Call* call = CurrentLocked(); call != nullptr) {
            aid = call->Record().aid;
            // Ended by the operator: a ringing caller was refused, an unanswered outgoing call
            // given up.
            EndLocked(m_current, CallEvent::kOperatorEnds, {}, &ended);
        }
        m_current = 0;
        view = m_view;
    }
    if (ended.cid > 0) {
        Record(ended);
    }
    m_sip.sendMsg(SIPCALL_MSG_HANGUP, windowCid, aid, nullptr, 0);
    if (m_mediaReady) {
        const CallMediaApi media = m_media;
        m_mediaWork.Post([media, cid = ended.cid] {
            if (cid > 0) {
                media.stopVoiceTalking(cid);
            }
            media.stopPlayLocalFile();
            media.stopPlayTone();
        });
    }
    if (view != nullptr) {
        view->StopPreview();
    }
    return 0;
}

int CCallControl::AnswerCall(int windowCid) {
    int aid = 0;
    {
        std::lock_guard guard(m_lock);
        if (const Call* call = CurrentLocked(); call != nullptr) {
            aid = call->Record().aid;
        }
    }
    return m_sip.sendMsg(SIPCALL_MSG_ANSWER, windowCid, aid, nullptr, 0);
}

int CCallControl::MakeCall(const char16_t* target) {
    if (target == nullptr) {
        return -1;
    }
    const std::string text = ToUtf8(target);
    MakeCallRequest request{};
    int cid = 0;
    {
        std::lock_guard guard(m_lock);
        if (!m_calls.empty()) {
            return -1;
        }
        if (!IsValidIPv4(target) && m_registerStatus != 2) {
            LogError("%s failed:!IsAccountRegistered", "CCallControl::MakeCall");
            return -1;
        }
        cid = static_cast<int>(m_callCounter % 1000 + 1000);
        ++m_callCounter;
        if (text.size() >= sizeof request.target) {
            LogError("%s failed:target too long", "CCallControl::MakeCall");
            return -1;
        }
        // The call is held from here, so an incoming call meanwhile is refused, not mixed in.
        CallRecord record;
        record.cid = cid;
        record.state = kCallTrying;
        Put(record.remoteUserName, text);
        Put(record.remoteDisplayName, text);
        if (IsValidIPv4(target)) {
            Put(record.deviceAddress, text);
        }
        record.startTime = CurrentLocalTime();
        m_calls.insert_or_assign(cid, Call(record, CallDirection::kOut));
        m_current = cid;
        m_finish = FinishRecord{};
    }
    m_history.Begin(cid, CallDirection::kOut, IsValidIPv4(target) ? text : std::string(), text);
    request.cid = cid;
    request.reserved = 0;
    Put(request.target, text);
    if (m_sip.sendMsg(SIPCALL_MSG_CALL, cid, 0, &request, sizeof request) < 0) {
        LogError("%s failed:sipcall_send_msg < 0", "CCallControl::MakeCall");
        Ended ended;
        bool gone = false;
        {
            std::lock_guard guard(m_lock);
            gone = EndLocked(cid, CallEvent::kNotSent, {}, &ended);
        }
        if (gone) {
            Record(ended);
        }
        return -1;
    }
    const std::string callId = AskCallId(cid);
    CallView* view = nullptr;
    CallRecord shown;
    {
        std::lock_guard guard(m_lock);
        view = m_view;
        if (const auto found = m_calls.find(cid); found != m_calls.end()) {
            found->second.SetCallId(callId);
            shown = found->second.Record();
        }
    }
    // The window shows this call even when its end (a device that refuses at once) is already
    // known: it then says "Finished" with the reason.
    if (shown.cid != cid) {
        shown.cid = cid;
        Put(shown.remoteUserName, text);
        Put(shown.remoteDisplayName, text);
        Put(shown.deviceAddress, IsValidIPv4(target) ? text : std::string());
    }
    if (view != nullptr) {
        view->ShowCallWindow(shown);
        view->SetUserName(target);
        view->StartPreview();
    }
    return 0;
}

void CCallControl::PlayRingFile() {
    const CallMediaApi media = m_media;
    m_mediaWork.Post([media, path = m_ringPath] { media.startPlayLocalFile(path.c_str(), 1); });
}

void CCallControl::UseForTests(const SipCallApi& sip, const CallMediaApi& media, CallView* view,
                               const std::string& ringPath) {
    std::lock_guard guard(m_lock);
    m_sip = sip;
    m_media = media;
    m_view = view;
    m_ringPath = ringPath;
}

void CCallControl::ResetForTests() {
    std::lock_guard guard(m_lock);
    m_calls.clear();
    m_current = 0;
    m_finish = FinishRecord{};
    m_registerStatus = -1;
    m_callCounter = 0;
}

}  // namespace tovan
