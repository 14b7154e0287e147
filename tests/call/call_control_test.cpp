// Call control against a recording agent, engine and window: call ids, the refusals, the states
// each event brings, the sounds started and stopped, and the finish record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "call_control.h"
#include "call_view.h"
#include "desk_duty.h"
#include "sipcall.h"

namespace tovan {
namespace {

struct Sent {
    int msg, cid, aid;
    std::string target;
};
std::vector<Sent> g_sent;
int g_sendResult = 0;
std::vector<std::string> g_media;
// What the engine was handed to start the voice: the establish record from its fifth byte on.
std::vector<uint8_t> g_voiceParameters;

int RecordSend(int msg, int cid, int aid, void* data, int size) {
    std::string target;
    if (msg == SIPCALL_MSG_CALL && data != nullptr && size == 72) {
        target = static_cast<MakeCallRequest*>(data)->target;
    }
    g_sent.push_back({msg, cid, aid, target});
    return g_sendResult;
}

int Init() {
    g_media.emplace_back("init");
    return 0;
}
int StartFile(const char* path, int loop) {
    g_media.push_back(std::string("file ") + path + " " + std::to_string(loop));
    return 0;
}
int StopFile() {
    g_media.emplace_back("stop file");
    return 0;
}
int StartTone(int tone) {
    g_media.push_back("tone " + std::to_string(tone));
    return 0;
}
int StopTone() {
    g_media.emplace_back("stop tone");
    return 0;
}
int StartVoice(int cid, const void* parameters) {
    g_media.push_back("voice " + std::to_string(cid));
    const auto* bytes = static_cast<const uint8_t*>(parameters);
    g_voiceParameters.assign(bytes, bytes + sizeof(EstablishInfo) - 4);
    return 0;
}
int StopVoice(int cid) {
    g_media.push_back("stop voice " + std::to_string(cid));
    return 0;
}
int g_idle = 0;
int VoiceIdle(int) {
    return g_idle;
}

class RecordingView : public CallView {
public:
    std::vector<std::string> calls;
    void UpdateCallView() override { calls.emplace_back("update"); }
    void SetUserName(const std::u16string& name) override {
        calls.push_back("user " + std::string(name.begin(), name.end()));
    }
    void StartPreview() override { calls.emplace_back("start preview"); }
    void StopPreview() override { calls.emplace_back("stop preview"); }
    void ShowCallWindow(const CallRecord&) override { calls.emplace_back("show"); }
};

class CallControl : public ::testing::Test {
protected:
    void SetUp() override {
        g_sent.clear();
        CCallControl::GetInstance()->FlushMedia();  // nothing of the last test still runs
        g_media.clear();
        g_sendResult = 0;
        g_idle = 0;
        control = CCallControl::GetInstance();
        control->UseForTests(
            {RecordSend, nullptr},
            {Init, StartFile, StopFile, StartTone, StopTone, StartVoice, StopVoice, VoiceIdle},
            &view, "/stage/Resources/Rings/ring.wav");
        control->ResetForTests();
        control->SetMediaReadyForTests(true);
    }
    // The media steps a test asked for run before its records and the process go.
    void TearDown() override { control->FlushMedia(); }
    void Incoming(int cid, int aid, const char* user) {
        IncomingCallInfo info{};
        info.cid = cid;
        info.aid = aid;
        std::strcpy(info.remote_username, user);
        std::strcpy(info.remote_displayname, user);
        control->OnSipMessage(SIPCALL_EVENT_INCOMING, 0, 0, &info);
    }
    int Establish(int cid) {
        establish = EstablishInfo{};
        establish.local_audio_port = 20000;
        establish.remote_audio_port = 30000;
        establish.enc_payload = 8;
        std::strcpy(establish.remote_addr, "192.168.1.20");
        std::strcpy(establish.remote_username, "192.168.1.20");
        return control->OnSipMessage(SIPCALL_EVENT_ESTABLISH, cid, 0, &establish);
    }

