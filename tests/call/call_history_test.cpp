// The history rows call control writes, in a real database: every ending (a table of cases),
// the caller's pictures while ringing and when answered, a second caller turned away, a caller
// that is no stored device, a picture that could not be taken, and a stranger's flood of calls
// beside a door's call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "call_control.h"
#include "call_view.h"
#include "cpp_sqlite3.h"
#include "data_paths.h"
#include "database_control.h"
#include "device_directory.h"
#include "device_record.h"
#include "helpers.h"
#include "history_store.h"
#include "schema.h"
#include "sipcall.h"
#include "text.h"

namespace tovan {
namespace {

namespace fs = std::filesystem;

int Sent(int, int, int, void*, int) {
    return 0;
}
// The agent's word for each call's Call-ID.
int CallIdOf(int cid, char* buffer, int size) {
    return std::snprintf(buffer, static_cast<size_t>(size), "call-%d@test", cid) < size ? 0 : -1;
}
int Ok() {
    return 0;
}
int OkFile(const char*, int) {
    return 0;
}
int OkTone(int) {
    return 0;
}
int OkVoice(int, const void*) {
    return 0;
}
int OkCid(int) {
    return 0;
}
std::atomic<int> g_idle{0};
int Idle(int) {
    return g_idle;
}

class NoView : public CallView {
public:
    void UpdateCallView() override {}
    void SetUserName(const std::u16string&) override {}
    void StartPreview() override {}
    void StopPreview() override {}
    void ShowCallWindow(const CallRecord&) override {}
};

constexpr char kDoorIp[] = "192.168.1.20";

class CallHistoryRows : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tovan-history-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        std::ifstream schema(TOVAN_SCHEMA_FILE);
        const std::string sql((std::istreambuf_iterator<char>(schema)), {});
        ProgramDatabase().Open(FromUtf8((m_dir / "Tovan.db").string()));
        ProgramDatabase().ExecuteStatement(FromUtf8(
            sql.substr(sql.find("CREATE TABLE"), sql.find(");") + 2 - sql.find("CREATE TABLE"))));
        UpgradeSchema(ProgramDatabase());
        UpgradeHistorySchema(ProgramDatabase());
        AddDeviceExtensions(ProgramDatabase());
        DeviceRecord door{};
        CopyText(door.IP, u"192.168.1.20");
        CopyText(door.MAC, u"0C1105AABB01");
        CopyText(door.LocalName, u"Gate \"North\"");
        ASSERT_EQ(CDatabaseControl::GetInstance()->AddDevice(&door, false), 0);
        ASSERT_EQ(DeviceDirectory::Program().Refresh(ProgramStore()), 0);

        control = CCallControl::GetInstance();
        control->UseForTests({Sent, CallIdOf}, {Ok, OkFile, Ok, OkTone, Ok, OkVoice, OkCid, Idle},
                             &m_view, "ring.wav");
        control->ResetForTests();
        control->SetMediaReadyForTests(true);
        control->History().SetPictureTaker(
            [this](const std::string& location, const std::string& path) {
                if (m_picturesFail) {
                    return -1;
                }
                m_location = location;
                std::ofstream(path) << "JPEG";
                return 0;
            });
        g_idle = 0;
    }
    void TearDown() override {
        control->FlushMedia();
        control->History().Flush();
        ProgramDatabase().Close();
        fs::remove_all(m_dir);
        fs::remove_all(GetDataPathUtf8(u"Devices/0C1105AABB01"));
    }

public:
    void Incoming(int cid, const char* source, const char* user) {
        IncomingCallInfo info{};
        info.cid = cid;
        info.aid = 0;
        std::strcpy(info.remote_username, user);
        std::strcpy(info.source_addr, source);
        control->OnSipMessage(SIPCALL_EVENT_INCOMING, 0, 0, &info);
    }
    void Establish(int cid) {
        EstablishInfo info{};
        std::strcpy(info.remote_addr, kDoorIp);
        control->OnSipMessage(SIPCALL_EVENT_ESTABLISH, cid, 0, &info);
    }

protected:
    std::vector<CallLogRow> Rows() {
        EXPECT_TRUE(control->History().Flush());
        return QueryCallLog(ProgramDatabase(), {}, 0, 100);
    }

    CCallControl* control = nullptr;
    NoView m_view;
    fs::path m_dir;
    bool m_picturesFail = false;
    std::string m_location;
};

