/*
 * Runs every statement on the Devices table over one connection. Writes go through Write, which on
 * failure logs a lasting fault and records the calling thread's last failure. Reads go through
 * Count, List and GetOne. A keyword narrows rows through KeywordRows, which uses the
 * DeviceKeywords index when it can and a LIKE scan otherwise. The device list's page and count
 * share MatchingIds: it keeps the matching IDs per keyword and state in m_matches, stamped with a
 * DataStamp. It brings them up to date from other writers' journal of changes when it can, and the
 * page's rows are then read by ID, 100 at a time.
 */
#include "database_control.h"

#include <array>

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "device_changes.h"
#include "device_columns.h"
#include "device_keywords.h"
#include "helpers.h"
#include "lasting_fault.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// The keyword filter; the keyword fills all four places.
constexpr char16_t kKeywordFilter[] =
    u" ((MAC like '%' || ? || '%') OR (IP like '%' || ? || '%') OR (Firmware like '%' || ? || "
    u"'%') OR (LocalName like '%' || ? || '%'))";

// IDs per statement when rows are read by their IDs.
constexpr size_t kIdsPerRead = 100;

// " ID in (?,?,...)" for these IDs, whose values are added.
std::u16string IdsIn(std::span<const int32_t> ids, std::vector<SqlValue>& values) {
    // Values are appended in placeholder order, so callers must add these before any placeholder
    // that follows in the statement; ids {7,9,12} give " ID in (?,?,?)" and append 7, 9, 12.
    std::u16string in = u" ID in (";
    for (size_t i = 0; i < ids.size(); ++i) {
        in += i == 0 ? u"?" : u",?";
        values.emplace_back(ids[i]);
    }
    return in + u")";
}

std::u16string Upper(const char16_t* text) {
    // A null text reads as empty, so a null MAC is compared with the empty text rather than
    // dereferenced.
    return AsciiUpper(text != nullptr ? text : u"");
}

void AddKeyword(std::vector<SqlValue>& values, const std::u16string& keyword) {
    // Four copies because kKeywordFilter has four placeholders, for MAC, IP, Firmware and
    // LocalName in that order; each value views the caller's keyword, which must outlive the
    // values.
    for (int i = 0; i < 4; ++i) {
        values.emplace_back(std::u16string_view(keyword));
    }
}

bool IsOneState(int32_t state) {
    // Any other state value means no State condition; MatchingIds and ReadMatchingIds turn it into
    // the cache key -1.
    return state == kDeviceOffline || state == kDeviceOnline;
}

// The rows a keyword keeps. The keyword index answers where it can, with the few rows it does not
// hold yet read by LIKE, and only the rows named are read from Devices. Otherwise LIKE reads
// every row. The values point into texts held here, so it stays where it is made.
class KeywordRows {
public:
    KeywordRows(CppSQLite3DB& db, const std::u16string& keyword) : m_keyword(keyword) {
        if (keyword.empty()) {
            // "where 1" keeps every row and still lets callers append " AND ..." unchanged;
            // AddValues then adds nothing.
            m_fromWhere = u" from Devices where 1";
            return;
        }
        bool indexed = false;
        try {
            // A failure here leaves indexed false, so the keyword falls back to the LIKE scan.
            indexed = HasDeviceKeywords(db) != 0;
        } catch (const CppSQLite3Exception&) {
            // The scan's own statement reports what is wrong.
        }
        if (indexed) {
            m_match = MatchKeyword(keyword);
        }
        // MatchKeyword may give no expression for this keyword; the LIKE scan is used then too.
        if (!m_match) {
            m_fromWhere = std::u16string(u" from Devices where") + kKeywordFilter;
            return;
        }
        // The index's rows, and the rows written since it was last brought up to date as LIKE
        // finds them; a rowid list, so the page is read in ID order without sorting.
        m_fromWhere = std::u16string(
                          u" from Devices where ID in (select rowid from DeviceKeywords where "
                          u"DeviceKeywords match ? union all select P.ID from "
                          u"DeviceKeywordsPending P cross join Devices D on D.ID=P.ID where") +
                      kKeywordFilter + u")";
        if (!m_match->exact) {
            // When the match is not exact, the index's rows are also checked by LIKE, which is why
            // AddValues adds a second set of four keywords.
            m_fromWhere += std::u16string(u" AND") + kKeywordFilter;
        }
    }
    KeywordRows(const KeywordRows&) = delete;
    KeywordRows& operator=(const KeywordRows&) = delete;