    CCallControl* control = nullptr;
    RecordingView view;
    EstablishInfo establish{};
};

TEST_F(CallControl, OutgoingIdsRunFrom1000To1999AndAFailedSendSpendsOne) {
    EXPECT_EQ(control->MakeCall(u"192.168.1.20"), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].msg, SIPCALL_MSG_CALL);
    EXPECT_EQ(g_sent[0].cid, 1000);
    EXPECT_EQ(g_sent[0].aid, 0);
    EXPECT_EQ(g_sent[0].target, "192.168.1.20");
    EXPECT_EQ(control->CurrentCall().state, kCallTrying);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"show", "user 192.168.1.20", "start preview"}));
    EXPECT_EQ(control->MakeCall(u"192.168.1.21"), -1);  // a call is in progress: nothing sent
    EXPECT_EQ(g_sent.size(), 1u);
    control->HangupCall(1000);

    for (int i = 1; i < 1000; ++i) {
        ASSERT_EQ(control->MakeCall(u"192.168.1.20"), 0);
        control->HangupCall(control->CurrentCall().cid);
    }
    EXPECT_EQ(g_sent[g_sent.size() - 2].cid, 1999);
    g_sendResult = -1;
    EXPECT_EQ(control->MakeCall(u"192.168.1.20"), -1);
    EXPECT_EQ(g_sent.back().cid, 1000);
    EXPECT_EQ(control->CurrentCall().cid, 0);  // nothing held after the failure
    g_sendResult = 0;
    EXPECT_EQ(control->MakeCall(u"192.168.1.20"), 0);
    EXPECT_EQ(g_sent.back().cid, 1001);
    EXPECT_EQ(control->MakeCall(nullptr), -1);
}

TEST_F(CallControl, ANameNeedsTheAccountRegistered) {
    EXPECT_EQ(control->MakeCall(u"door.example"), -1);
    EXPECT_TRUE(g_sent.empty());
    control->OnSipMessage(SIPCALL_EVENT_REGISTER, 1, 2, nullptr);  // another account
    EXPECT_EQ(control->MakeCall(u"door.example"), -1);
    control->OnSipMessage(SIPCALL_EVENT_REGISTER, 0, 2, nullptr);
    EXPECT_TRUE(control->IsAccountRegistered());
    EXPECT_EQ(control->MakeCall(u"door.example"), 0);
    EXPECT_EQ(control->MakeCall(std::u16string(70, u'a').c_str()), -1);  // beyond the field
}

TEST_F(CallControl, AnIncomingCallRingsIsAnsweredAndASecondOneIsRefused) {
    Incoming(2000, 0, "192.168.1.20");
    CallRecord call = control->CurrentCall();
    EXPECT_EQ(call.cid, 2000);
    EXPECT_EQ(call.state, kCallIncoming);
    EXPECT_STREQ(call.remoteUserName, "192.168.1.20");
    control->FlushMedia();  // the steps run on the media worker
    EXPECT_EQ(g_media, (std::vector<std::string>{"file /stage/Resources/Rings/ring.wav 1"}));
    EXPECT_EQ(view.calls, (std::vector<std::string>{"show", "user 192.168.1.20", "start preview"}));

    // A second caller: refused with its own id and aid, or the current aid when it has none.
    Incoming(2001, 3, "192.168.1.30");
    Incoming(2002, -1, "192.168.1.31");
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].msg, SIPCALL_MSG_HANGUP);
    EXPECT_EQ(g_sent[0].cid, 2001);
    EXPECT_EQ(g_sent[0].aid, 3);
    EXPECT_EQ(g_sent[1].cid, 2002);
    EXPECT_EQ(g_sent[1].aid, 0);
    EXPECT_EQ(control->CurrentCall().cid, 2000);

    control->AnswerCall(2000);
    EXPECT_EQ(g_sent.back().msg, SIPCALL_MSG_ANSWER);
    control->FlushMedia();
    g_media.clear();
    EXPECT_EQ(Establish(2000), 0);
    EXPECT_EQ(control->CurrentCall().state, kCallTalking);
    control->FlushMedia();  // the steps run on the media worker
    EXPECT_EQ(g_media, (std::vector<std::string>{"stop file", "stop tone", "voice 2000"}));
    // The engine sees the record from its fifth byte on.
    const auto* record = reinterpret_cast<const uint8_t*>(&establish);
    EXPECT_EQ(g_voiceParameters, std::vector<uint8_t>(record + 4, record + sizeof establish));
    EXPECT_EQ(Establish(2009), -1);  // not the current call: no second voice
}

