/*
 * Keeps the desk's data in a shared PostgreSQL database: layout upgrades in numbered steps, the
 * device list and its scans, call and door history, seen marks, duty and calls passed between
 * desks. Every statement goes through Exec, which first sends device adds queued by an open batch,
 * so they reach the server ahead of anything read or committed after them. Cached device id
 * matches, one device page and the unseen missed count are tagged with the listener's generations
 * and this program's write count; they are bypassed while the listener is not listening. A scan
 * snapshots the devices in BeginScan, collects answering MACs and turns the silent ones offline in
 * EndScan.
 */
#include "pg_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <span>
#include <unordered_set>
#include <utility>

#include "desk_role.h"
#include "device_columns.h"
#include "lasting_fault.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// Each thread keeps the text of its own last failed write, so LastWriteFailure reports the calling
// thread's failure, not one made meanwhile on another thread.
thread_local std::u16string lastWriteFailure;
// Writes of this program to the shared store: a desk's own change shows at once, before its
// notification comes back.
std::atomic<uint64_t> g_written{0};
// Set together with lastWriteFailure from the failing statement's SQLSTATE through FaultOf; Write
// only sets it when a statement fails.
thread_local StoreFault lastWriteFault = StoreFault::kNone;

// Taken by whoever brings the layout up, so desks starting together upgrade it once.
constexpr const char* kLayoutLock = "select pg_advisory_xact_lock(7157031460028)";

// Layout 1: what a desk's SQLite file holds at layout 2, but for the per-desk seen mark.
constexpr const char* kStepOne[] = {
    "create extension if not exists pg_trgm",
    "create table if not exists Devices (ID serial primary key, Type integer default 0, "
    "State integer default 0, Model text default '', IP text default '', MAC text default '', "
    "LocalName text default '', Firmware text default '', IsShowView integer default 0, "
    "RTSPUser text default '', RTSPPassword text default '', UnlockUser text default '', "
    "UnlockPassword text default '', WebUser text default '', WebPassword text default '', "
    "RTSPUrl text default '', SupportCall integer default 0, RelayA text default '', "
    "RelayB text default '', RelayC text default '', RelayD text default '', "
    "RelayNum text default '')",
    "create index if not exists DevicesByMac on Devices (upper(MAC))",
    "create index if not exists DevicesByIp on Devices (IP)",
    // The device list's keyword: any part of MAC, IP, firmware or name, at 100,000 devices.
    "create index if not exists DevicesByKeyword on Devices using gin (MAC gin_trgm_ops, "
    "IP gin_trgm_ops, Firmware gin_trgm_ops, LocalName gin_trgm_ops)",
    // Desks learn of changes by notification, one per transaction whatever it changed: the
    // devices' ids gather in the transaction, and one deferred trigger sends them at commit.
    "create table if not exists TovanChanges (Seq bigint not null)",
    "insert into TovanChanges select 0 where not exists (select 1 from TovanChanges)",
    "create or replace function TovanChanged() returns trigger language plpgsql as $$ "
    "declare ids text; begin "
    "select string_agg(ID::text, ',') into ids from changed; "
    "if ids is null then return null; end if; "
    "perform set_config('tovan.devices', coalesce(current_setting('tovan.devices', true), '') "
    "|| ',' || ids, true); "
    "if coalesce(current_setting('tovan.pending', true), '') = '' then "
    "perform set_config('tovan.pending', '1', true); "
    "update TovanChanges set Seq = Seq + 1; end if; "
    "return null; end $$",
    "create or replace function TovanNotify() returns trigger language plpgsql as $$ "
    "declare ids text := ltrim(coalesce(current_setting('tovan.devices', true), ''), ','); "
    "begin perform pg_notify('tovan_devices', case when length(ids) > 7000 then '*' "
    "else ids end); return null; end $$",
    "create or replace trigger DevicesAdded after insert on Devices referencing new table as "
    "changed for each statement execute function TovanChanged()",
    "create or replace trigger DevicesChanged after update on Devices referencing new table as "
    "changed for each statement execute function TovanChanged()",
    "create or replace trigger DevicesRemoved after delete on Devices referencing old table as "
    "changed for each statement execute function TovanChanged()",
    "drop trigger if exists TovanNotifyAtCommit on TovanChanges",
    "create constraint trigger TovanNotifyAtCommit after update on TovanChanges deferrable "
    "initially deferred for each row execute function TovanNotify()",
    "create or replace function TovanHistoryAdded() returns trigger language plpgsql as $$ "
    "begin perform pg_notify('tovan_history', ''); return null; end $$",
    "create table if not exists CallLog (ID bigserial primary key, StartUtc text not null, "
    "DeviceMAC text default '', DeviceIP text default '', DeviceName text default '', "
    "Direction text not null, Result text not null, Reason text default '', "
    "RingSeconds integer default 0, TalkSeconds integer default 0, Picture text default '', "
    "AnswerPicture text default '', PictureBytes integer default 0, Attempts integer default 1, "
    "CallId text unique, Desk text default '')",
    "create index if not exists CallLogByTime on CallLog (StartUtc)",
    "create index if not exists CallLogByDevice on CallLog (DeviceMAC, StartUtc)",
    "create index if not exists CallLogMissed on CallLog (ID) where Result = 'missed'",
    "create or replace trigger CallLogAdded after insert on CallLog for each statement "
    "execute function TovanHistoryAdded()",
    "create table if not exists DoorLog (ID bigserial primary key, TimeUtc text not null, "
    "DeviceMAC text default '', DeviceIP text default '', DeviceName text default '', "
    "Relay integer default 0, RelayName text default '', Place text default '', "
    "Result text not null, HttpStatus integer default 0, Failure text default '', "
    "Desk text default '', RowKey text unique)",
    "create index if not exists DoorLogByTime on DoorLog (TimeUtc)",
    "create index if not exists DoorLogByDevice on DoorLog (DeviceMAC, TimeUtc)",
    "create or replace trigger DoorLogAdded after insert on DoorLog for each statement "
    "execute function TovanHistoryAdded()",
    "create table if not exists DeviceSeenAddress (MAC text primary key, IP text not null)",
    // The newest call each desk has seen in its History: later missed calls are its badge's.
    "create table if not exists DeskSeen (Desk text primary key, SeenUpTo bigint not null)",
};

// Layout 2: the devices each desk's scans have heard, and the callers' pictures themselves.
constexpr const char* kStepTwo[] = {
    // A desk's scan turns offline only what it can reach: a desk on another subnet, where the
    // scan's multicast does not go, never blanks the devices another desk sees.
    "create table if not exists DeskReach (Desk text not null, MAC text not null, "
    "primary key (Desk, MAC))",
    // One copy of each picture, whichever desk took it: other desks show it from here.
    "create table if not exists CallPicture (CallLogID bigint not null references CallLog (ID) "
    "on delete cascade, Kind smallint not null, Bytes bytea not null, "
    "primary key (CallLogID, Kind))",
    // The ids a transaction changed stop gathering once too many for one notification: a scan
    // of thousands copied the growing list at every statement.
    "create or replace function TovanChanged() returns trigger language plpgsql as $$ "
    "declare ids text; held text := coalesce(current_setting('tovan.devices', true), ''); "
    "begin "
    "if held = '*' then "
    "if not exists (select 1 from changed) then return null; end if; "
    "else "
    "select string_agg(ID::text, ',') into ids from changed; "
    "if ids is null then return null; end if; "
    "perform set_config('tovan.devices', case when length(held) + length(ids) > 7000 then '*' "
    "else held || ',' || ids end, true); "
    "end if; "
    "if coalesce(current_setting('tovan.pending', true), '') = '' then "
    "perform set_config('tovan.pending', '1', true); "
    "update TovanChanges set Seq = Seq + 1; end if; "
    "return null; end $$",
    "create or replace function TovanNotify() returns trigger language plpgsql as $$ "
    "declare ids text := ltrim(coalesce(current_setting('tovan.devices', true), ''), ','); "
    "begin perform pg_notify('tovan_devices', ids); return null; end $$",
};

// Layout 3: the devices' SIP extensions, by which a call through the site's server is named.
constexpr const char* kStepThree[] = {
    "alter table Devices add column if not exists Extension text default ''",
    // A call passed on between desks: both rows name the other desk, the second the first's call.
    "alter table CallLog add column if not exists PassedTo text default ''",
    "alter table CallLog add column if not exists PassedBy text default ''",
    "alter table CallLog add column if not exists PassedFrom text default ''",
    // Who is on duty, for passing a call on: each desk says so, and again every half minute.
    "create table if not exists DeskDuty (Desk text primary key, OnDuty boolean not null, "
    "SeenAt timestamptz not null default now())",
    // A call being passed on, for the desk it goes to: who passes it, and that desk's call.
    "create table if not exists HandOver (ID bigserial primary key, FromDesk text not null, "
    "ToDesk text not null, DeviceIP text not null, FromCallId text not null, "
    "MadeAt timestamptz not null default now())",
};

// What desks may do: each desk logs in as a role of its own, a member of the group tovan_desk
// (desk_role.h), and the tables stay the owner's. Granted once the site has made the group;
// tovan --upgrade-shared-store grants again for a group made later.
constexpr const char* kDeskGrants =
    "do $$ begin "
    "if exists (select 1 from pg_roles where rolname = 'tovan_desk') then "
    "grant select on TovanLayout to tovan_desk; "
    "grant select, update on TovanChanges to tovan_desk; "
    "grant select, insert, update, delete on Devices, DeskDuty to tovan_desk; "
    "grant select, insert, update on CallLog, DeviceSeenAddress, DeskSeen to tovan_desk; "
    "grant select, insert on DoorLog to tovan_desk; "
    "grant select, insert, delete on HandOver to tovan_desk; "
    "grant execute on function TovanPruneHistory(text, text) to tovan_desk; "
    "grant select, insert on CallPicture, DeskReach, SiteSetting to tovan_desk; "
    "grant usage on sequence devices_id_seq, calllog_id_seq, doorlog_id_seq, handover_id_seq "
    "to tovan_desk; "
    "end if; end $$";

