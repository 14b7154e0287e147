// The call and door history in the SQLite store: two tables beside Devices, added by the layout
// upgrade, written when a call ends or a door request has its result, read newest first by the
// History window, pruned by age and size. The rows themselves are in history_rows.h.
// Threads: any; the connection's lock serialises them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history_rows.h"

namespace tovan {

class CppSQLite3DB;

// Adds the tables and their indexes where missing, logging each step: safe at every start.
void UpgradeHistorySchema(CppSQLite3DB& db);
// The call's Call-ID in each call row, unique (layout 2); and whether the file has it. Failures
// to read are raised by HasCallIds.
void AddCallIds(CppSQLite3DB& db);
bool HasCallIds(CppSQLite3DB& db);
// Door rows keyed as a shared store keys them (layout 3): a row kept at the desk while the server
// was away is written there once, however often it is sent.
void AddDoorKeys(CppSQLite3DB& db);
bool HasDoorKeys(CppSQLite3DB& db);
// Whether calls record the desks they were passed on between (added with the rest of the
// history's parts).
bool HasCallsPassedOn(CppSQLite3DB& db);

// The new row's id (for a call whose Call-ID has a row already, that row's), or -1 when it could
// not be written: logged, or, when failure is given,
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

}  // namespace tovan