TEST_F(CallHistoryRows, EveryEndingIsKeptWithItsResult) {
    struct Case {
        const char* what;
        std::function<void(CCallControl*, CallHistoryRows*)> run;
        CallDirection direction;
        CallResult result;
        const char16_t* reason;
        bool answerPicture;
    };
    const Case cases[] = {
        {"answered, the door hangs up",
         [](CCallControl* c, CallHistoryRows* t) {
             t->Incoming(2001, kDoorIp, "101");
             t->Establish(2001);
             c->OnSipMessage(SIPCALL_EVENT_FINISH, 2001, 0, nullptr);
         },
         CallDirection::kIn, CallResult::kAnswered, u"", true},
        {"answered, the operator hangs up",
         [](CCallControl* c, CallHistoryRows* t) {
             t->Incoming(2002, kDoorIp, "101");
             t->Establish(2002);
             c->HangupCall(2002);
         },
         CallDirection::kIn, CallResult::kAnswered, u"", true},
        {"answered, the voice is lost",
         [](CCallControl* c, CallHistoryRows* t) {
             t->Incoming(2003, kDoorIp, "101");
             t->Establish(2003);
             g_idle = kNoMediaSeconds;
             c->CheckMedia();
             c->FlushMedia();
         },
         CallDirection::kIn, CallResult::kAnswered, u"No media", true},
        {"the caller gives up",
         [](CCallControl* c, CallHistoryRows* t) {
             t->Incoming(2004, kDoorIp, "101");
             char reason[] = "Request Terminated";
             c->OnSipMessage(SIPCALL_EVENT_FINISH, 2004, 0, reason);
         },
         CallDirection::kIn, CallResult::kMissed, u"Request Terminated", false},
        {"the operator refuses",
         [](CCallControl* c, CallHistoryRows* t) {
             t->Incoming(2005, kDoorIp, "101");
             c->HangupCall(2005);
         },
         CallDirection::kIn, CallResult::kRefused, u"", false},
        {"the door is busy",
         [](CCallControl* c, CallHistoryRows*) {
             c->MakeCall(u"192.168.1.20");
             char reason[] = "Busy Here";
             c->OnSipMessage(SIPCALL_EVENT_FINISH, c->CurrentCall().cid, 0, reason);
         },
         CallDirection::kOut, CallResult::kFailed, u"Busy Here", false},
        {"the operator gives up calling",
         [](CCallControl* c, CallHistoryRows*) {
             c->MakeCall(u"192.168.1.20");
             c->HangupCall(c->CurrentCall().cid);
         },
         CallDirection::kOut, CallResult::kFailed, u"Cancelled", false},
        {"the door answers a call",
         [](CCallControl* c, CallHistoryRows* t) {
             c->MakeCall(u"192.168.1.20");
             t->Establish(c->CurrentCall().cid);
             c->HangupCall(c->CurrentCall().cid);
         },
         CallDirection::kOut, CallResult::kAnswered, u"", true},
    };
    std::set<std::u16string> callIds;
    for (const Case& c : cases) {
        ProgramDatabase().ExecuteStatement(u"delete from CallLog;");
        c.run(control, this);
        // Whatever the agent says after the end, a call has its one row.
        for (const int cid : {1000, 1001, 1002, 2001, 2002, 2003, 2004, 2005}) {
            control->OnSipMessage(SIPCALL_EVENT_FINISH, cid, 0, nullptr);
        }
        const std::vector<CallLogRow> rows = Rows();
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const CallLogRow& row = rows[0];
        EXPECT_EQ(row.callId.rfind(u"call-", 0), 0u) << c.what;
        EXPECT_TRUE(callIds.insert(row.callId).second) << c.what;
        EXPECT_EQ(row.direction, c.direction) << c.what;
        EXPECT_EQ(row.result, c.result) << c.what;
        EXPECT_EQ(row.reason, c.reason) << c.what;
        EXPECT_EQ(row.deviceMac, u"0C1105AABB01") << c.what;
        EXPECT_EQ(row.deviceName, u"Gate \"North\"") << c.what;
        EXPECT_EQ(row.talkSeconds >= 0 && row.ringSeconds >= 0, true) << c.what;
        ASSERT_FALSE(row.picture.empty()) << c.what;
        EXPECT_TRUE(fs::exists(GetDataPathUtf8(row.picture))) << c.what;
        EXPECT_EQ(row.picture.rfind(u"Devices/0C1105AABB01/Snapshots/", 0), 0u) << c.what;
        EXPECT_EQ(!row.answerPicture.empty(), c.answerPicture) << c.what;
        EXPECT_EQ(row.pictureBytes, c.answerPicture ? 8 : 4) << c.what;
    }
    EXPECT_EQ(m_location, "rtsp://192.168.1.20/live/ch00");
}