// Layout 4: the site's authority over what is shared.
constexpr const char* kStepFour[] = {
    // Settings that are the site's, not one desk's: history upkeep's age and picture budget.
    // The first desk to start writes its own values; the site changes them here.
    "create table if not exists SiteSetting (Name text primary key, Value text not null)",
    // A desk writes only its own rows of what is a desk's: its seen mark, duty and reach, and
    // the calls it passes on, to a desk the site knows. The owner's role is not held to them.
    "alter table DeskSeen enable row level security",
    "drop policy if exists DeskSeenOwn on DeskSeen",
    "create policy DeskSeenOwn on DeskSeen using (Desk = session_user) "
    "with check (Desk = session_user)",
    "alter table DeskDuty enable row level security",
    "drop policy if exists DeskDutyRead on DeskDuty",
    "create policy DeskDutyRead on DeskDuty for select using (true)",
    "drop policy if exists DeskDutyOwn on DeskDuty",
    "create policy DeskDutyOwn on DeskDuty for insert with check (Desk = session_user)",
    "drop policy if exists DeskDutyOwnChanged on DeskDuty",
    "create policy DeskDutyOwnChanged on DeskDuty for update using (Desk = session_user) "
    "with check (Desk = session_user)",
    "drop policy if exists DeskDutyOwnGone on DeskDuty",
    "create policy DeskDutyOwnGone on DeskDuty for delete using (Desk = session_user)",
    "alter table DeskReach enable row level security",
    "drop policy if exists DeskReachOwn on DeskReach",
    "create policy DeskReachOwn on DeskReach using (Desk = session_user) "
    "with check (Desk = session_user)",
    // A desk the site knows has said its duty at least once.
    "alter table HandOver enable row level security",
    "drop policy if exists HandOverSent on HandOver",
    "create policy HandOverSent on HandOver for insert with check (FromDesk = session_user "
    "and exists (select 1 from DeskDuty known where known.Desk = ToDesk))",
    "drop policy if exists HandOverOwn on HandOver",
    "create policy HandOverOwn on HandOver for select using (session_user in (FromDesk, ToDesk))",
    "drop policy if exists HandOverTaken on HandOver",
    "create policy HandOverTaken on HandOver for delete "
    "using (session_user in (FromDesk, ToDesk))",
    // A seen mark goes no further than the newest call: one far ahead would hide every missed
    // call to come, and marks only grow. One set so before is brought back.
    "create or replace function TovanSeenUpTo() returns trigger language plpgsql as $$ begin "
    "new.SeenUpTo := least(new.SeenUpTo, (select coalesce(max(ID), 0) from CallLog)); "
    "return new; end $$",
    "create or replace trigger DeskSeenUpToNewest before insert or update on DeskSeen "
    "for each row execute function TovanSeenUpTo()",
    "update DeskSeen set SeenUpTo = SeenUpTo where SeenUpTo > (select coalesce(max(ID), 0) "
    "from CallLog)",
    // History upkeep, as the site's: its settings (seeded by the first desk), the server's
    // clock, one desk at a time. It runs with the owner's rights: desks cannot delete history.
    "create or replace function TovanPruneHistory(seedDays text, seedMegabytes text) "
    "returns table (RemovedPicture text, RemovedAnswer text) language plpgsql security definer "
    "set search_path from current as $$ "
    "declare keepDays int; keepMegabytes bigint; cutoff text; begin "
    "if not pg_try_advisory_xact_lock(7157031460029) then return; end if; "
    "insert into SiteSetting values ('MaxAgeDays', seedDays), ('MaxMegabytes', seedMegabytes) "
    "on conflict (Name) do nothing; "
    "begin "
    "keepDays := (select Value from SiteSetting where Name = 'MaxAgeDays')::int; "
    "keepMegabytes := (select Value from SiteSetting where Name = 'MaxMegabytes')::bigint; "
    "exception when others then keepDays := null; end; "
    // As far as [HISTORY] goes at a desk (kMostHistoryDays, kMostHistoryMegabytes).
    "if keepDays is null or keepMegabytes is null or keepDays not between 1 and 36500 or "
    "keepMegabytes not between 1 and 1048576 then raise exception "
    "'the site''s MaxAgeDays or MaxMegabytes (SiteSetting) is not a number in range; nothing "
    "is removed'; end if; "
    "cutoff := to_char((now() at time zone 'UTC') - make_interval(days => keepDays), "
    "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'); "
    "return query delete from CallLog c where c.StartUtc < cutoff "
    "returning c.Picture, c.AnswerPicture; "
    "return query delete from DoorLog d where d.TimeUtc < cutoff returning ''::text, ''::text; "
    "return query delete from CallLog c where c.ID in (select k.ID from (select l.ID, "
    "sum(l.PictureBytes) over (order by l.StartUtc desc, l.ID desc) as Running from CallLog l) "
    "k where k.Running > keepMegabytes * 1048576) returning c.Picture, c.AnswerPicture; "
    "end $$",
    "revoke all on function TovanPruneHistory(text, text) from public",
    kDeskGrants,
};

// A layout version, with the statements that bring the layout up to it from the version before.
struct LayoutStep {
    int version;
    std::span<const char* const> statements;
};
// Listed in rising version order, which UpgradeLayout relies on. A layout found at 2 runs the
// statements of steps 3 and 4 and nothing else, then is marked with kLayoutVersion.
constexpr LayoutStep kLayoutSteps[] = {
    {1, kStepOne}, {2, kStepTwo}, {3, kStepThree}, {4, kStepFour}};

// A text[] value of texts that hold no quote, backslash, brace or comma (MACs).
std::string TextArray(const std::vector<std::string>& texts) {
    // Every element is quoted, and the first is recognised by the array still being just "{". Two
    // MACs give {"AA","BB"}, and an empty list gives {}.
    std::string array = "{";
    for (const std::string& text : texts) {
        array += (array.size() > 1 ? ",\"" : "\"") + text + "\"";
    }
    return array + "}";
}

std::string Utf8(std::u16string_view text) {
    return ToUtf8(std::u16string(text));
}

// 25006 is PostgreSQL's read-only transaction error. 55P03 (lock not available) and 40P01
// (deadlock) both mean a row held by another transaction. Every other state, the empty one
// included, is kOther.
StoreFault FaultOf(const std::string& state) {
    if (state == "25006") {
        return StoreFault::kReadOnly;
    }
    if (state == "55P03" || state == "40P01") {
        return StoreFault::kHeld;
    }
    return StoreFault::kOther;
}

// Names the first count columns of kDeviceColumns in table order, so ReadDevice can read result
// column i into kDeviceColumns[i].
std::string DeviceColumnList(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (i == 0 ? "" : ", ") + Utf8(kDeviceColumns[i].name);
    }
    return list;
}

// Relies on the result's columns standing in kDeviceColumns order. Integer columns go through the
// record's member pointer; text ones go through the column's setter after conversion from UTF-8.
void ReadDevice(const PgResult& result, int row, int count, DeviceRecord* record) {
    for (int i = 0; i < count; ++i) {
        const DeviceColumn& column = kDeviceColumns[i];
        if (column.kind == ColumnKind::kInteger) {
            record->*column.integer = static_cast<int32_t>(result.Int(row, i));
        } else {
            column.setText(*record, FromUtf8(result.Text(row, i)).c_str());
        }
    }
}

// Every value travels as text: integers as decimal digits, text columns converted to UTF-8; made
// is passed as scratch for the column's text accessor.
std::string ColumnValue(const DeviceColumn& column, const DeviceRecord& record) {
    if (column.kind == ColumnKind::kInteger) {
        return std::to_string(record.*column.integer);
    }
    std::u16string made;
    return Utf8(column.text(record, made));
}

// "a = $1, b = $2" or "(a, b) values ($1, $2)" for the columns a write shape names.
struct Assignments {
    // names[i] pairs with values[i]. SetList numbers them from $1, so a value appended afterwards,
    // such as a WHERE key, takes the next number.
    std::vector<std::string> names;
    std::vector<PgValue> values;

    // "a = $1, b = $2": an update's assignments, its values first.
    std::string SetList() const {
        std::string sets;
        for (size_t i = 0; i < names.size(); ++i) {
            sets += (i == 0 ? "" : ", ") + names[i] + " = $" + std::to_string(i + 1);
        }
        return sets;
    }
};

// Collects the columns the shape selects, in the order ForEachDeviceColumn gives them, with each
// value taken from record.
Assignments ShapeValues(const DeviceWriteShape& shape, const DeviceRecord& record) {
    Assignments out;
    ForEachDeviceColumn(shape.columns, [&](int index) {
        out.names.push_back(Utf8(kDeviceColumns[index].name));
        out.values.emplace_back(ColumnValue(kDeviceColumns[index], record));
    });
    return out;
}

// Keyword and state, as the device list narrows: LIKE's % and _ stay wildcards, a backslash is
// only itself.
std::string DeviceWhere(const std::u16string& keyword, int32_t state,
                        std::vector<PgValue>* values) {
    // Each parameter is numbered by values' size after the push, so it follows any parameters the
    // caller already put in values.
    std::string where;
    // Only 0 and 1 narrow by state; any other value lists devices in every state.
    if (state == 0 || state == 1) {
        values->emplace_back(std::to_string(state));
        where = "State = $" + std::to_string(values->size());
    }
    if (!keyword.empty()) {
        std::string pattern;
        // A backslash is LIKE's escape character, so it is doubled to match itself. The keyword
        // a\b becomes %a\\b%, while in 1_2 the _ still matches any one character.
        for (const char c : ToUtf8(keyword)) {
            pattern += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        values->emplace_back("%" + pattern + "%");
        // The same parameter serves all four ILIKE tests, which are case-insensitive and match the
        // columns of the trigram index DevicesByKeyword.
        const std::string p = "$" + std::to_string(values->size());
        where += (where.empty() ? "" : " and ") +
                 ("(MAC ilike " + p + " or IP ilike " + p + " or Firmware ilike " + p +
                  " or LocalName ilike " + p + ")");
    }
    // An empty filter gives an empty string, so callers can append the result to "from Devices" as
    // it is.
    return where.empty() ? std::string() : " where " + where;
}

// The ids as an int[] value.
std::string IdArray(const std::vector<int32_t>& ids, size_t from, size_t to) {
    // Renders ids[from, to) clipped at the vector's end. Ids {3,5,8,13} with from 1 and to 3 give
    // {5,8}; a from past the end gives {}.
    std::string text = "{";
    for (size_t i = from; i < to && i < ids.size(); ++i) {
        text += (i == from ? "" : ",") + std::to_string(ids[i]);
    }
    return text + "}";
}

std::string HistoryWhere(const HistoryFilter& filter, const char* timeColumn, bool calls,
                         std::vector<PgValue>* values) {
    // The first condition is joined with " where " and later ones with " and ". The time bounds
    // include fromUtc and exclude toUtc, and compare the text columns with the filter's text.
    std::string where;
    const auto add = [&](const std::string& condition) {
        where += (where.empty() ? " where " : " and ") + condition;
    };
    // The missed filter applies only to calls, since the door log holds no missed result.
    if (calls && filter.missedOnly) {
        add("Result = 'missed'");
    }
    if (!filter.deviceMac.empty()) {
        values->emplace_back(ToUtf8(filter.deviceMac));
        add("DeviceMAC = $" + std::to_string(values->size()));
    }
    if (!filter.fromUtc.empty()) {
        values->emplace_back(ToUtf8(filter.fromUtc));
        add(std::string(timeColumn) + " >= $" + std::to_string(values->size()));
    }
    if (!filter.toUtc.empty()) {
        values->emplace_back(ToUtf8(filter.toUtc));
        add(std::string(timeColumn) + " < $" + std::to_string(values->size()));
    }
    return where;
}

}  // namespace