    // " from ... where ...", to which further conditions are added with " AND".
    const std::u16string& FromWhere() const { return m_fromWhere; }
    const char16_t* OrderById() const { return u" order by ID ASC"; }
    // Must follow FromWhere's placeholders in order: the match expression, four keywords for the
    // pending rows, then four more where LIKE applies. Counts: no index 4, exact match 5, inexact
    // match 9.
    void AddValues(std::vector<SqlValue>& values) const {
        if (m_keyword.empty()) {
            return;
        }
        if (m_match) {
            values.emplace_back(std::u16string_view(m_match->expression));
            AddKeyword(values, m_keyword);  // the rows not indexed yet
        }
        if (!m_match || !m_match->exact) {
            AddKeyword(values, m_keyword);
        }
    }

private:
    // A reference to the caller's keyword, so that string must outlive this object.
    const std::u16string& m_keyword;
    std::optional<KeywordMatch> m_match;
    std::u16string m_fromWhere;
};

}  // namespace

CDatabaseControl* CDatabaseControl::GetInstance() {
    // Created on the first call (function-local statics are initialised once, even across threads)
    // and never deleted.
    static CDatabaseControl* const instance = new CDatabaseControl(ProgramDatabase());
    return instance;
}

CDatabaseControl* CDatabaseControl::ForWindow() {
    static CDatabaseControl* const instance = new CDatabaseControl(WindowDatabase());
    WindowDatabase();  // follows the program's connection: opened, reopened or closed
    return instance;
}

CDatabaseControl::CDatabaseControl(CppSQLite3DB& db) : m_db(db) {}

namespace {
// Per thread, so each thread reads only its own failures; set by Write and by UpdateDeviceColumns'
// read, and never cleared by a later success.
thread_local std::u16string lastWriteFailure;
thread_local int lastWriteFailureCode = 0;

// A store that cannot be written (a read-only folder, a full disk) is tried again every second:
// its fault is logged when it begins and when it ends.
LastingFault& WriteFault() {
    // One fault shared by every instance, including the window's, and never deleted.
    static LastingFault* const fault = new LastingFault("CDatabaseControl: writing");
    return *fault;
}
}  // namespace

const std::u16string& CDatabaseControl::LastWriteFailure() {
    return lastWriteFailure;
}

int CDatabaseControl::LastWriteFailureCode() {
    return lastWriteFailureCode;
}

int CDatabaseControl::Write(std::u16string_view sql, SqlValues values, int* rows) {
    std::u16string failure;
    int code = 0;
    try {
        // A nonzero result and a thrown exception take the same path below; only a zero result
        // counts as success and ends the lasting fault.
        const int result = m_db.ExecuteUpdate(sql, values, rows);
        if (result == 0) {
            WriteFault().Worked();
            return 0;
        }
        code = result;
        failure = CppSQLite3Exception::ForCode(result).Message();
    } catch (const CppSQLite3Exception& error) {
        code = error.Code();
        failure = error.Message();
    }
    // A lost write is never silent: logged when its cause is new, with the statement's first
    // word (no values).
    const std::u16string_view verb = sql.substr(0, sql.find(u' '));
    if (WriteFault().Failed(ToUtf8(failure))) {
        LogError("%s: the first to fail was an %s.", "CDatabaseControl", ToUtf8(verb).c_str());
    }
    // Kept after the log decision, so LastWriteFailure reflects every failure, logged or not.
    lastWriteFailure = std::move(failure);
    lastWriteFailureCode = code;
    return -1;
}

int CDatabaseControl::Count(std::u16string_view sql, SqlValues values) {
    try {
        CppSQLite3Query query = m_db.ExecuteQuery(sql, values);
        // A failed query and an empty result both give 0, so callers cannot tell them apart.
        return query.IsEof() ? 0 : query.FieldInt(0);
    } catch (const CppSQLite3Exception&) {
        return 0;
    }
}