TEST_F(CallHistoryRows, ASecondCallerAStrangerAndAFailedPicture) {
    Incoming(2010, kDoorIp, "101");
    Incoming(2011, kDoorIp, "102");  // turned away: the first call goes on
    EXPECT_EQ(control->CurrentCall().cid, 2010);
    control->HangupCall(2010);
    std::vector<CallLogRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    const CallLogRow& turnedAway = rows[0].reason.empty() ? rows[1] : rows[0];
    EXPECT_EQ(turnedAway.result, CallResult::kMissed);
    EXPECT_EQ(turnedAway.reason, u"Busy: another call is on");
    EXPECT_EQ(turnedAway.callId, u"call-2011@test");

    // A caller that is no stored device is named by its SIP user, at the address it called from,
    // and has no picture.
    ProgramDatabase().ExecuteStatement(u"delete from CallLog;");
    Incoming(2012, "192.168.1.99", "192.168.1.20");
    control->HangupCall(2012);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deviceMac, u"");
    EXPECT_EQ(rows[0].deviceIp, u"192.168.1.99");
    EXPECT_EQ(rows[0].deviceName, u"192.168.1.20");
    EXPECT_EQ(rows[0].picture, u"");

    // A picture that cannot be taken: the row is kept without it.
    ProgramDatabase().ExecuteStatement(u"delete from CallLog;");
    m_picturesFail = true;
    Incoming(2013, kDoorIp, "101");
    control->OnSipMessage(SIPCALL_EVENT_FINISH, 2013, 0, nullptr);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, CallResult::kMissed);
    EXPECT_EQ(rows[0].picture, u"");
    EXPECT_EQ(rows[0].pictureBytes, 0);
}

TEST_F(CallHistoryRows, AStrangerRingingGivesWayToADoorAndItsFloodIsOneRow) {
    // A stranger rings; the door's call takes its place and the stranger is turned away.
    Incoming(2020, "192.168.1.66", "Gate");
    Incoming(2021, kDoorIp, "101");
    EXPECT_EQ(control->CurrentCall().cid, 2021);
    EXPECT_STREQ(control->CurrentCall().deviceAddress, kDoorIp);

    // The stranger calls on and on while the door's call rings: one row counts them all.
    for (int cid = 2100; cid < 2100 + 500; ++cid) {
        Incoming(cid, "192.168.1.66", "Gate");
    }
    EXPECT_EQ(control->CurrentCall().cid, 2021);
    Incoming(2022, "192.168.1.67", "Other");  // another source: a row of its own
    control->HangupCall(2021);

    std::vector<CallLogRow> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    int flood = 0;
    for (const CallLogRow& row : rows) {
        if (row.deviceIp == u"192.168.1.66" && row.result == CallResult::kRefused) {
            EXPECT_EQ(row.reason, u"Turned away: a stored device called");
            EXPECT_EQ(row.attempts, 1);
        } else if (row.deviceIp == u"192.168.1.66") {
            EXPECT_EQ(row.result, CallResult::kMissed);
            EXPECT_EQ(row.reason, u"Busy: another call is on");
            flood = row.attempts;
        } else if (row.deviceIp == u"192.168.1.67") {
            EXPECT_EQ(row.attempts, 1);
        } else {
            EXPECT_EQ(row.deviceMac, u"0C1105AABB01");  // the door's own call, refused here
            EXPECT_EQ(row.result, CallResult::kRefused);
        }
    }
    EXPECT_EQ(flood, 500);
    EXPECT_EQ(CountUnseenMissedCalls(ProgramDatabase()), 2);

    // Once the door's call is on, a stranger cannot take its place either.
    Incoming(2030, kDoorIp, "101");
    Incoming(2031, "192.168.1.68", "Gate");
    EXPECT_EQ(control->CurrentCall().cid, 2030);
    // Nor does a stranger that is answered give way: the operator chose to talk to it.
    control->HangupCall(2030);
    Incoming(2032, "192.168.1.68", "Gate");
    Establish(2032);
    Incoming(2033, kDoorIp, "101");
    EXPECT_EQ(control->CurrentCall().cid, 2032);
    control->HangupCall(2032);
}

// A group's call that rang here while the desk went off duty is left to the desks that ring on:
// the window says so, and this desk keeps no row (neither missed nor refused) and no picture.
TEST_F(CallHistoryRows, AGroupCallLeftToTheOtherDesksLeavesNothingHere) {
    // The call's pictures, by its number (other tests' calls may leave theirs beside).
    const auto pictures = [] {
        int count = 0;
        std::error_code error;
        for (const auto& file :
             fs::directory_iterator(GetDataPathUtf8(u"Devices/0C1105AABB01/Snapshots"), error)) {
            count += file.path().filename().string().find("-2040-") != std::string::npos;
        }
        return count;
    };
    Incoming(2040, kDoorIp, "101");
    ASSERT_TRUE(control->History().Flush());
    ASSERT_EQ(pictures(), 1);  // the ring's
    char left[] = SIPCALL_LEFT_GROUP;
    control->OnSipMessage(SIPCALL_EVENT_FINISH, 2040, 0, left);
    FinishRecord finish;
    ASSERT_TRUE(control->TakeFinishRecord(2040, &finish));
    EXPECT_STREQ(finish.reason, "Off duty: left to the other desks");
    control->OnSipMessage(SIPCALL_EVENT_FINISH, 2040, 0, nullptr);  // nothing more
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(pictures(), 0);
    EXPECT_EQ(CountUnseenMissedCalls(ProgramDatabase()), 0);
}

}  // namespace
}  // namespace tovan