// Stores opened through OpenAnother share one ServerClock; a store given none makes its own.
PgStore::PgStore(std::string desk, std::shared_ptr<ServerClock> clock)
    : m_clock(clock != nullptr ? std::move(clock) : std::make_shared<ServerClock>()),
      m_desk(std::move(desk)) {}

// The server's reading is paired with the middle of the round trip: asked at 100.0 s and answered
// at 100.2 s, it is taken as read at 100.1 s. A failed read returns -1 and leaves the clock as it
// was.
int PgStore::MeasureClock() {
    using Clock = std::chrono::system_clock;
    const auto seconds = [](Clock::time_point at) {
        return std::chrono::duration<double>(at.time_since_epoch()).count();
    };
    const Clock::time_point asked = Clock::now();
    const PgResult read = Exec("select extract(epoch from clock_timestamp())::float8");
    const Clock::time_point answered = Clock::now();
    if (!read.Ok() || read.Rows() == 0) {
        return -1;
    }
    // Stamped with the answer's time; Trim compares it with now to measure again after
    // kClockEverySeconds.
    m_clockReadAt = static_cast<int64_t>(seconds(answered));
    m_clock->Measured(std::stod(read.Text(0, 0)), (seconds(asked) + seconds(answered)) / 2);
    return 0;
}

void PgStore::Trim() {
    const int64_t now = std::time(nullptr);
    const int64_t readAt = m_clockReadAt.load();
    // A stamp of 0 means the clock was never measured. A now earlier than the stamp means this
    // PC's clock went back, and the clock is measured again at once.
    if (readAt == 0 || now - readAt >= kClockEverySeconds || now < readAt) {
        MeasureClock();
    }
}

int PgStore::Create(const std::u16string&, std::string*) {
    return 0;  // the site's server and database are made by the site
}

// The URL is checked before connecting. A failure is reported as kServerAway when
// ServerUnreachable judges the text so, otherwise as kOther. m_url is set only after success, for
// OpenAnother and Location.
int PgStore::Open(const std::u16string& location, int, StoreOpenFailure* failure) {
    const std::string url = ToUtf8(location);
    std::string why;
    if (CheckConnectionUrl(url, &why) != 0 || m_db.Open(url, &why) != 0) {
        if (failure != nullptr) {
            *failure = {ServerUnreachable(why) ? StoreFault::kServerAway : StoreFault::kOther,
                        FromUtf8(why)};
        }
        return -1;
    }
    m_url = url;
    // The desk's first opening learns the server's clock before any row is written; the
    // program's store reads it again once a minute.
    if (!m_clock->Known()) {
        MeasureClock();
    }
    return 0;
}

// Opens the store when it is closed; when it is open, one trivial statement tells whether the
// connection still answers.
int PgStore::Reach(const std::string& url) {
    if (!m_db.IsOpen()) {
        StoreOpenFailure failure;
        return Open(FromUtf8(url), 0, &failure);
    }
    return Exec("select 1").Ok() ? 0 : -1;
}

void PgStore::Close() {
    m_db.Close();
}

bool PgStore::IsOpen() const {
    return m_db.IsOpen();
}

std::u16string PgStore::Location() const {
    return FromUtf8(RedactedConnectionUrl(m_url));
}

// A second connection for the same desk that shares this store's clock, so one measure serves
// both. A failure is logged and gives nullptr.
std::unique_ptr<Store> PgStore::OpenAnother(int waitMs) const {
    auto another = std::make_unique<PgStore>(m_desk, m_clock);
    StoreOpenFailure failure;
    if (another->Open(FromUtf8(m_url), waitMs, &failure) != 0) {
        LogError("%s: %s", "PgStore::OpenAnother", ToUtf8(failure.message).c_str());
        return nullptr;
    }
    return another;
}

// Everything runs in one transaction: either every due statement and the new mark take effect, or
// the rollback leaves the layout as it was found.
SchemaCheck PgStore::UpgradeLayout(int* found) {
    // One LastingFault serves every call, across stores and threads; it is made on first use and
    // never deleted.
    static LastingFault* const fault = new LastingFault("PgStore: the layout");
    // Reports the failed statement, keeps its text for LastWriteFailure, and rolls back, which
    // also releases the layout lock.
    const auto fail = [&](const PgResult& result) {
        fault->Failed(result.Error());
        lastWriteFailure = FromUtf8(result.Error());
        Exec("rollback");
        return SchemaCheck::kFailed;
    };
    if (const PgResult begun = Exec("begin"); !begun.Ok()) {
        fault->Failed(begun.Error());
        return SchemaCheck::kFailed;
    }
    // The advisory lock lasts until this transaction ends. A desk starting at the same time waits
    // here, then reads the version the first one wrote and finds nothing to do.
    if (const PgResult locked = Exec(kLayoutLock); !locked.Ok()) {
        return fail(locked);
    }
    // Read before anything is made: a desk's role may read the layout, only the owner's make it.
    const PgResult who = Exec(
        "select to_regclass('TovanLayout') is not null, coalesce(pg_has_role((select relowner "
        "from pg_class where oid = to_regclass('TovanLayout')), 'usage'), "
        "has_database_privilege(current_database(), 'create') and "
        "has_schema_privilege('public', 'create')), session_user");
    // Column 0 says whether TovanLayout exists. Column 1 says whether this role may make the
    // layout: through membership of the table owner's role or, with no table yet, create rights on
    // the database and the public schema. Column 2 is the login name used in the message.
    if (!who.Ok()) {
        return fail(who);
    }
    PgResult read;
    // libpq gives booleans as t or f; with no TovanLayout the version stays 0 and every step runs.
    if (who.Text(0, 0) == "t") {
        read = Exec("select Version from TovanLayout");
        if (!read.Ok()) {
            return fail(read);
        }
    }
    const int version = read.Rows() > 0 ? static_cast<int>(read.Int(0, 0)) : 0;
    if (found != nullptr) {
        *found = version;
    }
    // A layout at or above this console's ends with a commit that changes nothing; a newer one is
    // reported as kNewer for the caller to act on.
    if (version >= kLayoutVersion) {
        Exec("commit");
        fault->Worked();
        if (version > kLayoutVersion) {
            LogError(
                "%s: the server's layout is %d, written by a newer console; this one knows %d.",
                "PgStore", version, kLayoutVersion);
            return SchemaCheck::kNewer;
        }
        return SchemaCheck::kCurrent;
    }
    // A behind layout that this role may not upgrade gives kBehind, with the reason kept as the
    // last write failure.
    if (who.Text(0, 1) != "t") {
        Exec("rollback");
        const std::string why = "the server's layout is " + std::to_string(version) +
                                ", this console's " + std::to_string(kLayoutVersion) +
                                ", and the role " + who.Text(0, 2) +
                                " may not bring it up: the owner of the tables does";
        fault->Failed(why);
        lastWriteFailure = FromUtf8(why);
        return SchemaCheck::kBehind;
    }
    if (const PgResult made =
            Exec("create table if not exists TovanLayout (Version integer not null)");
        !made.Ok()) {
        return fail(made);
    }
    for (const LayoutStep& step : kLayoutSteps) {
        if (step.version <= version) {
            continue;
        }
        for (const char* sql : step.statements) {
            if (const PgResult result = Exec(sql); !result.Ok()) {
                return fail(result);
            }
        }
    }
    // Layout 0 has no row yet, so the first mark is inserted; later upgrades update the single
    // row.
    const PgResult mark = Exec(version == 0 ? "insert into TovanLayout values ($1)"
                                            : "update TovanLayout set Version = $1",
                               {std::to_string(kLayoutVersion)});
    if (!mark.Ok()) {
        return fail(mark);
    }
    if (const PgResult done = Exec("commit"); !done.Ok()) {
        fault->Failed(done.Error());
        return SchemaCheck::kFailed;
    }
    fault->Worked();
    LogInfo("%s: the server's layout is %d now.", "PgStore", kLayoutVersion);
    return SchemaCheck::kUpgraded;
}

// A failed read or an empty TovanLayout counts as behind, as does any version below
// kLayoutVersion.
bool PgStore::LayoutBehind() {
    const PgResult read = Exec("select Version from TovanLayout");
    return !read.Ok() || read.Rows() == 0 || read.Int(0, 0) < kLayoutVersion;
}

int PgStore::LayoutVersion() const {
    return kLayoutVersion;
}

// Returns text for the operator when the desk cannot take part as configured, or empty when it
// can. Column 1 is true for a login in the table owner's role, column 2 for full rights on
// Devices, and column 3 when tovan_desk has any member.
std::u16string PgStore::JoinSite() {
    const PgResult who = Exec(
        "select session_user, coalesce(pg_has_role((select relowner from pg_class where oid = "
        "to_regclass('TovanLayout')), 'usage'), false), coalesce(has_table_privilege("
        "to_regclass('Devices'), 'select, insert, update, delete'), false), exists (select 1 "
        "from pg_auth_members member join pg_roles desks on desks.oid = member.roleid where "
        "desks.rolname = 'tovan_desk')");
    if (!who.Ok()) {
        LogError("%s: %s", "PgStore::JoinSite", who.Error().c_str());
        return {};
    }
    const std::string role = who.Text(0, 0);
    const bool owner = who.Text(0, 1) == "t";
    const bool granted = who.Text(0, 2) == "t";
    const std::u16string desk = FromUtf8(m_desk);
    std::u16string problem;
    // Row-level policies let a non-owner write DeskSeen, DeskDuty, DeskReach and HandOver rows
    // only under its own login name, so a login that differs from the desk's name has every such
    // write refused.
    if (!owner && role != m_desk) {
        problem = u"This desk is named \"" + desk +
                  u"\" ([SIP] Desk, else the host name), but it logs in to the shared device "
                  u"list as \"" +
                  FromUtf8(role) +
                  u"\". The server keeps each desk's seen calls, duty and calls passed on under "
                  u"the desk's own login, so this desk's are refused. Log in as \"" +
                  desk + u"\" in [DATABASE] Url, or name the desk \"" + FromUtf8(role) +
                  u"\" in [SIP] Desk.";
    } else if (!owner && !granted) {
        problem = u"The login \"" + FromUtf8(role) +
                  u"\" may not use the shared device list: it is not one of the site's desks. "
                  u"The site's administrator makes it one (a member of tovan_desk); for a group "
                  u"made after the tables, tovan --upgrade-shared-store, run with the owner's "
                  u"Url, grants the desks what they may do.";
    } else if (!IsPlainDeskName(m_desk)) {
        problem = u"This desk's name \"" + desk +
                  u"\" holds more than letters, digits, '.', '-' and '_': other desks neither "
                  u"show it nor pass calls to it. Name it in [SIP] Desk.";
    }
    // The owner is not held to those policies; the warning is logged only when the site's desks
    // already have roles of their own.
    if (owner && who.Text(0, 3) == "t") {
        LogWarn(
            "%s: desk %s logs in as %s, the owner of the shared tables, while the site's desks "
            "have roles of their own: it may write every desk's rows.",
            "PgStore::JoinSite", m_desk.c_str(), role.c_str());
    }
    if (!problem.empty()) {
        LogError("%s: %s", "PgStore::JoinSite", ToUtf8(problem).c_str());
    }
    // Only the owner, or a granted login named like the desk, goes on to the mark; a name that is
    // merely not plain still gets one. The mark is made once: a desk whose first call row is ID 50
    // starts at 49, so its own calls count as unseen, while a new desk starts at the newest ID.
    if (!owner && (role != m_desk || !granted)) {
        return problem;  // its own rows would be refused
    }
    // A desk's missed calls begin when it joins the site: history from before is not its own.
    // One that was here before this mark was kept begins at its first row.
    Write("first seen mark",
          Exec("insert into DeskSeen values ($1, coalesce((select min(ID) - 1 from CallLog where "
               "Desk = $1), (select coalesce(max(ID), 0) from CallLog))) on conflict (Desk) do "
               "nothing",
               {m_desk}));
    return problem;
}