TEST_F(CallControl, FinishRecordsTheReasonTheWindowShows) {
    const struct {
        bool talking;
        const char* reason;
        const char* shown;  // nullptr: nothing to show
    } cases[] = {
        {true, nullptr, "The other party hangs up"},
        {false, nullptr, nullptr},
        {false, "Busy Here", "Busy Here"},
        {true, "No media", "No media"},
    };
    for (const auto& c : cases) {
        control->ResetForTests();
        control->FlushMedia();
        g_media.clear();
        ASSERT_EQ(control->MakeCall(u"192.168.1.20"), 0);
        const int cid = control->CurrentCall().cid;
        EXPECT_EQ(control->OnSipMessage(SIPCALL_EVENT_RINGBACK, cid + 1, 0, nullptr), -1);
        EXPECT_EQ(control->OnSipMessage(SIPCALL_EVENT_RINGBACK, cid, 0, nullptr), 0);
        EXPECT_EQ(control->CurrentCall().state, kCallRinging);
        if (c.talking) {
            Establish(cid);
        }
        EXPECT_EQ(control->OnSipMessage(SIPCALL_EVENT_FINISH, cid + 1, 0, nullptr), -1);
        control->FlushMedia();
        g_media.clear();
        g_sent.clear();
        EXPECT_EQ(control->OnSipMessage(SIPCALL_EVENT_FINISH, cid, 0, const_cast<char*>(c.reason)),
                  0);
        EXPECT_EQ(control->CurrentCall().cid, 0);
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].msg, SIPCALL_MSG_HANGUP);
        control->FlushMedia();  // the steps run on the media worker
        EXPECT_EQ(g_media, (std::vector<std::string>{"stop voice " + std::to_string(cid),
                                                     "stop file", "stop tone"}));
        FinishRecord finish;
        EXPECT_EQ(control->TakeFinishRecord(cid, &finish), c.shown != nullptr);
        if (c.shown != nullptr) {
            EXPECT_STREQ(finish.reason, c.shown);
            EXPECT_FALSE(control->TakeFinishRecord(cid, &finish));  // taken once
        }
    }
}

std::vector<std::string> g_transfers;
int RecordTransfer(int cid, const char* target, const char* referredBy) {
    g_transfers.push_back(std::to_string(cid) + " " + target + " by " + referredBy);
    return 0;
}

// A talking call passed on to another desk: asked once at a time, told as it goes, asked again
// after the other desk did not take it, and ended as passed on when it did.
TEST_F(CallControl, ATalkingCallIsPassedOnToAnotherDesk) {
    const std::string folder = std::filesystem::temp_directory_path() / "tovan-transfer-test";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/system.ini")
        << "[SIP]\nServer=10.77.0.1:15060\nDesk=gatehouse\nPasswordFile=" << folder << "/none\n";
    DeskDuty::Program().Start(folder + "/system.ini");  // no agent runs: nothing registers
    control->UseForTests(
        {RecordSend, nullptr, RecordTransfer},
        {Init, StartFile, StopFile, StartTone, StopTone, StartVoice, StopVoice, VoiceIdle}, &view,
        "/stage/Resources/Rings/ring.wav");
    g_transfers.clear();
    Incoming(2000, 0, "192.168.1.20");
    EXPECT_EQ(control->TransferCall(2000, u"reception"), -1);  // only once talking
    Establish(2000);
    EXPECT_EQ(control->TransferCall(2001, u"reception"), -1);  // not the window's call
    ASSERT_EQ(control->TransferCall(2000, u"reception"), 0);
    EXPECT_EQ(g_transfers, std::vector<std::string>{"2000 sip:reception@10.77.0.1:15060 by "
                                                    "sip:gatehouse@10.77.0.1:15060"});
    EXPECT_EQ(control->HandOverText(2000), u"Passing the call on to reception\u2026");
    EXPECT_EQ(control->TransferCall(2000, u"office"), -1);  // one at a time

    const char busy[] = "486 Busy Here";
    control->OnSipMessage(SIPCALL_EVENT_TRANSFER, 2000, SIPCALL_TRANSFER_FAILED,
                          const_cast<char*>(busy));
    EXPECT_EQ(control->HandOverText(2000), u"reception did not take the call: 486 Busy Here");
    EXPECT_EQ(control->CurrentCall().state, kCallTalking);  // it goes on here
    ASSERT_EQ(control->TransferCall(2000, u"office"), 0);
    control->OnSipMessage(SIPCALL_EVENT_TRANSFER, 2000, SIPCALL_TRANSFER_RINGING, nullptr);
    EXPECT_EQ(control->HandOverText(2000), u"office is ringing\u2026");
    control->OnSipMessage(SIPCALL_EVENT_TRANSFER, 2000, SIPCALL_TRANSFER_DONE, nullptr);
    control->OnSipMessage(SIPCALL_EVENT_FINISH, 2000, 0, const_cast<char*>(SIPCALL_TRANSFERRED));
    FinishRecord finish;
    ASSERT_TRUE(control->TakeFinishRecord(2000, &finish));
    EXPECT_STREQ(finish.reason, "Passed on to office");
    EXPECT_EQ(control->HandOverText(2000), u"");
    std::filesystem::remove_all(folder);
}

