/*
 * Chooses, once at start, the store every thread works on and the store the windows read from.
 * UseSharedStore fills the plain globals, then publishes the program store and g_shared through
 * atomics. ProgramStore and WindowStore fall back to the SQLite stores while g_shared is null.
 * With a desk copy, both go through a SharedStore given the copy and g_reach. It also words the
 * start's and the administrator's messages about the shared layout.
 */
#include "store_choice.h"

#include <unistd.h>

#include <atomic>

#include "desk_role.h"
#include "ini_file.h"
#include "log.h"
#include "pg_store.h"
#include "shared_store.h"
#include "sqlite_store.h"
#include "text.h"

namespace tovan {

namespace {

std::atomic<PgStore*> g_shared{nullptr};
// What the program works on: g_shared, or the store that falls back to the desk's copy of it.
std::atomic<Store*> g_program{nullptr};
PgListener* g_listener = nullptr;  // made with g_shared, before it
std::string g_url;                 // written once, before g_shared
std::string g_desk;                // likewise
SharedCopy* g_copy = nullptr;      // likewise; null when the desk keeps none
std::u16string g_noCopy;           // likewise: why the desk keeps none
ServerReach g_reach;
// The server's clock, as every opening of the shared store learns it.
const auto g_clock = std::make_shared<ServerClock>();
// How long a window may wait for the server: it then keeps what it shows and asks again later.
constexpr int kWindowStatementLimitMs = 1000;

}  // namespace

int UseSharedStore(const std::string& url, const std::string& desk, const std::u16string& copyPath,
                   std::u16string* why) {
    std::string reason;
    // A rejected URL returns before any global is set, so the desk stays on its SQLite store.
    if (CheckConnectionUrl(url, &reason) != 0) {
        if (why != nullptr) {
            *why = FromUtf8(reason);
        }
        return -1;
    }
    g_url = url;
    g_desk = desk;
    // Kept for the life of the process, as the SQLite store is.
    g_listener = new PgListener(url);
    auto server = std::make_unique<PgStore>(desk, g_clock);
    server->UseListener(g_listener);
    PgStore* shared = server.get();
    Store* program = shared;
    if (!copyPath.empty()) {
        auto* copy = new SharedCopy();
        // On success the SharedStore takes server by move, leaving it empty. On failure server
        // still owns the PgStore, and program stays the PgStore itself.
        if (std::u16string fault; copy->Open(copyPath, &fault) == 0) {
            g_copy = copy;
            program =
                new SharedStore(std::move(server), copy->Rows(), g_reach, copy, g_listener, url);
        } else {
            LogError(
                "%s: the desk's copy %s cannot be kept (%s); without the server the desk "
                "cannot work.",
                "UseSharedStore", ToUtf8(copyPath).c_str(), ToUtf8(fault).c_str());
            // g_copy stays null, so WindowStore later reads the server alone.
            g_noCopy = u"no copy of the shared device list can be kept at this desk (" + fault +
                       u"): it stops when the server is away";
            delete copy;
        }
    }
    if (program == shared) {
        (void)server.release();  // kept for the life of the process, as the SQLite store is
    }
    // g_program is stored before g_shared, so a thread that finds g_shared set also finds the
    // program store and the plain globals already written.
    g_program = program;
    g_shared = shared;
    g_listener->Start();
    return 0;
}

void StopStoreListener() {
    if (g_listener != nullptr) {
        g_listener->Stop();
    }
}

Store& LocalStore() {
    return ProgramSqliteStore();
}

bool SharedStoreInUse() {
    return g_shared.load() != nullptr;
}

std::u16string SharedStoreNotice() {
    // AwaySince is 0 while the server is not counted away. The away notice comes first, then the
    // missing copy's notice, then the clock's notice, and nothing without a shared store.
    const int64_t since = g_reach.AwaySince();
    if (since == 0) {
        if (g_shared.load() == nullptr) {
            return {};
        }
        return !g_noCopy.empty() ? g_noCopy : g_clock->Notice();
    }
    return u"shared device list unreachable since " + ClockText(since) + u"; working from the copy";
}

std::string RedactedStoreUrl(const std::string& url) {
    return RedactedConnectionUrl(url);
}

std::string DeskName(const std::string& settingsPath) {
    // A present but empty Desk falls through to the host name.
    if (const auto desk = ReadIniValue(settingsPath, "SIP", "Desk"); desk && !desk->empty()) {
        return *desk;
    }
    // The zeroed buffer and a length one short keep the last byte zero, so a truncated name still
    // ends. A failing call gives "desk".
    char host[256] = {};
    return gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string("desk");
}

std::u16string JoinSharedSite(SchemaCheck layout, int found) {
    PgStore* shared = g_shared.load();
    // A newer layout gets no words here. kBehind is the only case worded in this function; every
    // other goes to JoinSite.
    if (shared == nullptr || layout == SchemaCheck::kNewer) {
        return {};
    }
    if (layout != SchemaCheck::kBehind) {
        return shared->JoinSite();
    }
    const std::u16string server = FromUtf8(RedactedConnectionUrl(g_url));
    // found 0 reads as no tables. With found 3 and a layout of 5, the text says it has layout 3
    // and this console needs 5.
    const std::u16string text =
        (found == 0 ? u"The shared device list on " + server + u" has no tables yet"
                    : u"The shared device list on " + server + u" has layout " +
                          FromUtf8(std::to_string(found)) + u"; this console needs " +
                          FromUtf8(std::to_string(shared->LayoutVersion()))) +
        u", and only the site's owner role may make or upgrade its tables, not this desk's "
        u"login. The site's administrator does it: tovan --upgrade-shared-store, run with the "
        u"owner's Url, or one console started with it. Until then this desk may not keep all "
        u"of its work.";
    LogError("%s: %s", "JoinSharedSite", ToUtf8(text).c_str());
    return text;
}

int UpgradeSharedLayout(const std::string& url, std::string* said) {
    const std::string shown = RedactedConnectionUrl(url);
    // A PgStore of its own with an empty desk name, using none of the globals, apart from the
    // program's stores.
    PgStore store("");
    StoreOpenFailure failure;
    if (store.Open(FromUtf8(url), kStoreStartWaitMs, &failure) != 0) {
        *said =
            "the shared device list on " + shown + " cannot be opened: " + ToUtf8(failure.message);
        return -1;
    }
    int found = 0;
    // kCurrent and kUpgraded go on to the grant; the other three end here with *said.
    switch (store.UpgradeLayout(&found)) {
        case SchemaCheck::kNewer:
            *said = "the shared device list on " + shown + " has layout " + std::to_string(found) +
                    ", written by a newer console; this one knows " +
                    std::to_string(store.LayoutVersion()) + ".";
            return -1;
        case SchemaCheck::kBehind:
            *said = "the shared device list on " + shown +
                    " may be upgraded only by the role that owns its tables: run this with the "
                    "owner's Url (" +
                    ToUtf8(store.LastWriteFailure()) + ").";
            return -1;
        case SchemaCheck::kFailed:
            *said = "the shared device list on " + shown +
                    " cannot be upgraded: " + ToUtf8(store.LastWriteFailure());
            return -1;
        case SchemaCheck::kCurrent:
        case SchemaCheck::kUpgraded:
            break;
    }
    std::vector<std::string> desks;
    std::string why;
    // Below 0 is failure, and 1 means the server has no desk group. Any other value comes with the
    // group's desks in desks.
    const int granted = store.GrantDesks(&desks, &why);
    if (granted < 0) {
        *said = "the desks' rights on " + shown + " cannot be granted: " + why;
        return -1;
    }
    *said = "The shared device list on " + shown + " is at layout " +
            std::to_string(store.LayoutVersion()) +
            (found < store.LayoutVersion() ? " (it was " + std::to_string(found) + ")" : "") +
            ".\n";
    if (granted == 1) {
        *said += std::string("The server has no group ") + kDeskGroup +
                 ": every desk logs in as the owner. For a role per desk, make the group and run "
                 "this again.";
    } else {
        std::string names;
        for (const std::string& desk : desks) {
            names += (names.empty() ? "" : ", ") + EscapeControls(desk);
        }
        *said += std::string("Desks of the group ") + kDeskGroup + ": " +
                 (names.empty() ? "none yet" : names) + ".";
    }
    return 0;
}

Store& ProgramStore() {
    Store* program = g_program.load();
    // Before UseSharedStore, or without it, this is the desk's SQLite store.
    return program != nullptr ? *program : ProgramSqliteStore();
}

Store& WindowStore() {
    PgStore* shared = g_shared.load();
    if (shared == nullptr) {
        return WindowSqliteStore();
    }
    // A connection of the windows' own, opened once the program's is: a window never waits
    // behind the controller's writes.
    static PgStore* window = nullptr;
    // Built once, on the first call that finds g_shared set; function-local static initialization
    // runs it on one thread only.
    static Store* const store = [] {
        auto server = std::make_unique<PgStore>(g_desk, g_clock);
        server->UseListener(g_listener);
        server->LimitStatements(kWindowStatementLimitMs);
        window = server.get();
        if (g_copy == nullptr) {
            return static_cast<Store*>(server.release());
        }
        // Reads of the copy on a connection of the windows' own.
        std::unique_ptr<Store> copy = g_copy->Rows().OpenAnother(0);
        Store& rows = copy != nullptr ? *copy.release() : g_copy->Rows();
        return static_cast<Store*>(
            new SharedStore(std::move(server), rows, g_reach, nullptr, nullptr, g_url));
    }();
    // The window's connection opens only after the program's did, without waiting. A failure is
    // ignored and tried again on the next call.
    if (!window->IsOpen() && shared->IsOpen()) {
        StoreOpenFailure failure;
        window->Open(FromUtf8(g_url), 0, &failure);
    }
    return *store;
}

}  // namespace tovan