// Returns 0 when tovan_desk exists and its members are listed in desks, 1 when there is no such
// group yet (kDeskGrants then grants nothing), and -1 with why when a statement fails.
int PgStore::GrantDesks(std::vector<std::string>* desks, std::string* why) {
    desks->clear();
    if (const PgResult granted = Exec(kDeskGrants); !granted.Ok()) {
        *why = granted.Error();
        return -1;
    }
    const PgResult group = Exec("select 1 from pg_roles where rolname = 'tovan_desk'");
    const PgResult members = Exec(
        "select desk.rolname from pg_auth_members member join pg_roles desks on desks.oid = "
        "member.roleid join pg_roles desk on desk.oid = member.member where desks.rolname = "
        "'tovan_desk' order by 1");
    if (!group.Ok() || !members.Ok()) {
        *why = (group.Ok() ? members : group).Error();
        return -1;
    }
    for (int row = 0; row < members.Rows(); ++row) {
        desks->push_back(members.Text(row, 0));
    }
    return group.Rows() > 0 ? 0 : 1;
}

// Sets the session default, so every later transaction on this connection is read only; a write
// then fails with 25006, which FaultOf turns into kReadOnly.
void PgStore::MakeReadOnly() {
    m_readOnly = true;
    Exec("set default_transaction_read_only = on");
}

bool PgStore::MadeReadOnly() const {
    return m_readOnly;
}

// A server store has nothing left to finish at start: the upgrade runs at once and the start
// counts as done.
bool PgStore::FinishStart(const std::function<void()>& upgrade) {
    upgrade();
    return true;
}

// There is nothing to catch up with: the callback is not run and false is returned.
bool PgStore::CatchUp(const std::function<void()>&) {
    return false;
}

bool PgStore::StartUnreadable() const {
    return false;
}

uint64_t PgStore::CatchUpGeneration() const {
    return 0;
}

// With no listener, or one not listening, there are no generations and callers read the server
// instead of their caches. Otherwise the pair moves with every notification heard and every write
// this program makes.
std::optional<PgStore::Generations> PgStore::DevicesNow() const {
    if (m_listener == nullptr || !m_listener->Listening()) {
        return std::nullopt;
    }
    return Generations{m_listener->DeviceGeneration(), g_written.load()};
}

// Returns the ascending ids of devices matching keyword and state, or nullptr when the listener is
// not listening or the query fails. A cached list for the same keyword and state is returned as it
// is when its generations are current.
PgStore::Ids PgStore::MatchingIds(const std::u16string& keyword, int32_t state) {
    const auto now = DevicesNow();
    if (!now) {
        return nullptr;
    }
    std::optional<Matches> held;
    {
        std::lock_guard guard(m_cacheLock);
        for (const Matches& entry : m_matches) {
            if (entry.keyword == keyword && entry.state == state) {
                if (entry.as == *now) {
                    return entry.ids;
                }
                held = entry;
            }
        }
    }
    std::vector<PgValue> values;
    const std::string where = DeviceWhere(keyword, state, &values);
    auto ids = std::make_shared<std::vector<int32_t>>();
    std::vector<int32_t> changed;
    // Updating only what changed needs an unchanged own-write count, because this program's writes
    // carry no ids. It also needs the listener's ids for every generation in between, at most
    // 10,000 of them. Otherwise the whole list is read again.
    if (held && held->as.written == now->written &&
        m_listener->ChangedDevices(held->as.heard, now->heard, &changed) &&
        changed.size() <= 10000) {
        // Only the devices the notifications named are looked at again.
        std::sort(changed.begin(), changed.end());
        // Duplicates are removed so each id is sent once and binary_search below sees a sorted
        // list.
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        values.emplace_back(IdArray(changed, 0, changed.size()));
        const std::string ask = "$" + std::to_string(values.size()) + "::int[]";
        // Only the changed ids are read, under the same filter; with no filter the WHERE holds
        // just the id test.
        const PgResult result =
            Exec("select ID from Devices" + (where.empty() ? " where " : where + " and ") +
                     "ID = any (" + ask + ")",
                 values);
        if (!result.Ok()) {
            return nullptr;
        }
        std::vector<int32_t> matching;
        for (int r = 0; r < result.Rows(); ++r) {
            matching.push_back(static_cast<int32_t>(result.Int(r, 0)));
        }
        std::sort(matching.begin(), matching.end());
        // Both lists are ascending. Held {1,4,9} with changed {4,7} and matching {7} keeps {1,9}
        // and appends {7}, and the merge gives {1,7,9}; 4 no longer matches and drops out.
        for (const int32_t id : *held->ids) {
            if (!std::binary_search(changed.begin(), changed.end(), id)) {
                ids->push_back(id);
            }
        }
        const size_t kept = ids->size();
        ids->insert(ids->end(), matching.begin(), matching.end());
        std::inplace_merge(ids->begin(), ids->begin() + static_cast<std::ptrdiff_t>(kept),
                           ids->end());
    } else {
        const PgResult result = Exec("select ID from Devices" + where + " order by ID", values);
        if (!result.Ok()) {
            LogError("%s: %s", "PgStore", result.Error().c_str());
            return nullptr;
        }
        ids->reserve(static_cast<size_t>(result.Rows()));
        for (int r = 0; r < result.Rows(); ++r) {
            ids->push_back(static_cast<int32_t>(result.Int(r, 0)));
        }
    }
    // On either path the new list replaces any older entry for this keyword and state; beyond
    // kKeptMatches entries the oldest is erased.
    std::lock_guard guard(m_cacheLock);
    std::erase_if(m_matches, [&](const Matches& entry) {
        return entry.keyword == keyword && entry.state == state;
    });
    m_matches.push_back({keyword, state, *now, ids});
    if (m_matches.size() > kKeptMatches) {
        m_matches.erase(m_matches.begin());
    }
    return ids;
}

// Like DevicesNow but with the history generation, so the badge is read again after a history
// notification or any write of this program.
std::optional<PgStore::Generations> PgStore::HistoryNow() const {
    if (m_listener == nullptr || !m_listener->Listening()) {
        return std::nullopt;
    }
    return Generations{m_listener->HistoryGeneration(), g_written.load()};
}

// Gives 0 with no listener; unlike DevicesNow, it does not check whether the listener is
// listening.
uint64_t PgStore::DevicesGeneration() const {
    return m_listener != nullptr ? m_listener->DeviceGeneration() : 0;
}

// A negative limit is taken as 0; the chain comes in ID order and the caller owns it.
DeviceRecord* PgStore::QueryShownDevices(int limit) {
    return List(" where IsShowView <> 0", {}, " limit " + std::to_string(std::max(limit, 0)),
                nullptr, nullptr);
}

// While listening, the stamp is built from the generations without a query. Otherwise it reads the
// counter the triggers raise once per changing transaction, and ownChanges is left unset.
int PgStore::ReadDataStamp(std::optional<DataStamp>* stamp, std::u16string* failure) {
    if (const auto now = DevicesNow()) {
        DataStamp value;
        value.opening = 1;
        value.ownChanges = static_cast<int64_t>(now->written);
        value.otherCommits = static_cast<int64_t>(now->heard);
        *stamp = value;
        return 0;
    }
    const PgResult read = Exec("select Seq from TovanChanges");
    if (!read.Ok()) {
        *failure = FromUtf8(read.Error());
        return -1;
    }
    DataStamp value;
    value.opening = 1;
    value.otherCommits = read.Int(0, 0);
    *stamp = value;
    return 0;
}

// Each successful write moves the program-wide write count, which invalidates caches tagged with
// it in every store. A failure is kept for this thread and logged with what was being written.
int PgStore::Write(const char* what, const PgResult& result) {
    if (result.Ok()) {
        g_written.fetch_add(1);
        return 0;
    }
    lastWriteFailure = FromUtf8(result.Error());
    lastWriteFault = FaultOf(result.State());
    LogError("%s: %s: %s", "PgStore", what, result.Error().c_str());
    return -1;
}

// Inside an open batch the row is only queued and 0 is returned; a failed insert then shows in the
// result of whichever Exec sends the queue.
int PgStore::AddDevice(const DeviceRecord* record, bool useDefaultRelays) {
    if (record == nullptr) {
        return -1;
    }
    DeviceRecord row = *record;
    if (useDefaultRelays) {
        UseDefaultRelays(&row);
    }
    const Assignments shape = ShapeValues(kAddDevice, row);
    // Keeps a running scan's snapshot current, so FindScannedDevice sees the device before it
    // reaches the server.
    NoteScanned(row);
    {
        // A scan's new devices: added together, before the batch's next statement.
        std::lock_guard guard(m_batchLock);
        if (m_batchOpen) {
            // The upper-cased MAC lets MacExists report the queued device, so the same scan does
            // not add it twice.
            m_pendingMacs.insert(ToUtf8(AsciiUpper(row.MAC)));
            m_addsInBatch.push_back(shape.values);
            return 0;
        }
    }
    std::string names;
    std::string marks;
    for (size_t i = 0; i < shape.names.size(); ++i) {
        names += (i == 0 ? "" : ", ") + shape.names[i];
        marks += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
    }
    return Write("add device",
                 Exec("insert into Devices (" + names + ") values (" + marks + ")", shape.values));
}

