// The call history's side of call control: what a call was (device, direction, ring and talk
// time), how it ended, and the caller's pictures, one while it rings and one when answered.
// Pictures are taken and rows written on a worker of their own, in order, so a row is written
// after its pictures and neither the window thread nor the SIP agent's thread waits for them.
// Threads: call control's (agent and window threads) call in; m_lock guards the open calls; the
// worker owns the files and writes the rows, but for the rows Close writes itself when a picture
// holds the worker up at exit. Rows go through the history backlog, which keeps their order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history_rows.h"
#include "media_worker.h"

namespace tovan {

// The reason stored for an unknown caller that rang until a stored device called.
inline constexpr char kTurnedAwayReason[] = "Turned away: a stored device called";

// How long a caller's picture may take from a stream of its own.
inline constexpr int kStillPictureTimeLimitMs = 8000;

class CallHistory {
public:
    // Saves one picture of a stream at a path: 0 or -1. The media engine's unless a test gives
    // another.
    using PictureTaker = std::function<int(const std::string& location, const std::string& path)>;

    CallHistory();

    // A call rings: the stored device at deviceIp (none: the caller's user names it, and the
    // address it came from stands in the row) and its picture. cid identifies it until it ends.
    void Begin(int cid, CallDirection direction, const std::string& deviceIp,
               const std::string& user, const std::string& source = {});
    // The call is answered: the talk time starts, and a second picture.
    void Answered(int cid);
    // The call was passed on to another desk, or by another desk to this one: its row says so.
    void PassedOn(int cid, const std::u16string& desk);
    void PassedBy(int cid, const HandOverNote& note);
    // The call ended: its row, keyed by the call's SIP Call-ID (empty: unknown), is written once
    // its pictures are done.
    void End(int cid, CallResult result, const std::string& reason, const std::string& callId = {});
    // The call ended without a row here: the pictures it took go too.
    void Forget(int cid);
    // A second caller turned away while another call is on: a missed call at once. Refusals from
    // one source less than a minute apart are one row whose attempts count them.
    void Refused(const std::string& deviceIp, const std::string& user, const std::string& reason,
                 const std::string& source = {}, const std::string& callId = {});

    // Waits until the pictures and rows asked for so far are done (tests).
    bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The program is closing: every ended call gets its row within the limit, with the pictures
    // taken by then.
    void Close(std::chrono::milliseconds limit);
    void SetPictureTaker(PictureTaker taker);

private:
    struct OpenCall {
        CallLogRow row;
        int64_t ringStart = 0;  // steady seconds
        int64_t talkStart = -1;
        std::u16string location;  // the device's stream; empty: no picture
        bool ended = false;
    };
    CallLogRow Describe(const std::string& deviceIp, const std::string& user,
                        const std::string& source, std::u16string* location);
    // Through the backlog, so a row that cannot be written now is written later.
    void Write(CallLogRow row);
    void TakePicture(const OpenCall& call, const std::u16string& name,
                     std::u16string CallLogRow::*field, int cid);
    // The ended call's row, no longer open; nullopt when it is gone already.
    std::optional<CallLogRow> TakeRow(int cid);
    // A picture's file (its path under the data folder) removed, if there is one.
    static void RemovePicture(const std::u16string& relative);

    // The refusals of one source in a row: its row, and whether a recount waits on the worker.
    struct RefusalRun {
        CallLogRow row;
        int64_t last = 0;  // steady seconds
        bool recountPosted = false;
    };
    static constexpr int64_t kRefusalRunSeconds = 60;
    static constexpr size_t kMostRefusalRuns = 64;
    void PostRecount(const std::string& source);

    std::mutex m_lock;
    std::map<int, OpenCall> m_calls;
    std::map<std::string, RefusalRun> m_refusals;  // by source address
    PictureTaker m_taker;
    MediaWorker m_worker;
};

}  // namespace tovan
