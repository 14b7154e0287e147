/*
 * Reads and writes the call and door history tables over a CppSQLite3DB. UpgradeHistorySchema
 * brings the tables, columns and indexes up piece by piece. The Add functions insert rows keyed so
 * a repeated call or door row is not stored twice. The Query and Count functions page and count
 * under one filter, built by MakeWhere so both see the same rows. PruneHistory removes rows by age
 * and by picture size. Failures come back as -1 or an empty list and are logged, or, for the Add
 * functions, handed to the caller's failure text.
 */
#include "history_store.h"

#include <algorithm>

#include <ctime>
#include <string_view>

#include "cpp_sqlite3.h"
#include "lasting_fault.h"
#include "log.h"
#include "schema.h"
#include "text.h"

namespace tovan {

namespace {

// The column order fixes the field numbers the readers use: QueryCallLog reads field 0 as ID
// through field 18 as PassedFrom. A new column must be added here and read at its matching index.
constexpr const char16_t* kCallColumns =
    u"ID, StartUtc, DeviceMAC, DeviceIP, DeviceName, Direction, Result, Reason, RingSeconds, "
    u"TalkSeconds, Picture, AnswerPicture, PictureBytes, Seen, Attempts, CallId, PassedTo, "
    u"PassedBy, PassedFrom";
constexpr const char16_t* kDoorColumns =
    u"ID, TimeUtc, DeviceMAC, DeviceIP, DeviceName, Relay, RelayName, Place, Result, HttpStatus, "
    u"Failure, RowKey";

// NULL columns read as empty strings, so callers need not tell NULL from an empty text.
std::u16string Text(const CppSQLite3Query& query, int field) {
    const char16_t* text = query.FieldText(field);
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// A table or index of that name, or a column written "Table.Column".
bool SchemaHas(CppSQLite3DB& db, const char16_t* name) {
    const std::u16string_view text(name);
    const size_t dot = text.find(u'.');
    if (dot != std::u16string_view::npos) {
        const SqlValue values[] = {text.substr(0, dot), text.substr(dot + 1)};
        CppSQLite3Query query =
            db.ExecuteQuery(u"select count(*) from pragma_table_info(?) where name=?;", values);
        // count(*) always returns one row; IsEof only guards an empty result.
        return !query.IsEof() && query.FieldInt(0) != 0;
    }
    const SqlValue values[] = {text};
    CppSQLite3Query query =
        db.ExecuteQuery(u"select count(*) from sqlite_master where name=?;", values);
    return !query.IsEof() && query.FieldInt(0) != 0;
}

// The WHERE clause of a filter and its values; the texts stay owned by the filter.
struct Where {
    std::u16string sql;
    std::vector<SqlValue> values;
};

// Conditions are joined with " where " first and " and " after, and each ? gets its value pushed
// in the same order. Example: a device and a from time give " where DeviceMAC=? and StartUtc>=?"
// with the values {mac, from}.
Where MakeWhere(const HistoryFilter& filter, const char16_t* timeColumn, bool calls) {
    Where where;
    std::u16string conditions;
    auto add = [&](std::u16string_view condition) {
        conditions += conditions.empty() ? u" where " : u" and ";
        conditions += condition;
    };
    // A literal with no bound value, so the value list stays in step with the ? marks; it applies
    // to calls only.
    if (calls && filter.missedOnly) {
        add(u"Result='missed'");
    }
    if (!filter.deviceMac.empty()) {
        add(u"DeviceMAC=?");
        where.values.emplace_back(std::u16string_view(filter.deviceMac));
    }
    if (!filter.fromUtc.empty()) {
        add(std::u16string(timeColumn) + u">=?");
        where.values.emplace_back(std::u16string_view(filter.fromUtc));
    }
    // The lower bound is inclusive and the upper exclusive, so adjacent ranges never count a row
    // twice.
    if (!filter.toUtc.empty()) {
        add(std::u16string(timeColumn) + u"<?");
        where.values.emplace_back(std::u16string_view(filter.toUtc));
    }
    where.sql = conditions;
    return where;
}

// Any text other than "out" reads as incoming.
CallDirection DirectionOf(const std::u16string& text) {
    return text == u"out" ? CallDirection::kOut : CallDirection::kIn;
}

// The table and time column are spliced into the SQL and must be the fixed names the callers pass;
// only filter values are bound. Returning -1 on failure lets callers tell an error from zero rows.
int CountRows(CppSQLite3DB& db, const char16_t* table, const char16_t* timeColumn,
              const HistoryFilter& filter, bool calls) {
    try {
        const Where where = MakeWhere(filter, timeColumn, calls);
        CppSQLite3Query query = db.ExecuteQuery(
            u"select count(*) from " + std::u16string(table) + where.sql + u";", where.values);
        return query.IsEof() ? 0 : query.FieldInt(0);
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "CountHistory", ToUtf8(error.Message()).c_str());
        return -1;
    }
}

}  // namespace

void UpgradeHistorySchema(CppSQLite3DB& db) {
    // Each table and index by its name, made only where missing.
    static constexpr struct {
        const char16_t* name;
        const char16_t* sql;
    } kParts[] = {
        {u"CallLog",
         u"CREATE TABLE CallLog (ID INTEGER PRIMARY KEY AUTOINCREMENT, StartUtc CHAR(20) NOT NULL, "
         u"DeviceMAC CHAR(20), DeviceIP CHAR(16), DeviceName CHAR(64), Direction CHAR(3) NOT NULL, "
         u"Result CHAR(8) NOT NULL, Reason CHAR(64), RingSeconds INTEGER DEFAULT 0, TalkSeconds "
         u"INTEGER DEFAULT 0, Picture CHAR(256), AnswerPicture CHAR(256), PictureBytes INTEGER "
         u"DEFAULT 0, Seen INTEGER DEFAULT 0, Attempts INTEGER DEFAULT 1, CallId TEXT, PassedTo "
         u"TEXT DEFAULT '', PassedBy TEXT DEFAULT '', PassedFrom TEXT DEFAULT '');"},
        {u"CallLog.Attempts", u"ALTER TABLE CallLog ADD COLUMN Attempts INTEGER DEFAULT 1;"},
        {u"CallLog.CallId", u"ALTER TABLE CallLog ADD COLUMN CallId TEXT;"},
        {u"CallLogByCallId", u"CREATE UNIQUE INDEX CallLogByCallId ON CallLog(CallId);"},
        {u"CallLog.PassedTo", u"ALTER TABLE CallLog ADD COLUMN PassedTo TEXT DEFAULT '';"},
        {u"CallLog.PassedBy", u"ALTER TABLE CallLog ADD COLUMN PassedBy TEXT DEFAULT '';"},
        {u"CallLog.PassedFrom", u"ALTER TABLE CallLog ADD COLUMN PassedFrom TEXT DEFAULT '';"},
        {u"CallLogByTime", u"CREATE INDEX CallLogByTime ON CallLog(StartUtc);"},
        {u"CallLogByDevice", u"CREATE INDEX CallLogByDevice ON CallLog(DeviceMAC, StartUtc);"},
        // The badge asks every two seconds: the unseen missed calls only, not the whole log.
        {u"CallLogUnseenMissed",
         u"CREATE INDEX CallLogUnseenMissed ON CallLog(Seen) WHERE Result='missed';"},
        {u"DoorLog",
         u"CREATE TABLE DoorLog (ID INTEGER PRIMARY KEY AUTOINCREMENT, TimeUtc CHAR(20) NOT NULL, "
         u"DeviceMAC CHAR(20), DeviceIP CHAR(16), DeviceName CHAR(64), Relay INTEGER, RelayName "
         u"CHAR(32), Place CHAR(16), Result CHAR(8) NOT NULL, HttpStatus INTEGER DEFAULT 0, "
         u"Failure CHAR(128), RowKey TEXT);"},
        {u"DoorLog.RowKey", u"ALTER TABLE DoorLog ADD COLUMN RowKey TEXT;"},
        {u"DoorLogByRowKey", u"CREATE UNIQUE INDEX DoorLogByRowKey ON DoorLog(RowKey);"},
        {u"DoorLogByTime", u"CREATE INDEX DoorLogByTime ON DoorLog(TimeUtc);"},
        {u"DoorLogByDevice", u"CREATE INDEX DoorLogByDevice ON DoorLog(DeviceMAC, TimeUtc);"},
    };
    // Asked again while the history waits for a read-only folder: logged once while it lasts.
    static LastingFault* const fault = new LastingFault("UpgradeHistorySchema");
    try {
        // Each part is checked by name before it runs, so the list can be run again and again. On
        // a new file the CREATE TABLE already has every column and the ALTERs are skipped; on an
        // old file the ALTERs add what is missing. A column is listed before the unique index
        // built on it.
        for (const auto& part : kParts) {
            if (!SchemaHas(db, part.name)) {
                ExecuteSql(db, part.sql);
            }
        }
        fault->Worked();
    } catch (const CppSQLite3Exception& error) {
        fault->Failed(ToUtf8(error.Message()));
    }
}

// The row already written for this Call-ID: its ID, or -1 (raised failures aside).
int64_t CallLogRowOf(CppSQLite3DB& db, std::u16string_view callId) {
    const SqlValue values[] = {callId};
    CppSQLite3Query query = db.ExecuteQuery(u"select ID from CallLog where CallId=?;", values);
    // Only the first row is read; the unique index on CallId allows at most one.
    return query.IsEof() ? -1 : query.FieldInt64(0);
}

int AddCallLog(CppSQLite3DB& db, const CallLogRow& row, std::u16string* failure) {
    const SqlValue values[] = {std::u16string_view(row.startUtc),
                               std::u16string_view(row.deviceMac),
                               std::u16string_view(row.deviceIp),
                               std::u16string_view(row.deviceName),
                               std::u16string_view(CallDirectionText(row.direction)),
                               std::u16string_view(CallResultText(row.result)),
                               std::u16string_view(row.reason),
                               row.ringSeconds,
                               row.talkSeconds,
                               std::u16string_view(row.picture),
                               std::u16string_view(row.answerPicture),
                               row.pictureBytes,
                               row.seen ? 1 : 0,
                               row.attempts,
                               std::u16string_view(row.callId),
                               std::u16string_view(row.passedTo),
                               std::u16string_view(row.passedBy),
                               std::u16string_view(row.passedFrom)};
    try {
        // A full disk or a read-only file is reported by the result, not raised. A call already
        // written keeps its row: the Call-ID is unique, an unknown one (empty) is none. Only a
        // row of a call answered elsewhere gives way, to the row of the desk that answered.
        int64_t id = -1;
        // An empty Call-ID is bound as NULL through nullif, and the unique index lets NULLs
        // repeat, so rows without a Call-ID always insert. The upsert never touches Direction,
        // Seen, Attempts or CallId of the row it keeps.
        if (const int result = db.ExecuteInsert(
                u"insert into CallLog(StartUtc, DeviceMAC, DeviceIP, DeviceName, Direction, "
                u"Result, Reason, RingSeconds, TalkSeconds, Picture, AnswerPicture, PictureBytes, "
                u"Seen, Attempts, CallId, PassedTo, PassedBy, PassedFrom) "
                u"values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,nullif(?,''),?,?,?) "
                u"on conflict(CallId) do update set StartUtc=excluded.StartUtc, "
                u"DeviceMAC=excluded.DeviceMAC, DeviceIP=excluded.DeviceIP, "
                u"DeviceName=excluded.DeviceName, Result=excluded.Result, Reason=excluded.Reason, "
                u"RingSeconds=excluded.RingSeconds, TalkSeconds=excluded.TalkSeconds, "
                u"Picture=excluded.Picture, AnswerPicture=excluded.AnswerPicture, "
                u"PictureBytes=excluded.PictureBytes, PassedTo=excluded.PassedTo, "
                u"PassedBy=excluded.PassedBy, PassedFrom=excluded.PassedFrom "
                u"where CallLog.Result='elsewhere' and "
                u"excluded.Result<>'elsewhere';",
                values, &id);
            result != 0) {
            throw CppSQLite3Exception::ForCode(result);
        }
        // An id of 0 here means the statement stored nothing new, so the existing row's ID is
        // looked up by its Call-ID and returned instead.
        if (id == 0) {
            id = CallLogRowOf(db, row.callId);
            LogInfo("%s: call %s has its row already (%lld).", "AddCallLog",
                    ToUtf8(row.callId).c_str(), static_cast<long long>(id));
        }
        return static_cast<int>(id);
    } catch (const CppSQLite3Exception& error) {
        // With a failure pointer the message is handed back unlogged, leaving the report to the
        // caller; without one it is logged here.
        if (failure != nullptr) {
            *failure = error.Message();
        } else {
            LogError("%s: %s", "AddCallLog", ToUtf8(error.Message()).c_str());
        }
        return -1;
    }
}

// Runs the whole upgrade, so CallId and its unique index come along with any other missing part.
void AddCallIds(CppSQLite3DB& db) {
    // Every part the history lacks, the Call-IDs among them.
    UpgradeHistorySchema(db);
}

// Both the column and the unique index are needed: without the index, AddCallLog's on
// conflict(CallId) has no constraint to target.
bool HasCallIds(CppSQLite3DB& db) {
    return SchemaHas(db, u"CallLog.CallId") && SchemaHas(db, u"CallLogByCallId");
}

void AddDoorKeys(CppSQLite3DB& db) {
    UpgradeHistorySchema(db);
}

bool HasCallsPassedOn(CppSQLite3DB& db) {
    return SchemaHas(db, u"CallLog.PassedTo") && SchemaHas(db, u"CallLog.PassedBy") &&
           SchemaHas(db, u"CallLog.PassedFrom");
}

bool HasDoorKeys(CppSQLite3DB& db) {
    return SchemaHas(db, u"DoorLog.RowKey") && SchemaHas(db, u"DoorLogByRowKey");
}

// Finds the row by start time, device IP, direction, result and reason rather than by ID, so it
// works for a row whose ID the caller never learned. Every row matching all five gets the count,
// and no match at all still returns 0.
int RecountCallLog(CppSQLite3DB& db, const CallLogRow& row, std::u16string* failure) {
    const SqlValue values[] = {row.attempts,
                               std::u16string_view(row.startUtc),
                               std::u16string_view(row.deviceIp),
                               std::u16string_view(CallDirectionText(row.direction)),
                               std::u16string_view(CallResultText(row.result)),
                               std::u16string_view(row.reason)};
    try {
        if (const int result = db.ExecuteStatement(
                u"update CallLog set Attempts=? where StartUtc=? and DeviceIP=? and Direction=? "
                u"and Result=? and Reason=?;",
                values);
            result != 0) {
            throw CppSQLite3Exception::ForCode(result);
        }
        return 0;
    } catch (const CppSQLite3Exception& error) {
        if (failure != nullptr) {
            *failure = error.Message();
        } else {
            LogError("%s: %s", "RecountCallLog", ToUtf8(error.Message()).c_str());
        }
        return -1;
    }
}

int AddDoorLog(CppSQLite3DB& db, const DoorLogRow& row, std::u16string* failure) {
    const SqlValue values[] = {std::u16string_view(row.timeUtc),
                               std::u16string_view(row.deviceMac),
                               std::u16string_view(row.deviceIp),
                               std::u16string_view(row.deviceName),
                               row.relay,
                               std::u16string_view(row.relayName),
                               std::u16string_view(row.place),
                               std::u16string_view(row.opened ? u"opened" : u"failed"),
                               row.httpStatus,
                               std::u16string_view(row.failure),
                               std::u16string_view(row.key)};
    try {
        int64_t id = -1;
        // An empty key is bound as NULL, so unkeyed rows never clash; a keyed row already stored
        // is left untouched.
        if (const int result = db.ExecuteInsert(
                u"insert into DoorLog(TimeUtc, DeviceMAC, DeviceIP, DeviceName, Relay, "
                u"RelayName, Place, Result, HttpStatus, Failure, RowKey) "
                u"values(?,?,?,?,?,?,?,?,?,?,nullif(?,'')) on conflict(RowKey) do nothing;",
                values, &id);
            result != 0) {
            throw CppSQLite3Exception::ForCode(result);
        }
        // Only a keyed row can be a duplicate; an unkeyed row that stored nothing returns the 0 as
        // it came.
        if (id == 0 && !row.key.empty()) {
            // Written before under the same key: that row stands for this one.
            const SqlValue key[] = {std::u16string_view(row.key)};
            CppSQLite3Query query = db.ExecuteQuery(u"select ID from DoorLog where RowKey=?;", key);
            return query.IsEof() ? 0 : query.FieldInt(0);
        }
        return static_cast<int>(id);
    } catch (const CppSQLite3Exception& error) {
        if (failure != nullptr) {
            *failure = error.Message();
        } else {
            LogError("%s: %s", "AddDoorLog", ToUtf8(error.Message()).c_str());
        }
        return -1;
    }
}

std::vector<CallLogRow> QueryCallLog(CppSQLite3DB& db, const HistoryFilter& filter, int offset,
                                     int limit) {
    std::vector<CallLogRow> rows;
    try {
        // LIMIT and OFFSET are appended after the filter's values, matching the order of the ?
        // marks in the SQL. ID desc orders calls of the same second, so paging is steady. Example:
        // offset 50 and limit 25 give rows 51 to 75, newest first.
        Where where = MakeWhere(filter, u"StartUtc", true);
        where.values.emplace_back(limit);
        where.values.emplace_back(offset);
        CppSQLite3Query query = db.ExecuteQuery(u"select " + std::u16string(kCallColumns) +
                                                    u" from CallLog" + where.sql +
                                                    u" order by StartUtc desc, ID desc limit ? "
                                                    u"offset ?;",
                                                where.values);
        for (; !query.IsEof(); query.NextRow()) {
            CallLogRow row;
            row.id = query.FieldInt(0);
            row.startUtc = Text(query, 1);
            row.deviceMac = Text(query, 2);
            row.deviceIp = Text(query, 3);
            row.deviceName = Text(query, 4);
            row.direction = DirectionOf(Text(query, 5));
            row.result = CallResultOf(Text(query, 6));
            row.reason = Text(query, 7);
            row.ringSeconds = query.FieldInt(8);
            row.talkSeconds = query.FieldInt(9);
            row.picture = Text(query, 10);
            row.answerPicture = Text(query, 11);
            row.pictureBytes = query.FieldInt(12);
            row.seen = query.FieldInt(13) != 0;
            // Attempts never reads below 1, whatever the column holds.
            row.attempts = std::max(1, query.FieldInt(14));
            row.callId = Text(query, 15);
            row.passedTo = Text(query, 16);
            row.passedBy = Text(query, 17);
            row.passedFrom = Text(query, 18);
            rows.push_back(std::move(row));
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "QueryCallLog", ToUtf8(error.Message()).c_str());
        // Rows read before a failure are dropped, so a page is all or nothing.
        rows.clear();
    }
    return rows;
}

std::vector<DoorLogRow> QueryDoorLog(CppSQLite3DB& db, const HistoryFilter& filter, int offset,
                                     int limit) {
    std::vector<DoorLogRow> rows;
    try {
        Where where = MakeWhere(filter, u"TimeUtc", false);
        where.values.emplace_back(limit);
        where.values.emplace_back(offset);
        CppSQLite3Query query =
            db.ExecuteQuery(u"select " + std::u16string(kDoorColumns) + u" from DoorLog" +
                                where.sql + u" order by TimeUtc desc, ID desc limit ? offset ?;",
                            where.values);
        for (; !query.IsEof(); query.NextRow()) {
            DoorLogRow row;
            row.id = query.FieldInt(0);
            row.timeUtc = Text(query, 1);
            row.deviceMac = Text(query, 2);
            row.deviceIp = Text(query, 3);
            row.deviceName = Text(query, 4);
            row.relay = query.FieldInt(5);
            row.relayName = Text(query, 6);
            row.place = Text(query, 7);
            // Any result other than "opened" reads as failed.
            row.opened = Text(query, 8) == u"opened";
            row.httpStatus = query.FieldInt(9);
            row.failure = Text(query, 10);
            row.key = Text(query, 11);
            rows.push_back(std::move(row));
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "QueryDoorLog", ToUtf8(error.Message()).c_str());
        rows.clear();
    }
    return rows;
}

int CountCallLog(CppSQLite3DB& db, const HistoryFilter& filter) {
    return CountRows(db, u"CallLog", u"StartUtc", filter, true);
}

int CountDoorLog(CppSQLite3DB& db, const HistoryFilter& filter) {
    return CountRows(db, u"DoorLog", u"TimeUtc", filter, false);
}

std::vector<HistoryDevice> ListHistoryDevices(CppSQLite3DB& db) {
    std::vector<HistoryDevice> devices;
    try {
        // SQLite takes the bare columns of a max() group from the row holding the maximum.
        CppSQLite3Query query = db.ExecuteQuery(
            u"select DeviceMAC, DeviceName, DeviceIP, max(T) from (select DeviceMAC, DeviceName, "
            u"DeviceIP, StartUtc as T from CallLog where DeviceMAC<>'' union all select DeviceMAC, "
            u"DeviceName, DeviceIP, TimeUtc from DoorLog where DeviceMAC<>'') group by DeviceMAC "
            u"order by DeviceName, DeviceMAC;");
        for (; !query.IsEof(); query.NextRow()) {
            // Field order matches HistoryDevice's mac, name and ip.
            devices.push_back({Text(query, 0), Text(query, 1), Text(query, 2)});
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "ListHistoryDevices", ToUtf8(error.Message()).c_str());
        devices.clear();
    }
    return devices;
}

int CountUnseenMissedCalls(CppSQLite3DB& db) {
    // The badge asks every two seconds: a lasting fault is logged once.
    static LastingFault* const fault = new LastingFault("CountUnseenMissedCalls");
    try {
        CppSQLite3Query query =
            db.ExecuteQuery(u"select count(*) from CallLog where Result='missed' and Seen=0;");
        fault->Worked();
        return query.IsEof() ? 0 : query.FieldInt(0);
    } catch (const CppSQLite3Exception& error) {
        fault->Failed(ToUtf8(error.Message()));
        return -1;
    }
}

// Marks every unseen row, missed or not; CountUnseenMissedCalls counts only missed ones, so the
// badge drops to 0 afterwards.
int MarkCallsSeen(CppSQLite3DB& db) {
    try {
        // A lock held too long or a full disk is reported by the result, not raised.
        if (const int result = db.ExecuteStatement(u"update CallLog set Seen=1 where Seen=0;");
            result != 0) {
            throw CppSQLite3Exception::ForCode(result);
        }
        return 0;
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "MarkCallsSeen", ToUtf8(error.Message()).c_str());
        return -1;
    }
}

