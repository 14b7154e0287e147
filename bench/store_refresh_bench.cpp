// How long one refresh of the device list takes on a large site: count the matching devices and
// read the page shown (18 rows), as the list does every two seconds, with and without a keyword
// and a state filter. Three times: with the store unchanged since the last refresh, with one
// device having reported in between as it was (the usual case on a busy site), and with one
// device having gone offline or come back. And, for comparison, reading every matching device.
// Without an argument, for 10,000 and for 100,000 devices.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cpp_sqlite3.h"
#include "database_control.h"
#include "device_keywords.h"
#include "helpers.h"
#include "process.h"
#include "schema_version.h"
#include "text.h"
#include "vigilatoria_control.h"

namespace {

using namespace tovan;

constexpr int kPageRows = 18;

// One refresh as the device list makes it: the count, then the page in the middle of the list.
double MillisecondsOfRefresh(const std::u16string& keyword, int32_t filter, int* rows) {
    // As the device list reads: through the windows' own connection, while the writes come
    // through the program's.
    CDatabaseControl& store = *CDatabaseControl::ForWindow();
    const auto start = std::chrono::steady_clock::now();
    *rows = store.CountQueriedDevices(keyword, filter);
    const int32_t middle = *rows / 2 / kPageRows * kPageRows;
    CDatabaseControl::FreeDeviceList(store.QueryDevicePage(keyword, filter, middle, kPageRows));
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count();
}

// What happens to the store before each refresh, outside the time measured.
enum class Between {
    kNothing,
    kReport,  // the first device reports in, as it was: the usual case on a busy site
    kChange,  // the first device goes offline or comes back: the file changes
};

// The mean of rounds of refreshes.
double MillisecondsPerRefresh(const std::u16string& keyword, int state, int rounds, Between between,
                              int* rows) {
    const int32_t filter = state < 0 ? 2 : state;
    MillisecondsOfRefresh(keyword, filter, rows);  // the list as it was shown last
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        if (between != Between::kNothing) {
            const bool online = between == Between::kReport || i % 2 == 1;  // ends online
            CDatabaseControl::GetInstance()->SetDeviceState(
                u"A4B5C6000000", online ? kDeviceOnline : kDeviceOffline);
        }
        total += MillisecondsOfRefresh(keyword, filter, rows);
    }
    return total / rounds;
}

// Every matching device read, as the list did before it read its page only.
double MillisecondsPerWholeList(const std::u16string& keyword, int state, int rounds) {
    const auto start = std::chrono::steady_clock::now();
    int rows = 0;
    for (int i = 0; i < rounds; ++i) {
        DeviceRecord* list =
            CVigilatoriaControl::GetInstance()->QueryDevices(keyword, &rows, state < 0 ? 2 : state);
        CDatabaseControl::FreeDeviceList(list);
    }
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

void Measure(int devices) {
    char folder[] = "/tmp/tovan-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return;
    }
    const std::string path = std::string(folder) + "/Tovan.db";
    {
        CppSQLite3DB& db = ProgramDatabase();
        db.Open(FromUtf8(path));
        // The deployed schema, statement by statement.
        std::ifstream in(TOVAN_SCHEMA_FILE);
        std::string line;
        std::string text;
        while (std::getline(in, line)) {
            if (line.rfind("--", 0) != 0) {
                text += line + "\n";
            }
        }
        std::stringstream schema(text);
        std::string statement;
        while (std::getline(schema, statement, ';')) {
            if (statement.find_first_not_of(" \n") != std::string::npos) {
                db.ExecuteStatement(FromUtf8(statement));
            }
        }
        UpgradeToCurrentSchema(db);
        CDatabaseControl& store = *CDatabaseControl::GetInstance();
        const auto filling = std::chrono::steady_clock::now();
        db.ExecuteStatement(u"BEGIN");
        for (int i = 0; i < devices; ++i) {
            DeviceRecord record = MakeDeviceRecord();
            record.Type = i % 4;
            record.State = i % 3 == 0 ? 1 : 0;
            char text[64];
            std::snprintf(text, sizeof(text), "10.%d.%d.%d", i / 65536, i / 256 % 256, i % 256);
            CopyText(record.IP, FromUtf8(text).c_str());
            std::snprintf(text, sizeof(text), "A4B5C6%06X", i);
            CopyText(record.MAC, FromUtf8(text).c_str());
            std::snprintf(text, sizeof(text), "Building %d, floor %d, door %d", i / 100,
                          i / 10 % 10, i % 10);
            CopyText(record.LocalName, FromUtf8(text).c_str());
            CopyText(record.Model, u"DP-10");
            CopyText(record.Firmware, u"2.1.0.14");
            CopyText(record.RTSPUrl, u"rtsp://10.0.0.1/live/ch00_0");
            store.AddDevice(&record, true);
        }
        IndexPendingDeviceKeywords(db);  // as the console's worker does after each batch
        db.ExecuteStatement(u"COMMIT");
        const std::chrono::duration<double, std::micro> filled =
            std::chrono::steady_clock::now() - filling;

        std::printf("device list refresh with %d devices (added at %.1f us each)\n", devices,
                    filled.count() / devices);
        std::printf(
            "  ms per refresh: page shown, store unchanged / page shown, a device reported "
            "as it was / page shown, a device went offline or came back / whole list\n");
        const struct {
            const char* what;
            const char16_t* keyword;
            int state;
        } cases[] = {{"all devices", u"", -1},
                     {"keyword \"floor 3\"", u"floor 3", -1},
                     {"keyword \"A4B5C6000\"", u"A4B5C6000", -1},
                     {"online only", u"", 1},
                     {"offline, keyword \"10.0\"", u"10.0", 0},
                     {"keyword \"7F\" (too short)", u"7F", -1}};
        const int wholeRounds = devices > 20000 ? 3 : 10;
        for (const auto& c : cases) {
            int rows = 0;
            const double unchanged =
                MillisecondsPerRefresh(c.keyword, c.state, 50, Between::kNothing, &rows);
            const double reported =
                MillisecondsPerRefresh(c.keyword, c.state, 20, Between::kReport, &rows);
            const double changed =
                MillisecondsPerRefresh(c.keyword, c.state, 20, Between::kChange, &rows);
            const double whole = MillisecondsPerWholeList(c.keyword, c.state, wholeRounds);
            std::printf("  %-28s %6d rows  %8.3f ms  %8.3f ms  %8.3f ms  %8.2f ms\n", c.what, rows,
                        unchanged, reported, changed, whole);
        }
        db.Close();
    }
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemoryForReuse();  // as the console runs
    if (argc > 1) {
        Measure(std::atoi(argv[1]));
        return 0;
    }
    for (const int devices : {10000, 100000}) {
        Measure(devices);
    }
    return 0;
}