DeviceRecord* CDatabaseControl::List(std::u16string_view sql, SqlValues values, bool* failed) {
    DeviceRecord* first = nullptr;
    DeviceRecord* last = nullptr;
    try {
        CppSQLite3Query query = m_db.ExecuteQuery(sql, values);
        while (!query.IsEof()) {
            // Only kListedColumns are read, so the remaining fields keep their zero values.
            auto* node = new DeviceRecord();  // value-initialised: all zero
            ReadDeviceColumns(*node, query, kListedColumns);
            (last != nullptr ? last->next : first) = node;
            last = node;
            query.NextRow();
        }
    } catch (const CppSQLite3Exception&) {
        // Never half a list: the caller gets all rows or none.
        FreeDeviceList(first);
        if (failed != nullptr) {
            *failed = true;
        }
        return nullptr;
    }
    return first;
}

int CDatabaseControl::GetOne(std::u16string_view sql, SqlValues values, DeviceRecord* record,
                             bool firstRowOnly) {
    try {
        // Without firstRowOnly each row overwrites the record, so it ends holding the last row
        // read; no row leaves it untouched and still returns 0.
        CppSQLite3Query query = m_db.ExecuteQuery(sql, values);
        while (!query.IsEof()) {
            // Filled whole before it reaches the caller's record, so a failure leaves it as it was.
            DeviceRecord row = *record;
            ReadDeviceColumns(row, query, kDeviceColumnCount);
            // The caller's link is kept, so a record inside a list stays linked.
            row.next = record->next;
            *record = row;
            if (firstRowOnly) {
                break;
            }
            query.NextRow();
        }
    } catch (const CppSQLite3Exception&) {
        return -1;
    }
    return 0;
}

int CDatabaseControl::AddDevice(const DeviceRecord* record, bool useDefaultRelays) {
    if (record == nullptr) {
        return -1;
    }
    // A copy, so UseDefaultRelays never changes the caller's record.
    DeviceRecord row = *record;
    if (useDefaultRelays) {
        UseDefaultRelays(&row);
    }
    const DeviceWrite write(kAddDevice, row);
    return Write(write.Sql(), write.Values());
}

int CDatabaseControl::GetDeviceById(int32_t id, DeviceRecord* record) {
    if (record == nullptr) {
        return -1;
    }
    const SqlValue values[] = {id};
    return GetOne(u"select * from Devices where ID=?", values, record, false);
}

int CDatabaseControl::GetDeviceByIp(const char16_t* ip, DeviceRecord* record) {
    if (ip == nullptr || record == nullptr) {
        return -1;
    }
    const SqlValue values[] = {std::u16string_view(ip)};
    return GetOne(u"select * from Devices where IP=?", values, record, true);
}

int CDatabaseControl::GetDeviceByMac(const char16_t* mac, DeviceRecord* record) {
    if (mac == nullptr || record == nullptr) {
        return -1;
    }
    // Upper-cased to match upper(MAC) in the statement; the view points into upper, which lives
    // until GetOne returns.
    const std::u16string upper = Upper(mac);
    const SqlValue values[] = {std::u16string_view(upper)};
    return GetOne(u"select * from Devices where upper(MAC)=?", values, record, true);
}

int CDatabaseControl::UpdateDevice(const DeviceRecord* record) {
    if (record == nullptr) {
        return -1;
    }
    const DeviceWrite write(kUpdateDevice, *record, record->ID);
    return Write(write.Sql(), write.Values());
}

