// The shared store on a real PostgreSQL server (a throwaway one, as the tests run it): the device
// list's page and keyword search at 100,000 devices, and how soon a rename at one desk shows in
// another desk's list (two processes, as two desks are; the change is learnt by notification).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "pg_listener.h"
#include "pg_server.h"
#include "pg_store.h"
#include "text.h"

using namespace tovan;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> ms, double target) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    if (target <= 0) {
        std::printf("  %-44s median %7.2f ms  95th %7.2f ms\n", what, median, p95);
        return;
    }
    std::printf("  %-44s median %7.2f ms  95th %7.2f ms  (target: %.0f ms: %s)\n", what, median,
                p95, target, p95 <= target ? "met" : "missed");
}

std::unique_ptr<PgStore> Desk(const test::PgServer& server, const char* name) {
    auto store = std::make_unique<PgStore>(name);
    StoreOpenFailure failure;
    if (store->Open(FromUtf8(server.Url()), 3000, &failure) != 0) {
        std::fprintf(stderr, "pg_store_bench: %s\n", ToUtf8(failure.message).c_str());
        std::exit(1);
    }
    return store;
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    test::PgServer server;
    if (!server.Ok()) {
        std::fprintf(stderr, "pg_store_bench: no server:\n%s", server.Log().c_str());
        return 1;
    }
    setenv("PGPASSFILE", server.PasswordFile().c_str(), 1);
    if (Desk(server, "setup")->UpgradeLayout(nullptr) != SchemaCheck::kUpgraded) {
        return 1;
    }
    server.Query(
        "insert into Devices (Type, State, Model, IP, MAC, LocalName, Firmware) select 0, "
        "(i % 3 = 0)::int, 'DM30', '10.' || (i / 65536) || '.' || (i / 256 % 256) || '.' "
        "|| (i % 256), upper(lpad(to_hex(i), 12, '0')), 'floor ' || (i % 10) || "
        "' flat ' || i, 'V1.' || (i % 7) from generate_series(1, " +
        std::to_string(devices) + ") i; analyze Devices;");
    std::printf("shared store (PostgreSQL 15, loopback) with %d devices\n", devices);

    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        // Desk A, in a process of its own: renames the first device on each request, and says
        // when its commit returned.
        auto a = Desk(server, "desk-a");
        DeviceRecord device = MakeDeviceRecord();
        a->GetDeviceById(1, &device);
        int n = 0;
        char go;
        while (read(toChild[0], &go, 1) == 1) {
            CopyText(device.LocalName, FromUtf8("renamed " + std::to_string(++n)).c_str());
            a->UpdateDevice(&device);
            const int64_t at = Now();
            if (write(fromChild[1], &at, sizeof at) != sizeof at) {
                break;
            }
        }
        _exit(0);
    }

    close(toChild[0]);
    close(fromChild[1]);
    auto b = Desk(server, "desk-b");
    PgListener listener(server.Url());
    b->UseListener(&listener);
    listener.Start();
    while (!listener.Listening()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Read whole, as a desk does at first and after a reconnect (a store without the listener).
    auto reader = Desk(server, "reader");
    std::mt19937 random(7);
    std::vector<double> cold;
    for (int i = 0; i < 20; ++i) {
        const int offset = static_cast<int>(random() % static_cast<unsigned>(devices - 18));
        const Clock::time_point start = Clock::now();
        Store::FreeDeviceList(reader->QueryDevicePage(u"floor 3", -1, offset / 10, 18));
        reader->CountQueriedDevices(u"floor 3", -1);
        cold.push_back(Ms(Clock::now() - start));
    }
    Report("keyword \"floor 3\" read whole, once a start", cold, 0);
    // Each desk keeps the matches it showed: the first reading fills them.
    Store::FreeDeviceList(b->QueryDevicePage(u"", -1, 0, 18));
    Store::FreeDeviceList(b->QueryDevicePage(u"floor 3", -1, 0, 18));

    // A rename at desk A, seen in desk B's list; then desk B's page elsewhere and a keyword
    // page, each with its count, right after that change, and once more with nothing changed.
    std::vector<double> shown;
    std::vector<double> page;
    std::vector<double> keyword;
    std::vector<double> unchanged;
    for (int n = 1; n <= 50; ++n) {
        const char go = 1;
        int64_t committed = 0;
        if (write(toChild[1], &go, 1) != 1 ||
            read(fromChild[0], &committed, sizeof committed) != sizeof committed) {
            return 1;
        }
        const std::u16string wanted = FromUtf8("renamed " + std::to_string(n));
        for (;;) {
            DeviceRecord* first = b->QueryDevicePage(u"", -1, 0, 18);
            const bool seen = first != nullptr && wanted == first->LocalName;
            Store::FreeDeviceList(first);
            if (seen) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        shown.push_back(static_cast<double>(Now() - committed) / 1e6);
        const int offset = static_cast<int>(random() % static_cast<unsigned>(devices - 18));
        Clock::time_point start = Clock::now();
        Store::FreeDeviceList(b->QueryDevicePage(u"", -1, offset, 18));
        b->CountQueriedDevices(u"", -1);
        page.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        Store::FreeDeviceList(b->QueryDevicePage(u"floor 3", -1, offset / 10, 18));
        b->CountQueriedDevices(u"floor 3", -1);
        keyword.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        Store::FreeDeviceList(b->QueryDevicePage(u"floor 3", -1, offset / 10, 18));
        b->CountQueriedDevices(u"floor 3", -1);
        unchanged.push_back(Ms(Clock::now() - start));
    }
    Report("a rename at desk A shown in desk B's list", shown, 200);
    Report("a page and its count after a change", page, 5);
    Report("keyword \"floor 3\" after a change", keyword, 20);
    Report("the same again, nothing changed", unchanged, 5);
    std::printf("  notifications heard at desk B: %llu for 50 renames\n",
                static_cast<unsigned long long>(listener.Heard()));

    close(toChild[1]);
    waitpid(child, nullptr, 0);
    listener.Stop();
    return 0;
}