// Returns 0 whether or not a row matched, filling record only when one did; among several matches
// the lowest ID wins. Returns -1 only when the query fails.
int PgStore::GetOne(const std::string& where, std::vector<PgValue> values, DeviceRecord* record) {
    const PgResult result = Exec("select " + DeviceColumnList(kDeviceColumnCount) +
                                     " from Devices " + where + " order by ID limit 1",
                                 values);
    if (!result.Ok()) {
        LogError("%s: %s", "PgStore", result.Error().c_str());
        return -1;
    }
    if (result.Rows() > 0) {
        ReadDevice(result, 0, kDeviceColumnCount, record);
    }
    return 0;
}

int PgStore::GetDeviceById(int32_t id, DeviceRecord* record) {
    return record == nullptr ? -1 : GetOne("where ID = $1", {std::to_string(id)}, record);
}

int PgStore::GetDeviceByIp(const char16_t* ip, DeviceRecord* record) {
    return ip == nullptr || record == nullptr ? -1 : GetOne("where IP = $1", {ToUtf8(ip)}, record);
}

// Compares upper() of both sides, the form the DevicesByMac index is built on.
int PgStore::GetDeviceByMac(const char16_t* mac, DeviceRecord* record) {
    return mac == nullptr || record == nullptr
               ? -1
               : GetOne("where upper(MAC) = upper($1)", {ToUtf8(mac)}, record);
}

// An edit may change what a scan compares with, so the snapshot is dropped and FindScannedDevice
// falls back to the base store. The ID goes last, so its parameter number follows the shape's.
int PgStore::UpdateDevice(const DeviceRecord* record) {
    if (record == nullptr) {
        return -1;
    }
    ForgetScanned();
    Assignments shape = ShapeValues(kUpdateDevice, *record);
    const std::string sets = shape.SetList();
    shape.values.emplace_back(std::to_string(record->ID));
    return Write("update device", Exec("update Devices set " + sets + " where ID = $" +
                                           std::to_string(shape.values.size()),
                                       shape.values));
}

// Writes the chosen columns from after only while the stored row still holds before's values for
// them. Returns 0 when written, 1 when the row is gone or was changed meanwhile, and -1 when a
// statement fails; no columns gives 0 with nothing read.
int PgStore::UpdateDeviceColumns(const DeviceRecord& before, const DeviceRecord& after,
                                 uint32_t columns) {
    if (columns == 0) {
        return 0;
    }
    ForgetScanned();
    std::vector<int> picked;
    std::string names;
    ForEachDeviceColumnIn(columns, [&](int i) {
        picked.push_back(i);
        names += (names.empty() ? "" : ", ") + Utf8(kDeviceColumns[i].name);
    });
    // What is stored now, compared as the editor sees it, and written only while it is still
    // exactly as read.
    const PgResult read =
        Exec("select " + names + " from Devices where ID = $1", {std::to_string(before.ID)});
    if (!read.Ok()) {
        return Write("edit device", read);
    }
    if (read.Rows() == 0) {
        return 1;
    }
    // Starting from before, only the picked columns are overwritten with what is stored, so
    // ChangedDeviceColumns compares just those.
    DeviceRecord stored = before;
    for (size_t j = 0; j < picked.size(); ++j) {
        const DeviceColumn& column = kDeviceColumns[picked[j]];
        const int field = static_cast<int>(j);
        if (column.kind == ColumnKind::kInteger) {
            stored.*column.integer = static_cast<int32_t>(read.Int(0, field));
        } else {
            column.setText(stored, FromUtf8(read.Text(0, field)).c_str());
        }
    }
    if (ChangedDeviceColumns(stored, before, columns) != 0) {
        return 1;
    }
    std::string sets;
    std::string held;
    std::vector<PgValue> values;
    // Each column takes two parameters, its new value and then the value read. With IP and
    // LocalName picked: IP = $1, LocalName = $3 where ID = $5 and IP is not distinct from $2::text
    // and LocalName is not distinct from $4::text. A NULL that was read also matches.
    for (size_t j = 0; j < picked.size(); ++j) {
        const std::string name = Utf8(kDeviceColumns[picked[j]].name);
        values.emplace_back(ColumnValue(kDeviceColumns[picked[j]], after));
        sets += (sets.empty() ? "" : ", ") + name + " = $" + std::to_string(values.size());
        values.push_back(read.IsNull(0, static_cast<int>(j))
                             ? PgValue()
                             : PgValue(read.Text(0, static_cast<int>(j))));
        held += " and " + name + " is not distinct from $" + std::to_string(values.size()) + "::" +
                (kDeviceColumns[picked[j]].kind == ColumnKind::kInteger ? "integer" : "text");
    }
    values.emplace_back(std::to_string(before.ID));
    const PgResult result = Exec("update Devices set " + sets + " where ID = $" +
                                     std::to_string(values.size()) + held + " returning ID",
                                 values);
    if (Write("edit device", result) != 0) {
        return -1;
    }
    // No row returned means the row changed between the read and the update.
    return result.Rows() > 0 ? 0 : 1;
}

// Mode 1 is a scan's update: it updates the snapshot, writes the scanned shape and matches the MAC
// case-insensitively. Any other mode matches the MAC exactly.
int PgStore::UpdateDeviceByMac(const DeviceRecord* record, int32_t mode) {
    if (record == nullptr) {
        return -1;
    }
    const bool scanned = mode == 1;
    if (scanned) {
        NoteScanned(*record);
    }
    Assignments shape = ShapeValues(scanned ? kUpdateScannedDevice : kUpdateDeviceByMac, *record);
    const std::string sets = shape.SetList();
    shape.values.emplace_back(ToUtf8(record->MAC));
    const std::string key = "$" + std::to_string(shape.values.size());
    return Write("update device",
                 Exec("update Devices set " + sets + " where " +
                          (scanned ? "upper(MAC) = upper(" + key + ")" : "MAC = " + key),
                      shape.values));
}

// Returns 1 when the MAC is in the table or queued in the open batch, 0 when it is in neither, and
// -1 for a null MAC or a failed query.
int PgStore::MacExists(const char16_t* mac) {
    if (mac == nullptr) {
        return -1;
    }
    {
        std::lock_guard guard(m_batchLock);
        if (m_pendingMacs.count(ToUtf8(AsciiUpper(mac))) != 0) {
            return 1;
        }
    }
    const PgResult result =
        Exec("select exists (select 1 from Devices where upper(MAC) = upper($1))", {ToUtf8(mac)});
    if (!result.Ok()) {
        LogError("%s: %s", "PgStore", result.Error().c_str());
        return -1;
    }
    return result.Text(0, 0) == "t" ? 1 : 0;
}

// The State <> test touches only devices whose state changes; a statement that changes no row
// gives the triggers no ids, so repeating a state sends no notification.
int PgStore::SetDeviceState(const char16_t* mac, int32_t state) {
    if (mac == nullptr) {
        return -1;
    }
    const std::string value = std::to_string(state);
    // A MAC that could not stand in a text[] is marked on its own.
    const std::string upper = ToUtf8(AsciiUpper(mac));
    // Only online answers whose MAC fits TextArray's quoting are collected; every other mark goes
    // straight to the server.
    if (state == kDeviceOnline && *mac != 0 &&
        upper.find_first_of("\"\\{},") == std::string::npos) {
        {
            std::lock_guard guard(m_scanLock);
            if (m_scanning) {
                // Recorded while a scan runs, so EndScan can tell answering devices from silent
                // ones.
                m_answered.push_back(upper);
            }
        }
        std::lock_guard guard(m_batchLock);
        if (m_batchOpen) {
            // A scan's answers: all marked online at once when the batch is kept.
            m_onlineInBatch.push_back(upper);
            return 0;
        }
    }
    // An empty MAC sets every device's state; ResetAllStates uses this to mark all devices
    // offline.
    if (*mac == 0) {
        return Write("device state",
                     Exec("update Devices set State = $1 where State <> $1", {value}));
    }
    return Write("device state",
                 Exec("update Devices set State = $1 where upper(MAC) = upper($2) and "
                      "State <> $1",
                      {value, ToUtf8(mac)}));
}

// The read happens before m_scanLock is taken, so the lock is not held across a query. A failed
// read leaves no snapshot, and FindScannedDevice then asks the base store.
int PgStore::BeginScan() {
    // One read of what the answers are compared with, instead of one per answer.
    std::unordered_map<std::string, ScannedFields> scanned;
    const PgResult read = Exec(
        "select upper(MAC), ID, Type, IP, Model, Firmware, Extension from Devices "
        "where MAC <> ''");
    for (int row = 0; row < read.Rows(); ++row) {
        ScannedFields& fields = scanned[read.Text(row, 0)];
        fields.id = static_cast<int32_t>(read.Int(row, 1));
        fields.type = static_cast<int32_t>(read.Int(row, 2));
        fields.ip = FromUtf8(read.Text(row, 3));
        fields.model = FromUtf8(read.Text(row, 4));
        fields.firmware = FromUtf8(read.Text(row, 5));
        fields.extension = FromUtf8(read.Text(row, 6));
    }
    std::lock_guard guard(m_scanLock);
    m_scanning = true;
    m_answered.clear();
    // A snapshot from an earlier scan is dropped whether or not this read worked.
    m_scanned.reset();
    if (read.Ok()) {
        m_scanned = std::move(scanned);
    }
    return 0;
}

void PgStore::ForgetScanned() {
    std::lock_guard guard(m_scanLock);
    m_scanned.reset();
}

// Applies only while a snapshot exists and only to a device with a MAC; an entry it creates gets
// the written fields, but its id is not set here.
void PgStore::NoteScanned(const DeviceRecord& record) {
    std::lock_guard guard(m_scanLock);
    if (!m_scanned || record.MAC[0] == 0) {
        return;
    }
    ScannedFields& fields = (*m_scanned)[ToUtf8(AsciiUpper(record.MAC))];
    fields.type = record.Type;
    fields.ip = record.IP;
    fields.model = record.Model;
    fields.firmware = record.Firmware;
    fields.extension = record.Extension;
}

// With a snapshot, answers from memory: 0 for an unknown MAC, or 1 with ID, Type, MAC, IP, Model,
// Firmware and Extension filled. Without one, the base Store answers.
int PgStore::FindScannedDevice(const char16_t* mac, DeviceRecord* stored) {
    if (mac == nullptr || stored == nullptr) {
        return -1;
    }
    {
        std::lock_guard guard(m_scanLock);
        if (m_scanned) {
            const auto found = m_scanned->find(ToUtf8(AsciiUpper(mac)));
            if (found == m_scanned->end()) {
                return 0;
            }
            stored->ID = found->second.id;
            stored->Type = found->second.type;
            CopyText(stored->MAC, mac);
            CopyText(stored->IP, found->second.ip.c_str());
            CopyText(stored->Model, found->second.model.c_str());
            CopyText(stored->Firmware, found->second.firmware.c_str());
            CopyText(stored->Extension, found->second.extension.c_str());
            return 1;
        }
    }
    return Store::FindScannedDevice(mac, stored);
}