int PruneHistory(CppSQLite3DB& db, int64_t now, int maxAgeDays, int64_t maxBytes,
                 const std::function<void(const std::u16string&)>& removePicture) {
    int removed = 0;
    // Deletes one call, then passes each non-empty picture path to the callback; with no callback
    // the files stay. The row counts as removed either way.
    auto removeCall = [&](int id, const std::u16string& picture,
                          const std::u16string& answerPicture) {
        const SqlValue values[] = {id};
        db.ExecuteStatement(u"delete from CallLog where ID=?;", values);
        for (const std::u16string& path : {picture, answerPicture}) {
            if (!path.empty() && removePicture) {
                removePicture(path);
            }
        }
        ++removed;
    };
    try {
        // The cutoff is now minus maxAgeDays whole days, written as a UTC text so it compares with
        // StartUtc and TimeUtc as text. Example: maxAgeDays 30 moves now back by 2,592,000
        // seconds. The int64_t cast keeps large day counts from overflowing int.
        const std::u16string cutoff = UtcText(now - int64_t{maxAgeDays} * 86400);
        const SqlValue byAge[] = {std::u16string_view(cutoff)};
        struct Old {
            int id;
            std::u16string picture;
            std::u16string answerPicture;
        };
        std::vector<Old> old;
        {
            // IDs and paths are gathered and the query closed before any delete, so no delete runs
            // while a cursor is open on the same table.
            CppSQLite3Query query = db.ExecuteQuery(
                u"select ID, Picture, AnswerPicture from CallLog where StartUtc<?;", byAge);
            for (; !query.IsEof(); query.NextRow()) {
                old.push_back({query.FieldInt(0), Text(query, 1), Text(query, 2)});
            }
        }
        for (const Old& row : old) {
            removeCall(row.id, row.picture, row.answerPicture);
        }
        {
            // Door rows have no pictures, so they are counted for the total and then deleted in
            // one statement.
            CppSQLite3Query count =
                db.ExecuteQuery(u"select count(*) from DoorLog where TimeUtc<?;", byAge);
            removed += count.IsEof() ? 0 : count.FieldInt(0);
        }
        db.ExecuteStatement(u"delete from DoorLog where TimeUtc<?;", byAge);

        // By size: the oldest calls with pictures go first.
        int64_t total = 0;
        std::vector<std::pair<Old, int>> pictured;
        {
            CppSQLite3Query query = db.ExecuteQuery(
                u"select ID, Picture, AnswerPicture, PictureBytes from CallLog where "
                u"PictureBytes>0 order by StartUtc, ID;");
            // The running total covers every call with pictures, oldest first, and the loop below
            // removes from the front until the total is at or under maxBytes. Example: 300, 200
            // and 100 bytes with maxBytes 350 remove the first (600 to 300) and stop.
            for (; !query.IsEof(); query.NextRow()) {
                const int bytes = query.FieldInt(3);
                total += bytes;
                pictured.push_back({{query.FieldInt(0), Text(query, 1), Text(query, 2)}, bytes});
            }
        }
        for (const auto& [row, bytes] : pictured) {
            if (total <= maxBytes) {
                break;
            }
            removeCall(row.id, row.picture, row.answerPicture);
            total -= bytes;
        }
    } catch (const CppSQLite3Exception& error) {
        LogError("%s: %s", "PruneHistory", ToUtf8(error.Message()).c_str());
        return -1;
    }
    // The count adds up calls removed by age, door rows removed by age and calls removed by size.
    if (removed > 0) {
        LogInfo("%s: %d old rows removed.", "PruneHistory", removed);
    }
    return removed;
}

}  // namespace tovan