int CDatabaseControl::UpdateDeviceColumns(const DeviceRecord& before, const DeviceRecord& after,
                                          uint32_t columns) {
    // Returns 0 when written, 1 when the row is gone or no longer holds `before` in these columns,
    // -1 on failure; no columns means nothing to write.
    if (columns == 0) {
        return 0;
    }
    std::vector<int> picked;
    std::u16string names;
    // picked holds column indices in the order ForEachDeviceColumnIn gives them; that order fixes
    // the SELECT list, the SET list and the conditions alike.
    ForEachDeviceColumnIn(columns, [&](int i) {
        picked.push_back(i);
        names += (names.empty() ? u"" : u", ") + std::u16string(kDeviceColumns[i].name);
    });
    // What is stored now, as read and exactly as kept (a NULL, a mask in capitals): compared as
    // the editor sees it, and written only while it is still exactly that.
    DeviceRecord stored = before;
    std::vector<std::optional<std::u16string>> kept(picked.size());
    std::vector<int> keptNumbers(picked.size(), 0);
    try {
        const SqlValue id[] = {before.ID};
        CppSQLite3Query row =
            m_db.ExecuteQuery(u"SELECT " + names + u" FROM Devices WHERE ID=?", id);
        // A vanished row counts as changed by someone else, not as a failure.
        if (row.IsEof()) {
            return 1;
        }
        for (size_t j = 0; j < picked.size(); ++j) {
            const DeviceColumn& column = kDeviceColumns[picked[j]];
            // stored gets the parsed value for comparison with `before`; kept and keptNumbers hold
            // the raw stored value for the WHERE conditions.
            column.Read(stored, row, static_cast<int>(j));
            if (column.kind == ColumnKind::kInteger) {
                keptNumbers[j] = row.FieldInt(static_cast<int>(j));
            } else if (const char16_t* text = row.FieldText(static_cast<int>(j)); text != nullptr) {
                // A NULL text leaves kept[j] empty, which becomes "IS NULL" below.
                kept[j] = std::u16string(text);
            }
        }
    } catch (const CppSQLite3Exception& error) {
        // A failed read is reported like a failed write, so LastWriteFailure explains this -1 too.
        lastWriteFailure = error.Message();
        lastWriteFailureCode = error.Code();
        return -1;
    }
    // Any picked column that differs from `before` means another writer changed it since the
    // editor read it: nothing is written.
    if (ChangedDeviceColumns(stored, before, columns) != 0) {
        return 1;
    }
    std::u16string sets;
    std::u16string held;
    std::vector<SqlValue> values;
    std::vector<SqlValue> conditions;
    // Holds texts that column.Value builds for `after`, so the values that view them stay valid
    // until Write runs.
    std::array<std::u16string, kDeviceColumnCount> made;
    for (size_t j = 0; j < picked.size(); ++j) {
        const DeviceColumn& column = kDeviceColumns[picked[j]];
        const std::u16string name(column.name);
        sets += (sets.empty() ? u"" : u", ") + name + u"=?";
        values.push_back(column.Value(after, made[static_cast<size_t>(picked[j])]));
        if (column.kind == ColumnKind::kInteger) {
            // "IS" rather than "=" so a stored NULL compares equal to a NULL value.
            held += u" AND " + name + u" IS ?";
            conditions.emplace_back(keptNumbers[j]);
        } else if (kept[j]) {
            held += u" AND " + name + u" IS ?";
            conditions.emplace_back(std::u16string_view(*kept[j]));
        } else {
            held += u" AND " + name + u" IS NULL";
        }
    }
    // Parameter order follows the statement: the SET values, then the ID, then each held
    // condition. Two text columns A and B, with B stored NULL, give "SET A=?, B=? WHERE ID=? AND A
    // IS ? AND B IS NULL".
    values.push_back(before.ID);
    values.insert(values.end(), conditions.begin(), conditions.end());
    int rows = 0;
    if (Write(u"UPDATE Devices SET " + sets + u" WHERE ID=?" + held, values, &rows) != 0) {
        return -1;
    }
    // Zero rows changed means the row changed or vanished between the read and this update, so the
    // result is 1.
    return rows > 0 ? 0 : 1;
}

int CDatabaseControl::UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) {
    if (record == nullptr) {
        return -1;
    }
    // Mode 1 matches on the upper-cased MAC; any other mode passes the record's MAC as stored.
    const bool scanned = mode == 1;
    const std::u16string upperMac = Upper(record->MAC);
    const SqlValue key = scanned ? SqlValue(std::u16string_view(upperMac))
                                 : SqlValue(device_columns::FieldView(record->MAC));
    const DeviceWrite write(scanned ? kUpdateScannedDevice : kUpdateDeviceByMac, *record, key);
    // The line never carries the stream, door or web passwords.
    LogDebug("%s", write.LogLine().c_str());
    return Write(write.Sql(), write.Values());
}

