// The call and door history: two tables beside Devices, added by the start-up upgrade, written
// when a call ends or a door request has its result, read newest first by the History window,
// pruned by age and size. Times are UTC texts ("2026-12-13T07:40:05Z"), so they sort as text.
// Pictures are named by their path relative to the data folder ("Devices/<MAC>/Snapshots/…").
// Threads: any; the connection's lock serialises them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovan {

class CppSQLite3DB;

// Stored as these texts: "in"/"out"; "answered", "missed", "refused", "failed".
enum class CallDirection { kIn, kOut };
enum class CallResult { kAnswered, kMissed, kRefused, kFailed };
const char16_t* CallDirectionText(CallDirection direction);
const char16_t* CallResultText(CallResult result);

struct CallLogRow {
    int id = 0;
    std::u16string startUtc;
    std::u16string deviceMac;  // as the device was stored when the call rang; may be empty
    std::u16string deviceIp;
    std::u16string deviceName;  // or the caller's SIP user when no stored device matched
    CallDirection direction = CallDirection::kIn;
    CallResult result = CallResult::kMissed;
    std::u16string reason;  // the ending's reason phrase, when there is one
    int ringSeconds = 0;
    int talkSeconds = 0;
    std::u16string picture;        // taken while ringing; empty: none
    std::u16string answerPicture;  // taken when answered; empty: none
    int pictureBytes = 0;          // of both pictures, for pruning by size
    bool seen = false;             // a missed call the operator has had in the History
    int attempts = 1;              // calls refused from one source in a row, kept as this one row
};

// Where a door was opened from: "tile", "device list", "call window".
struct DoorLogRow {
    int id = 0;
    std::u16string timeUtc;
    std::u16string deviceMac;
    std::u16string deviceIp;
    std::u16string deviceName;
    int relay = 0;  // 1 to 4
    std::u16string relayName;
    std::u16string place;
    bool opened = false;
    int httpStatus = 0;      // 0: no answer
    std::u16string failure;  // why it failed, when it did
};

// What the History shows; empty members do not filter.
struct HistoryFilter {
    bool missedOnly = false;   // calls only
    std::u16string deviceMac;  // one device
    std::u16string fromUtc;    // at or after
    std::u16string toUtc;      // before
};

// Adds the tables and their indexes where missing, logging each step: safe at every start.
void UpgradeHistorySchema(CppSQLite3DB& db);

// The new row's id, or -1 when it could not be written: logged, or, when failure is given,
// described there for the caller to report.
int AddCallLog(CppSQLite3DB& db, const CallLogRow& row, std::u16string* failure = nullptr);
int AddDoorLog(CppSQLite3DB& db, const DoorLogRow& row, std::u16string* failure = nullptr);
// Sets the attempts of the call row that began at row's start from row's address with row's
// result and reason: 0, or -1 (described in failure when given, else logged).
int RecountCallLog(CppSQLite3DB& db, const CallLogRow& row, std::u16string* failure = nullptr);

// Rows newest first, from offset, at most limit; empty on failure (logged).
std::vector<CallLogRow> QueryCallLog(CppSQLite3DB& db, const HistoryFilter& filter, int offset,
                                     int limit);
std::vector<DoorLogRow> QueryDoorLog(CppSQLite3DB& db, const HistoryFilter& filter, int offset,
                                     int limit);
// How many rows the filter matches; -1 on failure.
int CountCallLog(CppSQLite3DB& db, const HistoryFilter& filter);
int CountDoorLog(CppSQLite3DB& db, const HistoryFilter& filter);

// A device the history names, as its newest row there names it.
struct HistoryDevice {
    std::u16string mac;
    std::u16string name;
    std::u16string ip;
};

// The devices with a MAC in either table, by name: the History's device choice. Empty on
// failure (logged).
std::vector<HistoryDevice> ListHistoryDevices(CppSQLite3DB& db);

// Missed calls not yet seen in the History; marking makes every call seen.
int CountUnseenMissedCalls(CppSQLite3DB& db);
int MarkCallsSeen(CppSQLite3DB& db);

// Removes rows older than maxAgeDays before now (seconds since 1970), then the oldest calls until
// their pictures take at most maxBytes; removePicture is given each removed row's pictures. The
// number of rows removed, or -1.
int PruneHistory(CppSQLite3DB& db, int64_t now, int maxAgeDays, int64_t maxBytes,
                 const std::function<void(const std::u16string&)>& removePicture);

// The UTC time text of a moment (seconds since 1970), and the current one.
std::u16string UtcText(int64_t secondsSinceEpoch);
std::u16string UtcNow();

}  // namespace tovan
