#include "store_choice.h"

#include <unistd.h>

#include <atomic>

#include "ini_file.h"
#include "pg_store.h"
#include "sqlite_store.h"
#include "text.h"

namespace tovan {

namespace {

std::atomic<PgStore*> g_shared{nullptr};
PgListener* g_listener = nullptr;  // made with g_shared, before it
std::string g_url;                 // written once, before g_shared
std::string g_desk;                // likewise
// How long a window may wait for the server: it then keeps what it shows and asks again later.
constexpr int kWindowStatementLimitMs = 1000;

}  // namespace

int UseSharedStore(const std::string& url, const std::string& desk, std::u16string* why) {
    std::string reason;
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
    auto* shared = new PgStore(desk);
    shared->UseListener(g_listener);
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

std::string RedactedStoreUrl(const std::string& url) {
    return RedactedConnectionUrl(url);
}

std::string DeskName(const std::string& settingsPath) {
    if (const auto desk = ReadIniValue(settingsPath, "SIP", "Desk"); desk && !desk->empty()) {
        return *desk;
    }
    char host[256] = {};
    return gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string("desk");
}

Store& ProgramStore() {
    PgStore* shared = g_shared.load();
    return shared != nullptr ? static_cast<Store&>(*shared) : ProgramSqliteStore();
}

Store& WindowStore() {
    PgStore* shared = g_shared.load();
    if (shared == nullptr) {
        return WindowSqliteStore();
    }
    // A connection of the windows' own, opened once the program's is: a window never waits
    // behind the controller's writes.
    static PgStore* const window = [] {
        auto* store = new PgStore(g_desk);
        store->UseListener(g_listener);
        store->LimitStatements(kWindowStatementLimitMs);
        return store;
    }();
    if (!window->IsOpen() && shared->IsOpen()) {
        StoreOpenFailure failure;
        window->Open(FromUtf8(g_url), 0, &failure);
    }
    return *window;
}

}  // namespace tovan