int CDatabaseControl::MacExists(const char16_t* mac) {
    // A null MAC is asked about as the empty text.
    const std::u16string upper = Upper(mac);
    const SqlValue values[] = {std::u16string_view(upper)};
    try {
        CppSQLite3Query query =
            m_db.ExecuteQuery(u"select count(*) from Devices where upper(Mac)=?", values);
        return !query.IsEof() && query.FieldInt(0) != 0 ? 1 : 0;
    } catch (const CppSQLite3Exception& error) {
        // Not knowing is not "no": a caller that added on 0 would make a second row.
        LogError("%s: %s", "CDatabaseControl::MacExists", ToUtf8(error.Message()).c_str());
        return -1;
    }
}

int CDatabaseControl::CountDevices(const std::u16string& keyword) {
    if (keyword.empty()) {
        // Without a keyword no KeywordRows is built, so the keyword index is never asked.
        return Count(u"select count(*) from Devices", {});
    }
    const KeywordRows rows(m_db, keyword);
    std::vector<SqlValue> values;
    rows.AddValues(values);
    return Count(u"select count(*)" + rows.FromWhere(), values);
}

int CDatabaseControl::CountDevicesByState(int32_t state, const std::u16string& keyword) {
    std::vector<SqlValue> values;
    if (keyword.empty()) {
        values.emplace_back(state);
        return Count(u"select count(*) from Devices where State=?", values);
    }
    const KeywordRows rows(m_db, keyword);
    rows.AddValues(values);
    // The state follows the keyword values because " AND State=?" follows FromWhere; here the
    // state is used as given, even a value other than offline or online.
    values.emplace_back(state);
    return Count(u"select count(*)" + rows.FromWhere() + u" AND State=?", values);
}

DeviceRecord* CDatabaseControl::ListDevices(int32_t rowCount, int32_t offset,
                                            const std::u16string& keyword) {
    std::vector<SqlValue> values;
    std::optional<KeywordRows> rows;
    std::u16string sql;
    if (keyword.empty()) {
        sql = u"select * from Devices order by ID ASC";
    } else {
        // Held in an optional that lives until List runs, since some values view texts it holds.
        rows.emplace(m_db, keyword);
        rows->AddValues(values);
        sql = u"select Devices.*" + rows->FromWhere() + rows->OrderById();
    }
    if (rowCount != 0 || offset != 0) {
        // SQLite reads "LIMIT a,b" as offset a, then count b, hence offset is added first.
        sql += u" LIMIT ?,?";
        values.emplace_back(offset);
        values.emplace_back(rowCount);
    }
    return List(sql, values);
}

DeviceRecord* CDatabaseControl::ListDevicesByState(int32_t state, const std::u16string& keyword,
                                                   int32_t rowCount, int32_t offset) {
    std::vector<SqlValue> values;
    std::optional<KeywordRows> rows;
    std::u16string sql;
    if (keyword.empty()) {
        sql = u"select * from Devices where State=? order by ID ASC";
    } else {
        rows.emplace(m_db, keyword);
        rows->AddValues(values);
        sql = u"select Devices.*" + rows->FromWhere() + u" AND State=?" + rows->OrderById();
    }
    values.emplace_back(state);
    if (rowCount != 0 || offset != 0) {
        sql += u" LIMIT ?,?";
        values.emplace_back(offset);
        values.emplace_back(rowCount);
    }
    return List(sql, values);
}

namespace {

// More changed devices than this since the last reading, and reading every match again is as
// quick.
constexpr size_t kMostChangesApplied = 2000;

}  // namespace