// Does nothing when no scan is running. The answers are taken and the snapshot dropped under the
// lock, and then written to the server with no lock held.
int PgStore::EndScan() {
    std::string answered;
    {
        std::lock_guard guard(m_scanLock);
        if (!std::exchange(m_scanning, false)) {
            return 0;
        }
        answered = TextArray(m_answered);
        m_scanned.reset();
    }
    // Other desks' lists never go blank meanwhile: only what stayed silent turns offline, and
    // only where this desk's scans have reached it before.
    const PgResult heard = Exec(
        "insert into DeskReach (Desk, MAC) select $1, unnest($2::text[]) on conflict do nothing",
        {m_desk, answered});
    // Reach grows with every scan's answers. With reach {A,B,C} and answers {A}, only B and C turn
    // offline, and only if they were online; a device D that only another desk reaches keeps its
    // state.
    if (Write("scan's reach", heard) != 0) {
        return -1;
    }
    return Write("scan's end", Exec("update Devices set State = 0 where State = 1 and "
                                    "not (upper(MAC) = any ($2::text[])) and upper(MAC) in "
                                    "(select MAC from DeskReach where Desk = $1)",
                                    {m_desk, answered}));
}

int PgStore::ResetAllStates() {
    return SetDeviceState(u"", kDeviceOffline);
}

// The snapshot is dropped so a running scan no longer finds the deleted device in memory.
int PgStore::DeleteDevice(int32_t id) {
    ForgetScanned();
    return Write("delete device", Exec("delete from Devices where ID = $1", {std::to_string(id)}));
}

// Builds a singly linked chain of new DeviceRecords in ID order, appending through a pointer to
// the last next field; the caller owns every node. A failed query is logged and sets *failed when
// it is given.
DeviceRecord* PgStore::List(const std::string& where, std::vector<PgValue> values,
                            const std::string& tail, int* count, bool* failed) {
    const PgResult result = Exec("select " + DeviceColumnList(kListedColumns) + " from Devices" +
                                     where + " order by ID" + tail,
                                 values);
    if (!result.Ok()) {
        LogError("%s: %s", "PgStore", result.Error().c_str());
        if (failed != nullptr) {
            *failed = true;
        }
    }
    DeviceRecord* first = nullptr;
    DeviceRecord** end = &first;
    for (int row = 0; row < result.Rows(); ++row) {
        auto* node = new DeviceRecord();
        ReadDevice(result, row, kListedColumns, node);
        *end = node;
        end = &node->next;
    }
    if (count != nullptr) {
        *count = result.Rows();
    }
    return first;
}

// One page is kept, tagged with the generations read before the query. A change that lands during
// the read leaves the page with older generations, so the next call reads it again.
DeviceRecord* PgStore::QueryDevicePage(const std::u16string& filter, int32_t state, int32_t offset,
                                       int32_t rowCount) {
    const auto now = DevicesNow();
    const PageKey key{filter, state, offset, rowCount};
    {
        std::lock_guard guard(m_cacheLock);
        if (now && m_pageOf && m_pageOf->first == *now && m_pageOf->second == key) {
            // The caller owns what is returned, so the kept page is copied into a new chain each
            // time.
            DeviceRecord* first = nullptr;
            DeviceRecord** end = &first;
            for (const DeviceRecord& row : m_page) {
                *end = new DeviceRecord(row);
                end = &(*end)->next;
            }
            return first;
        }
    }
    bool failed = false;
    DeviceRecord* first = nullptr;
    // With a cached id list the page is a slice of it: offset 100 and rowCount 50 take
    // ids[100..149]. Otherwise the filter runs with LIMIT and OFFSET, and a rowCount of 0 or less
    // reads every match.
    if (const Ids ids = rowCount > 0 ? MatchingIds(filter, state) : nullptr) {
        const size_t from = static_cast<size_t>(std::max(offset, 0));
        first =
            List(" where ID = any ($1::int[])",
                 {IdArray(*ids, from, from + static_cast<size_t>(rowCount))}, "", nullptr, &failed);
    } else {
        std::vector<PgValue> values;
        const std::string where = DeviceWhere(filter, state, &values);
        std::string tail;
        if (rowCount > 0) {
            values.emplace_back(std::to_string(rowCount));
            tail += " limit $" + std::to_string(values.size());
            values.emplace_back(std::to_string(std::max(offset, 0)));
            tail += " offset $" + std::to_string(values.size());
        }
        first = List(where, std::move(values), tail, nullptr, &failed);
    }
    // Nothing is kept when not listening or when the query failed. The copies have next cleared,
    // so the cache holds no pointers into the caller's chain.
    if (now && !failed) {
        std::lock_guard guard(m_cacheLock);
        m_page.clear();
        for (const DeviceRecord* row = first; row != nullptr; row = row->next) {
            m_page.push_back(*row);
            m_page.back().next = nullptr;
        }
        m_pageOf.emplace(*now, key);
    }
    return first;
}

// A failed count is logged and reported as 0.
int PgStore::CountQueriedDevices(const std::u16string& filter, int32_t state) {
    // While the listener listens the matches are kept, and their count with them.
    if (const Ids ids = MatchingIds(filter, state)) {
        return static_cast<int>(ids->size());
    }
    std::vector<PgValue> values;
    const std::string where = DeviceWhere(filter, state, &values);
    const PgResult result = Exec("select count(*) from Devices" + where, values);
    if (!result.Ok()) {
        LogError("%s: %s", "PgStore", result.Error().c_str());
        return 0;
    }
    return static_cast<int>(result.Int(0, 0));
}

// Reads every column, unlike List's kListedColumns, into separate records with next cleared.
int PgStore::ReadAllDevices(std::vector<DeviceRecord>* devices, std::u16string* failure) {
    devices->clear();
    const PgResult result =
        Exec("select " + DeviceColumnList(kDeviceColumnCount) + " from Devices order by ID");
    if (!result.Ok()) {
        *failure = FromUtf8(result.Error());
        return -1;
    }
    for (int row = 0; row < result.Rows(); ++row) {
        DeviceRecord record{};
        ReadDevice(result, row, kDeviceColumnCount, &record);
        record.next = nullptr;
        devices->push_back(record);
    }
    return 0;
}

// Reads every match with no limit, through List.
DeviceRecord* PgStore::QueryDevices(const std::u16string& filter, int* count, int32_t state) {
    std::vector<PgValue> values;
    const std::string where = DeviceWhere(filter, state, &values);
    return List(where, std::move(values), "", count, nullptr);
}

std::u16string PgStore::LastWriteFailure() const {
    return lastWriteFailure;
}

StoreFault PgStore::LastWriteFault() const {
    return lastWriteFault;
}

// Every statement first sends the adds queued by an open batch, so the server has them before
// anything that reads or commits them. If that fails, the flush's failure is returned and sql is
// not run.
PgResult PgStore::Exec(std::string_view sql, const std::vector<PgValue>& values) {
    if (PgResult failed; !FlushAdds(&failed)) {
        return failed;
    }
    return m_db.Exec(sql, values);
}

bool PgStore::FlushAdds(PgResult* failed) {
    std::lock_guard guard(m_batchLock);
    if (m_addsInBatch.empty()) {
        return true;
    }
    std::vector<std::vector<PgValue>> rows;
    rows.swap(m_addsInBatch);
    // The pending MACs are cleared with the rows, because from here on MacExists finds them in the
    // table.
    m_pendingMacs.clear();
    // As many rows to a statement as its values allow.
    const Assignments shape = ShapeValues(kAddDevice, MakeDeviceRecord());
    const size_t columns = shape.names.size();
    // PostgreSQL's protocol allows at most 65,535 parameters per statement. With 20 columns that
    // is 3000 rows per statement, so 7000 queued rows take three statements of 3000, 3000 and
    // 1000.
    const size_t perStatement = 60000 / columns;
    std::string names;
    for (size_t i = 0; i < columns; ++i) {
        names += (i == 0 ? "" : ", ") + shape.names[i];
    }
    for (size_t first = 0; first < rows.size(); first += perStatement) {
        const size_t end = std::min(rows.size(), first + perStatement);
        std::string sql = "insert into Devices (" + names + ") values ";
        std::vector<PgValue> values;
        values.reserve((end - first) * columns);
        for (size_t row = first; row < end; ++row) {
            sql += row == first ? "(" : ", (";
            for (size_t i = 0; i < columns; ++i) {
                values.push_back(std::move(rows[row][i]));
                sql += (i == 0 ? "$" : ", $") + std::to_string(values.size());
            }
            sql += ")";
        }
        if (PgResult added = m_db.Exec(sql, values); !added.Ok()) {
            LogError("%s: add devices: %s", "PgStore", added.Error().c_str());
            *failed = added;
            return false;
        }
    }
    return true;
}

// begin is sent before the batch opens, so nothing is queued ahead of it. A closed connection or a
// failed begin gives -1 with no batch open, and leftovers of an earlier batch are cleared.
int PgStore::BeginBatch() {
    if (!m_db.IsOpen() || !Exec("begin").Ok()) {
        return -1;
    }
    std::lock_guard guard(m_batchLock);
    m_batchOpen = true;
    m_onlineInBatch.clear();
    m_addsInBatch.clear();
    m_pendingMacs.clear();
    return 0;
}

// The batch closes first, so calls from here on go straight to the server. Queued adds are sent,
// then all online answers in one update, then commit. The first failure rolls everything back and
// is returned in failure.
int PgStore::CommitBatch(std::u16string* failure) {
    std::vector<std::string> online;
    {
        std::lock_guard guard(m_batchLock);
        m_batchOpen = false;
        online.swap(m_onlineInBatch);
    }
    PgResult result;
    bool flushed = FlushAdds(&result);
    if (flushed && !online.empty()) {
        result =
            Exec("update Devices set State = 1 where upper(MAC) = any ($1::text[]) and State <> 1",
                 {TextArray(online)});
    }
    // Commit runs only when the flush and, if there was one, the online update worked; otherwise
    // result holds the step that failed.
    if (flushed && (online.empty() || result.Ok())) {
        result = Exec("commit");
        if (result.Ok()) {
            // The whole batch counts as one write.
            g_written.fetch_add(1);
        }
    }
    if (result.Ok()) {
        return 0;
    }
    LogError("%s: %s", "StoreBatch", result.Error().c_str());
    Exec("rollback");
    if (failure != nullptr) {
        *failure = FromUtf8(result.Error());
    }
    return -1;
}