TEST_F(CallControl, HangUpEndsAtOnceWithoutAFinishAndMediaWaitsForTheEngine) {
    Incoming(2000, 0, "192.168.1.20");
    Establish(2000);
    control->FlushMedia();
    g_media.clear();
    view.calls.clear();
    EXPECT_EQ(control->HangupCall(2000), 0);
    EXPECT_EQ(g_sent.back().msg, SIPCALL_MSG_HANGUP);
    EXPECT_EQ(g_sent.back().cid, 2000);
    control->FlushMedia();  // the steps run on the media worker
    EXPECT_EQ(g_media, (std::vector<std::string>{"stop voice 2000", "stop file", "stop tone"}));
    EXPECT_EQ(view.calls, (std::vector<std::string>{"stop preview"}));
    FinishRecord finish;
    EXPECT_FALSE(control->TakeFinishRecord(2000, &finish));
    // A finish the agent sends afterwards finds no call.
    EXPECT_EQ(control->OnSipMessage(SIPCALL_EVENT_FINISH, 2000, 0, nullptr), -1);

    // Before the engine is ready, calls go on without ring, tone or voice.
    control->SetMediaReadyForTests(false);
    control->FlushMedia();
    g_media.clear();
    Incoming(2001, 0, "192.168.1.20");
    Establish(2001);
    control->OnSipMessage(SIPCALL_EVENT_FINISH, 2001, 0, nullptr);
    control->FlushMedia();  // the steps run on the media worker
    EXPECT_TRUE(g_media.empty());
}

TEST_F(CallControl, AFarEndSilentForThirtySecondsEndsTheCallWithNoMedia) {
    Incoming(2000, 0, "192.168.1.20");
    g_idle = 40;
    control->CheckMedia();
    control->FlushMedia();  // judged on the media worker  // not talking yet: nothing to judge
    EXPECT_EQ(control->CurrentCall().cid, 2000);
    Establish(2000);
    g_idle = kNoMediaSeconds - 1;
    control->CheckMedia();
    control->FlushMedia();  // judged on the media worker
    EXPECT_EQ(control->CurrentCall().state, kCallTalking);
    g_idle = kNoMediaSeconds;
    control->CheckMedia();
    control->FlushMedia();  // judged on the media worker
    EXPECT_EQ(control->CurrentCall().cid, 0);
    EXPECT_EQ(g_sent.back().msg, SIPCALL_MSG_HANGUP);  // the far end is told, if it listens
    FinishRecord finish;
    ASSERT_TRUE(control->TakeFinishRecord(2000, &finish));
    EXPECT_STREQ(finish.reason, "No media");
}

// The pieces keep their words and order; no TABs between them, which a log shows as \x09.
TEST(EstablishLine, PiecesStandInOrderWithoutControlCharacters) {
    EstablishInfo info{};
    info.remote_audio_port = 30000;
    info.remote_video_port = 30002;
    info.local_audio_port = 20000;
    info.enc_payload = 9;
    std::strcpy(info.remote_addr, "192.168.1.20");
    std::strcpy(info.enc_name, "G722");
    const std::string line = EstablishLine(1000, info);
    EXPECT_EQ(line.rfind("call establish: cid=1000,  remote_audio=192.168.1.20:30000,  "
                         "remote_video=192.168.1.20:30002,  local_audio_port=20000,  ",
                         0),
              0u);
    EXPECT_NE(line.find("dec_payload=0  enc_name==G722 dec_name== "), std::string::npos);
    EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return c < ' '; }), 0);
    EXPECT_NE(line.find("video_resolution=0  video_mode=0  send_recv=0"), std::string::npos);
}

}  // namespace
}  // namespace tovan