DeviceIdCache::Ids CDatabaseControl::MatchingIds(const std::u16string& keyword, int32_t state) {
    // Keys the cache by state only for offline and online; every other value shares key -1.
    const int32_t key = IsOneState(state) ? state : -1;
    std::optional<DataStamp> stamp;
    try {
        stamp = m_db.ReadDataStamp();
        if (!stamp) {
            // Without a stamp there is nothing to check the cache against: the IDs are read afresh
            // and not kept.
            return ReadMatchingIds(keyword, state, std::nullopt, -1);
        }
    } catch (const CppSQLite3Exception&) {
        return nullptr;
    }
    const DeviceIdCache::Reading last = m_matches.Latest(keyword, key);
    // An equal stamp means nothing changed since that reading, so no query is needed.
    if (last.ids != nullptr && last.stamp == *stamp) {
        return last.ids;
    }
    std::optional<ChangeRange> changes;
    try {
        changes = ReadChangeRange(m_db);
    } catch (const CppSQLite3Exception&) {
        return nullptr;
    }
    // -1 when the journal holds no changes; it is kept with the IDs as the change they cover.
    const int64_t newest = changes ? changes->last : -1;
    // Only other connections' committed changes are applied: this connection's own writes may
    // still be rolled back, and their changes with them.
    if (changes && last.ids != nullptr && last.change >= 0 &&
        last.stamp.opening == stamp->opening && last.stamp.schema == stamp->schema &&
        last.stamp.ownChanges == stamp->ownChanges && last.change <= newest &&
        changes->first <= last.change + 1) {
        // Null (too many changes, or a failure) falls through to a full reading.
        if (DeviceIdCache::Ids ids = ApplyChanges(keyword, state, *last.ids, last.change, newest)) {
            m_matches.Keep(keyword, key, *stamp, ids, newest);
            return ids;
        }
    }
    return ReadMatchingIds(keyword, state, stamp, newest);
}

DeviceIdCache::Ids CDatabaseControl::ReadMatchingIds(const std::u16string& keyword, int32_t state,
                                                     const std::optional<DataStamp>& stamp,
                                                     int64_t newestChange) {
    const int32_t key = IsOneState(state) ? state : -1;
    const KeywordRows rows(m_db, keyword);
    std::vector<SqlValue> values;
    rows.AddValues(values);
    // Only IDs are read; the page's rows come later through ListByIds.
    std::u16string sql = u"select Devices.ID" + rows.FromWhere();
    if (key != -1) {
        sql += u" AND State=?";
        values.emplace_back(state);
    }
    sql += rows.OrderById();
    auto ids = std::make_shared<std::vector<int32_t>>();
    try {
        for (CppSQLite3Query query = m_db.ExecuteQuery(sql, values); !query.IsEof();
             query.NextRow()) {
            ids->push_back(query.FieldInt(0));
        }
    } catch (const CppSQLite3Exception&) {
        return nullptr;
    }
    // Kept with newestChange so the next call can apply only later changes.
    if (stamp) {
        m_matches.Keep(keyword, key, *stamp, ids, newestChange);
    }
    return ids;
}

DeviceIdCache::Ids CDatabaseControl::ApplyChanges(const std::u16string& keyword, int32_t state,
                                                  const std::vector<int32_t>& before, int64_t after,
                                                  int64_t upTo) {
    std::optional<std::vector<int32_t>> changed;
    std::vector<int32_t> matched;
    try {
        // Null when more than kMostChangesApplied devices changed, so a full reading is done
        // instead.
        changed = ChangedDevices(m_db, after, upTo, kMostChangesApplied);
        if (!changed) {
            return nullptr;
        }
        // Each changed device as it stands now, through LIKE: what the index would find.
        const std::span<const int32_t> all(*changed);
        // Read 100 IDs per statement; 250 changed devices take statements of 100, 100 and 50.
        for (size_t done = 0; done < all.size(); done += kIdsPerRead) {
            std::vector<SqlValue> values;
            std::u16string sql =
                u"select ID from Devices where" +
                IdsIn(all.subspan(done, std::min(kIdsPerRead, all.size() - done)), values);
            // Checked by LIKE even when the keyword index exists, since these rows may not be
            // indexed yet.
            if (!keyword.empty()) {
                sql += std::u16string(u" AND") + kKeywordFilter;
                AddKeyword(values, keyword);
            }
            if (IsOneState(state)) {
                sql += u" AND State=?";
                values.emplace_back(state);
            }
            for (CppSQLite3Query query = m_db.ExecuteQuery(sql, values); !query.IsEof();
                 query.NextRow()) {
                matched.push_back(query.FieldInt(0));
            }
        }
    } catch (const CppSQLite3Exception&) {
        return nullptr;
    }
    // set_difference and inplace_merge need sorted ranges; `before` is ascending, as
    // ReadMatchingIds reads in ID order and this function returns sorted IDs.
    std::sort(changed->begin(), changed->end());
    std::sort(matched.begin(), matched.end());
    auto ids = std::make_shared<std::vector<int32_t>>();
    ids->reserve(before.size() + matched.size());
    // Every changed ID is dropped from before, then those matching now are merged back in. Before
    // {2,5,9}, changed {5,7}, matched {7}: difference {2,9}, result {2,7,9}.
    std::set_difference(before.begin(), before.end(), changed->begin(), changed->end(),
                        std::back_inserter(*ids));
    const size_t kept = ids->size();
    ids->insert(ids->end(), matched.begin(), matched.end());
    std::inplace_merge(ids->begin(), ids->begin() + static_cast<ptrdiff_t>(kept), ids->end());
    return ids;
}