// Returns the row's ID, or -1 with the reason. Times go through the shared ServerClock before they
// are stored.
int PgStore::AddCallLog(const CallLogRow& row, std::u16string* failure) {
    const std::vector<PgValue> values = {
        ToUtf8(m_clock->ToServerTime(row.startUtc)),
        ToUtf8(row.deviceMac),
        ToUtf8(row.deviceIp),
        ToUtf8(row.deviceName),
        ToUtf8(CallDirectionText(row.direction)),
        ToUtf8(CallResultText(row.result)),
        ToUtf8(row.reason),
        std::to_string(row.ringSeconds),
        std::to_string(row.talkSeconds),
        ToUtf8(row.picture),
        ToUtf8(row.answerPicture),
        std::to_string(row.pictureBytes),
        std::to_string(row.attempts),
        row.callId.empty() ? PgValue() : PgValue(ToUtf8(row.callId)),
        m_desk,
        ToUtf8(row.passedTo),
        ToUtf8(row.passedBy),
        ToUtf8(row.passedFrom),
    };
    // One row per call, whichever desk or retry writes it first; but a desk that answered the
    // call replaces the row of one where it was answered elsewhere.
    PgResult result = Exec(
        "insert into CallLog (StartUtc, DeviceMAC, DeviceIP, DeviceName, Direction, Result, "
        "Reason, RingSeconds, TalkSeconds, Picture, AnswerPicture, PictureBytes, Attempts, "
        "CallId, Desk, PassedTo, PassedBy, PassedFrom) values ($1, $2, $3, $4, $5, $6, $7, $8, "
        "$9, $10, $11, $12, $13, $14, $15, $16, $17, $18) "
        "on conflict (CallId) do update set StartUtc = excluded.StartUtc, DeviceMAC = "
        "excluded.DeviceMAC, DeviceIP = excluded.DeviceIP, DeviceName = excluded.DeviceName, "
        "Result = excluded.Result, Reason = excluded.Reason, RingSeconds = excluded.RingSeconds, "
        "TalkSeconds = excluded.TalkSeconds, Picture = excluded.Picture, AnswerPicture = "
        "excluded.AnswerPicture, PictureBytes = excluded.PictureBytes, Desk = excluded.Desk, "
        "PassedTo = excluded.PassedTo, PassedBy = excluded.PassedBy, "
        "PassedFrom = excluded.PassedFrom "
        "where CallLog.Result = 'elsewhere' and excluded.Result <> 'elsewhere' returning ID",
        values);
    // made is true only when a row was inserted or an 'elsewhere' row replaced. A duplicate that
    // changes nothing returns no row, and its existing ID is read by CallId. An empty CallId is
    // stored as NULL, which never conflicts.
    const bool made = result.Ok() && result.Rows() > 0;
    if (result.Ok() && result.Rows() == 0) {
        result = Exec("select ID from CallLog where CallId = $1", {ToUtf8(row.callId)});
    }
    if (!result.Ok() || result.Rows() == 0) {
        const std::string why = result.Ok() ? "no row" : result.Error();
        if (failure != nullptr) {
            *failure = FromUtf8(why);
        } else {
            LogError("%s: %s", "AddCallLog", why.c_str());
        }
        return -1;
    }
    g_written.fetch_add(1);
    const int64_t id = result.Int(0, 0);
    // Pictures are sent only for a row this call wrote; a duplicate leaves the pictures already
    // sent with the first row.
    if (made) {
        KeepCallPictures(id, row);
    }
    return static_cast<int>(id);
}

// Kind 0 is the caller's picture and kind 1 the answer picture. A picture read as empty is
// skipped, and on conflict do nothing keeps the first copy sent for a call.
void PgStore::KeepCallPictures(int64_t id, const CallLogRow& row) {
    // The row stands without them: a picture that cannot be read or sent is only logged.
    for (const auto& [kind, relative] : {std::pair{0, &row.picture}, {1, &row.answerPicture}}) {
        const std::string bytes = ReadKeptPicture(*relative);
        if (bytes.empty()) {
            continue;
        }
        const PgResult kept = Exec(
            "insert into CallPicture (CallLogID, Kind, Bytes) values ($1, $2, $3::bytea) "
            "on conflict do nothing",
            {std::to_string(id), std::to_string(kind), ByteaText(bytes)});
        if (!kept.Ok()) {
            LogError("%s: the picture %s is not on the server: %s", "PgStore",
                     ToUtf8(*relative).c_str(), kept.Error().c_str());
        }
    }
}

// An empty result means no picture: the row names none, the server has no copy, or the read
// failed.
std::string PgStore::ReadCallPicture(const CallLogRow& row, bool answer) {
    const std::u16string& relative = answer ? row.answerPicture : row.picture;
    if (relative.empty()) {
        return {};
    }
    // Taken at this desk: read where it was kept. Else the server's copy.
    if (std::string bytes = ReadKeptPicture(relative); !bytes.empty()) {
        return bytes;
    }
    const PgResult read = Exec("select Bytes from CallPicture where CallLogID = $1 and Kind = $2",
                               {std::to_string(row.id), answer ? "1" : "0"});
    if (!read.Ok()) {
        LogError("%s: %s", "PgStore", read.Error().c_str());
    }
    return read.Rows() > 0 ? read.Bytes(0, 0) : std::string();
}

// An empty key becomes NULL through nullif and never conflicts, so such a row is always new. A
// repeated key writes nothing, and the first row's ID is read back.
int PgStore::AddDoorLog(const DoorLogRow& row, std::u16string* failure) {
    PgResult result = Exec(
        "insert into DoorLog (TimeUtc, DeviceMAC, DeviceIP, DeviceName, Relay, RelayName, Place, "
        "Result, HttpStatus, Failure, Desk, RowKey) values ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
        "$10, $11, nullif($12, '')) on conflict (RowKey) do nothing returning ID",
        {ToUtf8(m_clock->ToServerTime(row.timeUtc)), ToUtf8(row.deviceMac), ToUtf8(row.deviceIp),
         ToUtf8(row.deviceName), std::to_string(row.relay), ToUtf8(row.relayName),
         ToUtf8(row.place), row.opened ? "opened" : "failed", std::to_string(row.httpStatus),
         ToUtf8(row.failure), m_desk, ToUtf8(row.key)});
    if (result.Ok() && result.Rows() == 0) {
        result = Exec("select ID from DoorLog where RowKey = $1", {ToUtf8(row.key)});
    }
    if (!result.Ok() || result.Rows() == 0) {
        const std::string why = result.Ok() ? "no row" : result.Error();
        if (failure != nullptr) {
            *failure = FromUtf8(why);
        } else {
            LogError("%s: %s", "AddDoorLog", why.c_str());
        }
        return -1;
    }
    g_written.fetch_add(1);
    return static_cast<int>(result.Int(0, 0));
}

// Finds rows by time, device IP, direction, result and reason rather than by ID. Every matching
// row takes the new count, and 0 is returned even when none matched.
int PgStore::RecountCallLog(const CallLogRow& row, std::u16string* failure) {
    const PgResult result = Exec(
        "update CallLog set Attempts = $1 where StartUtc = $2 and DeviceIP = $3 and Direction = $4 "
        "and Result = $5 and Reason = $6",
        {std::to_string(row.attempts), ToUtf8(m_clock->ToServerTime(row.startUtc)),
         ToUtf8(row.deviceIp), ToUtf8(CallDirectionText(row.direction)),
         ToUtf8(CallResultText(row.result)), ToUtf8(row.reason)});
    if (!result.Ok()) {
        if (failure != nullptr) {
            *failure = FromUtf8(result.Error());
        }
        return -1;
    }
    return 0;
}

