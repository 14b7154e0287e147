#include "device_keywords.h"

#include <atomic>
#include <iterator>
#include <vector>

#include "cpp_sqlite3.h"
#include "log.h"
#include "schema.h"
#include "text.h"

namespace tovan {

namespace {

// Named apart from Devices' own columns, so the two tables join without qualifying them.
constexpr char16_t kColumns[] = u"LowerMAC, LowerIP, LowerFirmware, LowerLocalName";

constexpr const char16_t* kTriggers[] = {u"DeviceKeywordsAdd", u"DeviceKeywordsRemove",
                                         u"DeviceKeywordsChange", u"DeviceKeywordsIndex"};

// The values the index is given for a row: of "new", "old" or "Devices" itself.
std::u16string IndexedTexts(const std::u16string& row) {
    return row + u".ID, lower(" + row + u".MAC), lower(" + row + u".IP), lower(" + row +
           u".Firmware), lower(" + row + u".LocalName)";
}

// Rows written since the index was last brought up to date, by their IDs. An FTS5 index writes
// a segment of its own for every statement that changes it, so indexing each new device as it
// is stored made a scan's inserts three times slower. Instead, emptying this table indexes its
// rows, in one statement (IndexPendingDeviceKeywords). The search reads them by LIKE meanwhile.
constexpr char16_t kPending[] = u"DeviceKeywordsPending";

// An index without its own copy of the texts forgets a row only when told the texts it was
// given: the triggers hand it the old row's, through the same lower(), unless the row was never
// indexed (still pending): told to forget a row it does not hold, the index would be damaged.
std::u16string RemoveIndexed(const std::u16string& row) {
    return u"INSERT INTO DeviceKeywords(DeviceKeywords, rowid, " + std::u16string(kColumns) +
           u") SELECT 'delete', " + IndexedTexts(row) + u" WHERE NOT EXISTS (SELECT 1 FROM " +
           kPending + u" WHERE ID=" + row + u".ID);";
}

std::u16string MarkPending(const std::u16string& row) {
    return u"INSERT OR IGNORE INTO " + std::u16string(kPending) + u"(ID) VALUES (" + row + u".ID);";
}

// A removed row is no longer in Devices, so unmarking it indexes nothing.
std::u16string UnmarkRemoved(const std::u16string& row) {
    return u"DELETE FROM " + std::u16string(kPending) + u" WHERE ID=" + row + u".ID;";
}

// Every statement that makes the index, in order.
std::vector<std::u16string> MakingStatements() {
    std::vector<std::u16string> statements;
    for (const char16_t* trigger : kTriggers) {
        statements.push_back(u"DROP TRIGGER IF EXISTS " + std::u16string(trigger) + u";");
    }
    statements.push_back(u"DROP TABLE IF EXISTS DeviceKeywords;");
    statements.push_back(u"DROP TABLE IF EXISTS " + std::u16string(kPending) + u";");
    // Trigrams of the texts as stored, lower() having done the only folding LIKE does.
    statements.push_back(u"CREATE VIRTUAL TABLE DeviceKeywords USING fts5(" +
                         std::u16string(kColumns) +
                         u", content='', columnsize=0, tokenize='trigram case_sensitive 1');");
    statements.push_back(u"INSERT INTO DeviceKeywords(rowid, " + std::u16string(kColumns) +
                         u") SELECT " + IndexedTexts(u"Devices") + u" FROM Devices;");
    statements.push_back(u"CREATE TABLE " + std::u16string(kPending) +
                         u"(ID INTEGER PRIMARY KEY);");
    statements.push_back(u"CREATE TRIGGER DeviceKeywordsAdd AFTER INSERT ON Devices BEGIN " +
                         MarkPending(u"new") + u" END;");
    statements.push_back(u"CREATE TRIGGER DeviceKeywordsRemove AFTER DELETE ON Devices BEGIN " +
                         RemoveIndexed(u"old") + u" " + UnmarkRemoved(u"old") + u" END;");
    // Scans and status reports rewrite IP and firmware unchanged: only real changes reindex.
    statements.push_back(
        u"CREATE TRIGGER DeviceKeywordsChange AFTER UPDATE OF ID, MAC, IP, Firmware, LocalName "
        u"ON Devices WHEN old.ID IS NOT new.ID OR old.MAC IS NOT new.MAC OR old.IP IS NOT new.IP "
        u"OR old.Firmware IS NOT new.Firmware OR old.LocalName IS NOT new.LocalName BEGIN " +
        RemoveIndexed(u"old") + u" UPDATE " + kPending + u" SET ID=new.ID WHERE ID=old.ID; " +
        MarkPending(u"new") + u" END;");
    // A row leaving the pending table is indexed as it stands; one statement emptying the table
    // indexes all of them in one segment.
    statements.push_back(u"CREATE TRIGGER DeviceKeywordsIndex AFTER DELETE ON " +
                         std::u16string(kPending) + u" BEGIN INSERT INTO DeviceKeywords(rowid, " +
                         kColumns + u") SELECT " + IndexedTexts(u"Devices") +
                         u" FROM Devices WHERE ID=old.ID; END;");
    return statements;
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

int HasDeviceKeywords(CppSQLite3DB& db) {
    return CountSchemaNames(db, u"table", u"DeviceKeywords") != 0 &&
                   CountSchemaNames(db, u"table", kPending) != 0
               ? 1
               : 0;
}

int IndexPendingDeviceKeywords(CppSQLite3DB& db) {
    // Asked after every batch and every second: a store that keeps refusing is logged once, and
    // again once it takes the rows.
    static std::atomic<bool> failing{false};
    std::u16string failure;
    try {
        if (HasDeviceKeywords(db) == 0) {
            return 0;
        }
        bool waiting = false;
        {
            CppSQLite3Query query =
                db.ExecuteQuery(u"SELECT EXISTS (SELECT 1 FROM DeviceKeywordsPending)");
            waiting = !query.IsEof() && query.FieldInt(0) != 0;
        }
        // One statement: whole, whichever thread shares the connection.
        const int result = waiting ? db.ExecuteStatement(u"DELETE FROM DeviceKeywordsPending") : 0;
        if (result == 0) {
            if (waiting && failing.exchange(false)) {
                LogInfo("%s: the keyword index is up to date again.", "IndexPendingDeviceKeywords");
            }
            return 0;
        }
        failure = CppSQLite3Exception::ForCode(result).Message();
    } catch (const CppSQLite3Exception& error) {
        failure = error.Message();
    }
    if (!failing.exchange(true)) {
        LogError("%s: %s; the search reads the newest devices without the index meanwhile.",
                 "IndexPendingDeviceKeywords", ToUtf8(failure).c_str());
    }
    return -1;
}

void UpgradeDeviceKeywords(CppSQLite3DB& db) {
    // All or nothing: an index missing rows would hide devices from the search.
    UpgradeSchemaPart(db, {"UpgradeDeviceKeywords",
                           {u"DeviceKeywords", kPending},
                           {std::begin(kTriggers), std::end(kTriggers)},
                           MakingStatements(),
                           "no keyword index; the device list's search reads every device."});
}

std::optional<KeywordMatch> MatchKeyword(const std::u16string& keyword) {
    KeywordMatch match;
    std::u16string run;
    int characters = 0;
    const auto endRun = [&] {
        // Shorter runs have no trigram; LIKE alone decides them.
        if (characters >= 3) {
            match.expression += match.expression.empty() ? u"\"" : u" AND \"";
            for (const char16_t c : run) {
                match.expression += c == u'"' ? u"\"\"" : std::u16string(1, c);
            }
            match.expression += u'"';
        }
        run.clear();
        characters = 0;
    };
    for (size_t i = 0; i < keyword.size(); ++i) {
        const char16_t c = keyword[i];
        if (c == u'%' || c == u'_') {
            match.exact = false;
            endRun();
            continue;
        }
        if (c == 0 || IsLowSurrogate(c)) {
            return std::nullopt;
        }
        if (IsHighSurrogate(c)) {
            if (i + 1 == keyword.size() || !IsLowSurrogate(keyword[i + 1])) {
                return std::nullopt;
            }
            run += c;
            run += keyword[++i];
        } else {
            run += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        }
        ++characters;
    }
    endRun();
    if (match.expression.empty()) {
        return std::nullopt;
    }
    return match;
}

}  // namespace tovan