DeviceRecord* CDatabaseControl::ListByIds(std::span<const int32_t> ids) {
    DeviceRecord* first = nullptr;
    // Points at the link where the next chunk's list goes: first at the start, then the tail's
    // next.
    DeviceRecord** end = &first;
    for (size_t done = 0; done < ids.size(); done += kIdsPerRead) {
        const std::span<const int32_t> part =
            ids.subspan(done, std::min(kIdsPerRead, ids.size() - done));
        std::vector<SqlValue> values;
        const std::u16string sql =
            u"select * from Devices where" + IdsIn(part, values) + u" order by ID ASC";
        bool failed = false;
        *end = List(sql, values, &failed);
        if (failed) {
            FreeDeviceList(first);
            return nullptr;
        }
        // Walks to the new tail so the next chunk is appended after it.
        while (*end != nullptr) {
            end = &(*end)->next;
        }
    }
    return first;
}

DeviceRecord* CDatabaseControl::QueryDevicePage(const std::u16string& filter, int32_t state,
                                                int32_t offset, int32_t rowCount) {
    if (rowCount <= 0 || offset < 0) {
        return nullptr;
    }
    const DeviceIdCache::Ids ids = MatchingIds(filter, state);
    // An offset at or past the end gives no page, as does a failed reading.
    if (ids == nullptr || static_cast<size_t>(offset) >= ids->size()) {
        return nullptr;
    }
    // Trimmed at the end: 45 IDs with offset 40 and rowCount 10 give 5 rows.
    const size_t shown = std::min(static_cast<size_t>(rowCount), ids->size() - offset);
    return ListByIds(std::span(*ids).subspan(offset, shown));
}

int CDatabaseControl::CountQueriedDevices(const std::u16string& filter, int32_t state) {
    const DeviceIdCache::Ids ids = MatchingIds(filter, state);
    // A failed reading counts 0, like Count.
    return ids != nullptr ? static_cast<int>(ids->size()) : 0;
}

void CDatabaseControl::FreeDeviceList(DeviceRecord* first) {
    while (first != nullptr) {
        DeviceRecord* next = first->next;
        delete first;
        first = next;
    }
}

// Rows already in the state are left alone: a device reporting in as it was writes nothing, so
// the file stays unchanged and the device list keeps what it read.
int CDatabaseControl::SetDeviceState(const char16_t* mac, int32_t state) {
    if (mac == nullptr || *mac == 0) {
        const SqlValue values[] = {state};
        // ?1 is bound once and used twice; "is not" also updates rows whose State is NULL.
        return Write(u"update Devices set State=?1 where State is not ?1", values);
    }
    const std::u16string upper = Upper(mac);
    const SqlValue values[] = {state, std::u16string_view(upper)};
    return Write(u"update Devices set State=?1 where upper(MAC)=?2 and State is not ?1", values);
}

int CDatabaseControl::ResetAllStates() {
    // An empty MAC, so every row not already offline is set offline.
    return SetDeviceState(nullptr, kDeviceOffline);
}

int CDatabaseControl::DeleteDevice(int32_t id) {
    const SqlValue values[] = {id};
    return Write(u"delete from Devices where ID=?", values);
}

DeviceRecord* CDatabaseControl::QueryDevices(const std::u16string& filter, int* count,
                                             int32_t state) {
    DeviceRecord* list =
        IsOneState(state) ? ListDevicesByState(state, filter) : ListDevices(0, 0, filter);
    // The count is the list's own length: one scan instead of two, and never out of step.
    if (count != nullptr) {
        *count = 0;
        for (const DeviceRecord* node = list; node != nullptr; node = node->next) {
            ++*count;
        }
    }
    return list;
}

}  // namespace tovan