// The desk's name is $1, so filter parameters start at $2 and limit and offset take the last two
// numbers. seen is worked out per row as ID at or below the desk's seen mark, and attempts below 1
// read as 1.
std::vector<CallLogRow> PgStore::QueryCallLog(const HistoryFilter& filter, int offset, int limit) {
    std::vector<PgValue> values = {m_desk};
    const std::string where = HistoryWhere(filter, "StartUtc", true, &values);
    values.emplace_back(std::to_string(limit));
    values.emplace_back(std::to_string(offset));
    const PgResult result = Exec(
        "select ID, StartUtc, DeviceMAC, DeviceIP, DeviceName, Direction, Result, Reason, "
        "RingSeconds, TalkSeconds, Picture, AnswerPicture, PictureBytes, "
        "ID <= coalesce((select SeenUpTo from DeskSeen where Desk = $1), 0), Attempts, CallId, "
        "Desk, PassedTo, PassedBy, PassedFrom "
        "from CallLog" +
            where + " order by StartUtc desc, ID desc limit $" + std::to_string(values.size() - 1) +
            " offset $" + std::to_string(values.size()),
        values);
    if (!result.Ok()) {
        LogError("%s: %s", "QueryCallLog", result.Error().c_str());
    }
    std::vector<CallLogRow> rows;
    for (int r = 0; r < result.Rows(); ++r) {
        CallLogRow row;
        row.id = static_cast<int>(result.Int(r, 0));
        row.startUtc = FromUtf8(result.Text(r, 1));
        row.deviceMac = FromUtf8(result.Text(r, 2));
        row.deviceIp = FromUtf8(result.Text(r, 3));
        row.deviceName = FromUtf8(result.Text(r, 4));
        row.direction = result.Text(r, 5) == "out" ? CallDirection::kOut : CallDirection::kIn;
        row.result = CallResultOf(FromUtf8(result.Text(r, 6)));
        row.reason = FromUtf8(result.Text(r, 7));
        row.ringSeconds = static_cast<int>(result.Int(r, 8));
        row.talkSeconds = static_cast<int>(result.Int(r, 9));
        row.picture = FromUtf8(result.Text(r, 10));
        row.answerPicture = FromUtf8(result.Text(r, 11));
        row.pictureBytes = static_cast<int>(result.Int(r, 12));
        row.seen = result.Text(r, 13) == "t";
        row.attempts = std::max(1, static_cast<int>(result.Int(r, 14)));
        row.callId = FromUtf8(result.Text(r, 15));
        row.desk = FromUtf8(result.Text(r, 16));
        row.passedTo = FromUtf8(result.Text(r, 17));
        row.passedBy = FromUtf8(result.Text(r, 18));
        row.passedFrom = FromUtf8(result.Text(r, 19));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Numbering starts at $1 because no desk parameter comes first. Rows come newest first, with ties
// broken by ID.
std::vector<DoorLogRow> PgStore::QueryDoorLog(const HistoryFilter& filter, int offset, int limit) {
    std::vector<PgValue> values;
    const std::string where = HistoryWhere(filter, "TimeUtc", false, &values);
    values.emplace_back(std::to_string(limit));
    values.emplace_back(std::to_string(offset));
    const PgResult result = Exec(
        "select ID, TimeUtc, DeviceMAC, DeviceIP, DeviceName, Relay, RelayName, Place, Result, "
        "HttpStatus, Failure, Desk from DoorLog" +
            where + " order by TimeUtc desc, ID desc limit $" + std::to_string(values.size() - 1) +
            " offset $" + std::to_string(values.size()),
        values);
    if (!result.Ok()) {
        LogError("%s: %s", "QueryDoorLog", result.Error().c_str());
    }
    std::vector<DoorLogRow> rows;
    for (int r = 0; r < result.Rows(); ++r) {
        DoorLogRow row;
        row.id = static_cast<int>(result.Int(r, 0));
        row.timeUtc = FromUtf8(result.Text(r, 1));
        row.deviceMac = FromUtf8(result.Text(r, 2));
        row.deviceIp = FromUtf8(result.Text(r, 3));
        row.deviceName = FromUtf8(result.Text(r, 4));
        row.relay = static_cast<int>(result.Int(r, 5));
        row.relayName = FromUtf8(result.Text(r, 6));
        row.place = FromUtf8(result.Text(r, 7));
        row.opened = result.Text(r, 8) == "opened";
        row.httpStatus = static_cast<int>(result.Int(r, 9));
        row.failure = FromUtf8(result.Text(r, 10));
        row.desk = FromUtf8(result.Text(r, 11));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Gives -1 when the count fails, unlike CountQueriedDevices, which gives 0.
int PgStore::CountCallLog(const HistoryFilter& filter) {
    std::vector<PgValue> values;
    const std::string where = HistoryWhere(filter, "StartUtc", true, &values);
    const PgResult result = Exec("select count(*) from CallLog" + where, values);
    return result.Ok() ? static_cast<int>(result.Int(0, 0)) : -1;
}

int PgStore::CountDoorLog(const HistoryFilter& filter) {
    std::vector<PgValue> values;
    const std::string where = HistoryWhere(filter, "TimeUtc", false, &values);
    const PgResult result = Exec("select count(*) from DoorLog" + where, values);
    return result.Ok() ? static_cast<int>(result.Int(0, 0)) : -1;
}

// Gives one entry per MAC across both logs, with the name and IP of its latest row. The list is
// then sorted by name; the sort is stable, so equal names keep MAC order.
std::vector<HistoryDevice> PgStore::ListHistoryDevices() {
    const PgResult result = Exec(
        "select distinct on (DeviceMAC) DeviceMAC, DeviceName, DeviceIP from ("
        "select DeviceMAC, DeviceName, DeviceIP, StartUtc as At from CallLog where DeviceMAC <> '' "
        "union all select DeviceMAC, DeviceName, DeviceIP, TimeUtc from DoorLog "
        "where DeviceMAC <> '') named order by DeviceMAC, At desc");
    std::vector<HistoryDevice> devices;
    for (int r = 0; r < result.Rows(); ++r) {
        devices.push_back({FromUtf8(result.Text(r, 0)), FromUtf8(result.Text(r, 1)),
                           FromUtf8(result.Text(r, 2))});
    }
    std::stable_sort(
        devices.begin(), devices.end(),
        [](const HistoryDevice& a, const HistoryDevice& b) { return a.name < b.name; });
    return devices;
}

// Counts missed calls above the desk's seen mark, where no mark counts as 0. The count is kept
// with the history generations it was read at and served until they move; a failed read gives -1
// and keeps nothing.
int PgStore::CountUnseenMissedCalls() {
    const auto now = HistoryNow();
    {
        std::lock_guard guard(m_cacheLock);
        if (now && m_unseenOf == now) {
            return m_unseen;
        }
    }
    const PgResult result = Exec(
        "select count(*) from CallLog where Result = 'missed' and "
        "ID > coalesce((select SeenUpTo from DeskSeen where Desk = $1), 0)",
        {m_desk});
    if (!result.Ok()) {
        return -1;
    }
    const int count = static_cast<int>(result.Int(0, 0));
    if (now) {
        std::lock_guard guard(m_cacheLock);
        m_unseenOf = now;
        m_unseen = count;
    }
    return count;
}

// Sets the mark to the newest call ID; greatest keeps an existing mark from moving back.
int PgStore::MarkCallsSeen() {
    return Write("calls seen",
                 Exec("insert into DeskSeen values ($1, (select coalesce(max(ID), 0) from "
                      "CallLog)) on conflict (Desk) do update set SeenUpTo = "
                      "greatest(DeskSeen.SeenUpTo, excluded.SeenUpTo)",
                      {m_desk}));
}

// Runs in a transaction because the server function's advisory lock lasts until the transaction
// ends; a desk that finds another desk pruning gets no rows and 0. maxBytes is sent in whole MiB:
// 524,288,000 >> 20 is 500. The first argument is not used.
int PgStore::PruneHistory(int64_t, int maxAgeDays, int64_t maxBytes,
                          const std::function<void(const std::u16string&)>& removePicture) {
    // The site's history is the site's: the server's function keeps to the site's settings and
    // clock, whichever desk's turn it is (desks may not delete history themselves); the desk's
    // own values only seed the settings where there are none.
    if (!Exec("begin").Ok()) {
        return -1;
    }
    const PgResult result =
        Exec("select RemovedPicture, RemovedAnswer from TovanPruneHistory($1, $2)",
             {std::to_string(maxAgeDays), std::to_string(maxBytes >> 20)});
    const PgResult done = result.Ok() ? Exec("commit") : result;
    if (!done.Ok()) {
        LogError("%s: %s", "PruneHistory", done.Error().c_str());
        Exec("rollback");
        return -1;
    }
    // removed counts every deleted row, door rows included; those return empty picture names and
    // trigger no removal.
    const int removed = result.Rows();
    for (int r = 0; r < removed && removePicture; ++r) {
        // This desk's own copies of the removed calls' pictures go with them.
        for (int c = 0; c < 2; ++c) {
            if (!result.Text(r, c).empty()) {
                removePicture(FromUtf8(result.Text(r, c)));
            }
        }
    }
    if (removed > 0) {
        g_written.fetch_add(1);
    }
    // The site's settings are read back only for the log line, since they may differ from this
    // desk's values.
    const PgResult kept = Exec(
        "select (select Value from SiteSetting where Name = 'MaxAgeDays'), "
        "(select Value from SiteSetting where Name = 'MaxMegabytes')");
    LogInfo("%s: %d old rows removed (the site keeps %s days, %s MiB).", "PruneHistory", removed,
            kept.Text(0, 0).c_str(), kept.Text(0, 1).c_str());
    return removed;
}

// The MAC is upper-cased by the server both when stored and when looked up, so either case finds
// it; an unknown MAC gives an empty address.
std::u16string PgStore::SeenAddress(const std::u16string& mac) {
    const PgResult result =
        Exec("select IP from DeviceSeenAddress where MAC = upper($1)", {ToUtf8(mac)});
    return result.Rows() > 0 ? FromUtf8(result.Text(0, 0)) : std::u16string();
}

int PgStore::SetSeenAddress(const std::u16string& mac, const std::u16string& ip) {
    return Write("seen address",
                 Exec("insert into DeviceSeenAddress values (upper($1), $2) on conflict "
                      "(MAC) do update set IP = excluded.IP",
                      {ToUtf8(mac), ToUtf8(ip)}));
}

// SeenAt takes the server's now(), so ReadDesksOnDuty compares times from one clock.
int PgStore::WriteDeskDuty(bool onDuty) {
    return Write("desk's duty",
                 Exec("insert into DeskDuty (Desk, OnDuty, SeenAt) values ($1, $2, now()) on "
                      "conflict (Desk) do update set OnDuty = excluded.OnDuty, SeenAt = now()",
                      {m_desk, onDuty ? "true" : "false"}));
}

// Lists the other desks on duty whose last word is less than kDutyFreshSeconds old, sorted by
// name; a desk that stops reporting drops out once its SeenAt ages past that.
int PgStore::ReadDesksOnDuty(std::vector<std::u16string>* desks) {
    desks->clear();
    const PgResult result = Exec(
        "select Desk from DeskDuty where OnDuty and Desk <> $1 and SeenAt > now() - "
        "make_interval(secs => $2) order by Desk",
        {m_desk, std::to_string(kDutyFreshSeconds)});
    if (!result.Ok()) {
        LogError("%s: %s", "ReadDesksOnDuty", result.Error().c_str());
        return -1;
    }
    for (int row = 0; row < result.Rows(); ++row) {
        // A name is called and shown: only a plain one.
        if (IsPlainDeskName(result.Text(row, 0))) {
            desks->push_back(FromUtf8(result.Text(row, 0)));
        } else {
            // A refused name is logged with its control characters escaped and cut to 80 bytes.
            LogWarn("%s: a desk named \"%s\" is not offered: not a plain desk name.",
                    "ReadDesksOnDuty", EscapeControls(result.Text(row, 0).substr(0, 80)).c_str());
        }
    }
    return 0;
}

// The cleanup's result is not checked; only the insert decides the return. Row-level security
// refuses a note to a desk that never wrote DeskDuty, or one whose FromDesk is not this login.
int PgStore::AddHandOver(const HandOverNote& note) {
    // Old notes are of no more use: a call passed on is looked for within its first minute.
    Exec("delete from HandOver where MadeAt < now() - interval '1 hour'");
    return Write(
        "call passed on",
        Exec("insert into HandOver (FromDesk, ToDesk, DeviceIP, FromCallId) values ($1, "
             "$2, $3, $4)",
             {m_desk, ToUtf8(note.toDesk), ToUtf8(note.deviceIp), ToUtf8(note.fromCallId)}));
}

// Takes the newest note for this desk and device IP made within the last minute and deletes it in
// the same statement, so two lookups cannot both take it. Returns 1 with note filled, 0 when there
// is none, and -1 on failure.
int PgStore::FindHandOver(const std::u16string& deviceIp, HandOverNote* note) {
    // Taken once: a later call from the same device was not passed on.
    const PgResult result = Exec(
        "delete from HandOver where ID = (select ID from HandOver where ToDesk = $1 and "
        "DeviceIP = $2 and MadeAt > now() - interval '1 minute' order by ID desc limit 1) "
        "returning FromDesk, FromCallId",
        {m_desk, ToUtf8(deviceIp)});
    if (!result.Ok()) {
        LogError("%s: %s", "FindHandOver", result.Error().c_str());
        return -1;
    }
    if (result.Rows() == 0) {
        return 0;
    }
    // Shown in the call window as who passed the call on: a desk's name and nothing else.
    if (!IsPlainDeskName(result.Text(0, 0))) {
        LogWarn("%s: a call passed on by \"%s\" is taken as not passed on: not a plain desk name.",
                "FindHandOver", EscapeControls(result.Text(0, 0).substr(0, 80)).c_str());
        return 0;
    }
    note->fromDesk = FromUtf8(result.Text(0, 0));
    note->toDesk = FromUtf8(m_desk);
    note->deviceIp = deviceIp;
    note->fromCallId = FromUtf8(result.Text(0, 1));
    return 1;
}

}  // namespace tovan
