// One scan answered by a whole site of simulated devices: the time from the Discover until every
// device is stored and online, and how many were lost. Runs the console's core without windows
// (store, device socket, controller) against tovan-devsim, inside a private network namespace,
// on a desk's own SQLite file or, with "shared", on a throwaway PostgreSQL server.
//   scan_bench [DEVICES [SPREAD_MS [shared]]]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cpp_sqlite3.h"
#include "database_control.h"
#include "pg_server.h"
#include "process.h"
#include "schema_version.h"
#include "server_socket.h"
#include "store_choice.h"
#include "text.h"
#include "vigilatoria_control.h"

// Declared so that posix_spawn can hand the simulator this process's environment, which by then
// holds TOVAN_LOCAL_ADDRESS and, in shared mode, PGPASSFILE.
extern char** environ;

namespace {

using namespace tovan;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Starts the simulator and waits for its "ready" line.
pid_t StartSimulator(int devices, int spreadMs, FILE** output) {
    // The simulator's standard output goes into the write end; this process reads its lines from
    // the read end.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string count = std::to_string(devices);
    const std::string spread = std::to_string(spreadMs);
    // Only the answers matter here: no device serves video or opens doors.
    const char* argv[] = {TOVAN_DEVSIM, "--devices",        count.c_str(),  "--first-ip",
                          "127.0.1.1",  "--reply-delay-ms", spread.c_str(), "--no-stdin",
                          "--no-video", "--no-doors",       nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, TOVAN_DEVSIM, &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed so that fgets sees end of file once the
    // simulator exits, instead of waiting forever.
    close(pipeFds[1]);
    *output = fdopen(pipeFds[0], "r");
    char line[256];
    // Reads line by line until one contains "ready". If the spawn failed, or the output ends
    // before that line, the result is -1.
    while (pid > 0 && fgets(line, sizeof(line), *output) != nullptr) {
        if (std::strstr(line, "ready") != nullptr) {
            return pid;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults are 10,000 devices answering over 1,000 ms. "shared" counts only as the third
    // argument, so it needs both numbers before it.
    const int devices = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int spreadMs = argc > 2 ? std::atoi(argv[2]) : 1000;
    const bool shared = argc > 3 && std::string(argv[3]) == "shared";
    KeepFreedMemoryForReuse();
    setenv("TOVAN_LOCAL_ADDRESS", "127.0.0.1", 1);

    // mkdtemp fills in the XXXXXX in place. The folder and its database are removed at the end.
    char folder[] = "/tmp/tovan-scan-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string database = std::string(folder) + "/Tovan.db";
    // The schema is loaded by the sqlite3 command-line tool, so that tool must be on the PATH.
    if (std::system(("sqlite3 '" + database + "' < '" TOVAN_SCHEMA_FILE "'").c_str()) != 0) {
        std::fprintf(stderr, "scan_bench: cannot make the database\n");
        return 1;
    }
    ProgramDatabase().Open(FromUtf8(database));
    UpgradeToCurrentSchema(ProgramDatabase());
    std::unique_ptr<test::PgServer> server;
    if (shared) {
        server = std::make_unique<test::PgServer>();
        setenv("PGPASSFILE", server->PasswordFile().c_str(), 1);
        std::u16string why;
        StoreOpenFailure failure;
        // Checks are short-circuited in order: server up, shared store chosen, opened, then
        // layout. Only kFailed stops the run, so a layout that was already current passes.
        if (!server->Ok() || UseSharedStore(server->Url(), "bench", u"", &why) != 0 ||
            ProgramStore().Open(FromUtf8(server->Url()), 3000, &failure) != 0 ||
            ProgramStore().UpgradeLayout(nullptr) == SchemaCheck::kFailed) {
            std::fprintf(stderr, "scan_bench: no shared store: %s%s\n", ToUtf8(why).c_str(),
                         ToUtf8(failure.message).c_str());
            return 1;
        }
    }

    CVigilatoriaControl& control = *CVigilatoriaControl::GetInstance();
    // Atomic because the socket's callback increments it while the polling loop below reads it.
    // Each message is counted before the controller gets it.
    std::atomic<int> received{0};
    CServerSocket::GetInstance()->Start([&](const void* data, int32_t length, int32_t id) {
        received.fetch_add(1);
        return control.PostMsg(data, length, id);
    });
    // The controller's threads run before the Discover goes out, so that every answer is handled
    // as it arrives.
    control.StartThreads(CVigilatoriaControl::kNoTicks);

    FILE* simulatorOutput = nullptr;
    const pid_t simulator = StartSimulator(devices, spreadMs, &simulatorOutput);
    if (simulator < 0) {
        std::fprintf(stderr, "scan_bench: tovan-devsim did not start\n");
        return 1;
    }

    // Watched as the device list watches it: through the windows' own connection, which never
    // holds the worker's.
    Store& store = WindowStore();
    // Timing starts only after the simulator is ready, so its start-up is not counted.
    const Clock::time_point start = Clock::now();
    if (control.SendDiscover() != 0) {
        std::fprintf(stderr, "scan_bench: the Discover was not sent (multicast route?)\n");
        return 1;
    }
    int online = 0;
    Clock::time_point lastChange = start;
    int lastReceived = 0;
    Clock::time_point lastArrival = start;
    const auto deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Counts devices that are online under no keyword, the figure the device list would show.
        const int now = store.CountQueriedDevices(u"", kDeviceOnline);
        // Arrivals are sampled once per 20 ms poll, so lastArrival can trail the real last answer
        // by up to one poll.
        if (received.load() != lastReceived) {
            lastReceived = received.load();
            lastArrival = Clock::now();
        }
        if (now != online) {
            online = now;
            lastChange = Clock::now();
        }
        if (online >= devices) {
            break;
        }
        // Everything has arrived and nothing changed for a while: the rest is lost.
        if (Clock::now() - lastArrival > std::chrono::seconds(5) &&
            Clock::now() - lastChange > std::chrono::seconds(5)) {
            break;
        }
    }
    std::printf("scan of %d devices answering over %d ms, stored %s\n", devices, spreadMs,
                shared ? "on the shared PostgreSQL store" : "in the desk's SQLite file");
    std::printf("  answers received          %d\n", received.load());
    std::printf("  last answer received      %.2f s after the Discover\n",
                Seconds(lastArrival - start));
    // lastChange is when the online count last moved. When every device came online, that is when
    // the last one was stored.
    std::printf("  all stored and online     %.2f s after the Discover\n",
                Seconds(lastChange - start));
    // How far storing fell behind the network: the last count change minus the last arrival.
    std::printf("  behind the last answer    %.2f s (target: within 2 s, none lost)\n",
                Seconds(lastChange - lastArrival));
    std::printf("  online                    %d\n", online);
    std::printf("  lost                      %d\n", devices - online);

    // The simulator is stopped first so that no more answers arrive while the socket, controller
    // threads, listener and stores shut down.
    kill(simulator, SIGTERM);
    waitpid(simulator, nullptr, 0);
    fclose(simulatorOutput);
    CServerSocket::GetInstance()->Stop();
    control.StopThreads();
    StopStoreListener();
    ProgramStore().Close();
    ProgramDatabase().Close();
    std::filesystem::remove_all(folder);
    // Exit status 2 means devices were lost; 1 is kept for set-up failures.
    return online == devices ? 0 : 2;
}
