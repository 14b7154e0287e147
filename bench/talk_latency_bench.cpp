// Mouth-to-ear latency and CPU of one talk channel over loopback, beside a plain gst-launch-1.0
// RTP loop with the same codec and a fixed 60 ms jitter buffer, measured in the same run, on a
// clean link and on a jittery one with loss; and how many of the engine's pieces came late.
// A click is written into the capture side through a pipe, goes out as RTP, is sent back by a
// reflector (which plays the link), and is found again in what the output plays, read from a
// second pipe.
//   talk_latency_bench [clicks]
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 16000;
constexpr int kChunk = kRate / 100;  // 10 ms
constexpr int kClickLevel = 16000;
constexpr int kDetectLevel = 4000;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Writes silence in real time into mouth, with a click every second; reads ear and times each
// click's arrival. Returns the latencies in ms.
std::vector<double> MeasureClicks(int mouth, int ear, int clicks) {
    std::vector<double> found;
    std::vector<Clock::time_point> sent;
    std::vector<int16_t> silence(kChunk, 0), click(kChunk);
    for (int i = 0; i < kChunk; ++i) {
        click[static_cast<size_t>(i)] =
            static_cast<int16_t>(kClickLevel * std::sin(2 * M_PI * 1000.0 * i / kRate));
    }
    // Non-blocking so the read loop below drains whatever output is waiting and returns at once,
    // keeping the 10 ms write pacing.
    fcntl(ear, F_SETFL, fcntl(ear, F_GETFL) | O_NONBLOCK);
    const auto start = Clock::now();
    bool armed = false;  // waiting for the click sent last
    Clock::time_point quietUntil = start;
    // One second of silence before the first click at n = 100, one click per second, and one more
    // second for the last click to come back; 10 clicks give 1200 chunks, 12 s.
    const int chunks = (clicks + 2) * 100;
    for (int n = 0; n < chunks; ++n) {
        // Each deadline counts from start, not from the previous wake-up, so lateness in one turn
        // does not add up over the run.
        const auto due = start + std::chrono::milliseconds(10 * n);
        std::this_thread::sleep_until(due);
        // Clicks go out at n = 100, 200, … until `clicks` have been sent; every other chunk is
        // silence.
        const bool clickNow = n >= 100 && n % 100 == 0 && static_cast<int>(sent.size()) < clicks;
        const auto& chunk = clickNow ? click : silence;
        // A failed write ends the measurement early. main ignores SIGPIPE, so a closed reader
        // shows up here as an error.
        if (write(mouth, chunk.data(), chunk.size() * 2) < 0) {
            break;
        }
        if (clickNow) {
            // The send time is taken after the write, and it is the time each later detection is
            // measured against.
            sent.push_back(Clock::now());
            armed = true;
        }
        int16_t samples[4096];
        for (;;) {
            const ssize_t got = read(ear, samples, sizeof samples);
            if (got <= 0) {
                break;
            }
            const auto now = Clock::now();
            for (ssize_t i = 0; i < got / 2; ++i) {
                // A detection needs a click still waiting and at least 200 ms since the last
                // detection. A click that never comes back adds nothing, so `found` may be shorter
                // than `clicks`.
                if (armed && now > quietUntil && std::abs(samples[i]) > kDetectLevel) {
                    // When it was read: at most one 10 ms turn late, alike for both.
                    found.push_back(Milliseconds(now - sent.back()));
                    armed = false;
                    quietUntil = now + std::chrono::milliseconds(200);
                }
            }
        }
    }
    return found;
}

// How the reflector treats the link: a delay of base ± jitter (uniform, so packets may pass
// each other, as netem does) and a share of packets lost.
struct Link {
    // All three are in ms except loss, which is a probability from 0 to 1; jitterMs is the
    // half-width of the uniform spread.
    double baseMs = 0;
    double jitterMs = 0;
    double loss = 0;
    // Any nonzero jitter or loss counts as jittery.
    const char* Name() const { return jitterMs == 0 && loss == 0 ? "clean link" : "jittery link"; }
};

// Sends every datagram on port from back to where it came from, to port back, through link.
void Reflect(int from, int back, Link link, std::atomic<bool>& running) {
    // One socket both receives on `from` and sends from it, so the far side sees replies coming
    // from the port it sent to.
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(from));
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    address.sin_port = htons(static_cast<uint16_t>(back));
    // A fixed seed gives every run the same sequence of losses and delays, so the engine and the
    // plain loop face the same link.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-link.jitterMs, link.jitterMs);
    std::uniform_real_distribution<double> chance(0, 1);
    // Keyed by release time, so packets leave in time order. A multimap keeps two packets due at
    // the same instant. With 20 ms packets and 20 ± 10 ms delays, neighbours can swap.
    std::multimap<Clock::time_point, std::string> due;
    char packet[2048];
    while (running) {
        // With nothing pending, poll wakes at least every 100 ms so a cleared `running` is
        // noticed.
        int wait = 100;
        if (!due.empty()) {
            // Sleep only until the earliest packet is due; one already overdue gives 0 and is sent
            // at once.
            wait = static_cast<int>(std::max(0.0, Milliseconds(due.begin()->first - Clock::now())));
        }
        pollfd readable{socket, POLLIN, 0};
        if (poll(&readable, 1, wait) > 0) {
            const ssize_t got = recv(socket, packet, sizeof packet, 0);
            // With loss 0, every received packet passes, since chance(random) is never below 0.
            if (got > 0 && chance(random) >= link.loss) {
                // A draw larger than the base would give a negative delay, so it is clamped to 0.
                const double delay = std::max(0.0, link.baseMs + jitter(random));
                due.emplace(
                    Clock::now() + std::chrono::microseconds(static_cast<long>(delay * 1000)),
                    std::string(packet, static_cast<size_t>(got)));
            }
        }
        // Sends every packet whose time has come, including any that fell due while poll waited.
        while (!due.empty() && due.begin()->first <= Clock::now()) {
            const std::string& out = due.begin()->second;
            sendto(socket, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address);
            due.erase(due.begin());
        }
    }
    close(socket);
}

// A pid of 0 means this process, read through getrusage; any other pid is read from /proc. An
// unreadable stat file gives 0.
double CpuSeconds(pid_t pid) {
    if (pid == 0) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    char text[1024] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = 0;
    // The command name in parentheses may hold spaces or ')' itself, so fields are counted from
    // the last ')'.
    const char* after = std::strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (after != nullptr) {
        // Skips state and ten more fields (five signed, five unsigned), then reads utime and
        // stime, both in clock ticks.
        std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Takes a copy to sort. For an even count it returns the upper middle: {1, 2, 3, 4} gives 3. An
// empty list gives 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void Report(const std::string& what, std::vector<double> latencies, double cpuPercent, int clicks) {
    // Sorted so that front and back are the minimum and maximum.
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("%-44s no click came back of %d\n", what.c_str(), clicks);
        return;
    }
    std::printf(
        "%-44s mouth-to-ear median %6.1f ms (min %.1f, max %.1f, %zu of %d clicks), "
        "CPU %.1f%%\n",
        what.c_str(), Median(latencies), latencies.front(), latencies.back(), latencies.size(),
        clicks, cpuPercent);
}

// The engine's own account of the voice it played, read from its log.
std::string g_played;
// Installed as the engine's log handler. Only the last "voice played:" line is kept; every other
// log line is dropped.
void KeepPlayedLine(const char* line) {
    if (std::strstr(line, "voice played:") != nullptr) {
        g_played = line;
    }
}

void ReportPlayed() {
    unsigned long long pieces = 0, dropped = 0, late = 0;
    long long delay = 0, longest = 0;
    const char* at = std::strstr(g_played.c_str(), "voice played:");
    // All five numbers must parse. pieces = 0 is rejected before the division below; 7 late of
    // 1000 pieces prints 0.70%.
    if (at == nullptr ||
        std::sscanf(at,
                    "voice played: %llu pieces, %llu dropped as early, %llu late; delay %lld ms "
                    "at the end, %lld ms at most",
                    &pieces, &dropped, &late, &delay, &longest) != 5 ||
        pieces == 0) {
        std::printf("%-44s no account of the voice played\n", "");
        return;
    }
    std::printf(
        "%-44s %llu pieces, %.2f%% late (target: at most 1%%), jitter delay %lld ms at "
        "the end, %lld ms at most\n",
        "", pieces, 100.0 * static_cast<double>(late) / static_cast<double>(pieces), delay,
        longest);
}

// Reads raw pipe bytes as 16 kHz mono S16LE, whatever caps come from upstream.
const char* const kRaw =
    "rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le sample-rate=16000 "
    "num-channels=1";

std::vector<double> RunEngine(int clicks, const char* library, int payloadType, Link link) {
    int mouth[2], ear[2];
    if (pipe(mouth) != 0 || pipe(ear) != 0) {
        return {};
    }
    // blocksize 320 is one chunk, 160 samples of 2 bytes, matching what MeasureClicks writes.
    const std::string source = "fdsrc blocksize=320 fd=" + std::to_string(mouth[0]) + " ! " + kRaw;
    const std::string sink =
        "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=16000,"
        "channels=1 ! fdsink sync=false fd=" +
        std::to_string(ear[1]);
    // Both variables are set before the library is loaded and started, with the pipe fds written
    // into the pipeline texts.
    setenv("TOVAN_AUDIO_SOURCE", source.c_str(), 1);
    setenv("TOVAN_AUDIO_SINK", sink.c_str(), 1);
    void* engine = dlopen(library, RTLD_NOW);
    if (engine == nullptr) {
        std::printf("cannot load %s\n", library);
        return {};
    }
    auto start =
        reinterpret_cast<int (*)(int, const void*)>(dlsym(engine, "mediaengine_StartVoiceTalking"));
    auto stop = reinterpret_cast<int (*)(int)>(dlsym(engine, "mediaengine_StopVoiceTalking"));
    auto quiet = reinterpret_cast<int (*)(void (*)(const char*))>(
        dlsym(engine, "mediaengine_reg_log_handle"));
    // Registered before the start so the engine's account of the voice lands in g_played. The
    // clear drops a previous run's line.
    quiet(KeepPlayedLine);
    g_played.clear();
    // A zeroed block with the two ports and the payload type at fixed offsets and the loopback
    // address string at offset 400.
    std::vector<uint8_t> parameters(416, 0);
    // The reflector listens on `remote` and sends back to `local`, so the channel hears its own
    // voice after one trip over the link.
    const int local = 43000, remote = 43001;
    std::memcpy(&parameters[4], &local, 4);
    std::memcpy(&parameters[8], &remote, 4);
    std::memcpy(&parameters[20], &payloadType, 4);
    std::strcpy(reinterpret_cast<char*>(&parameters[400]), "127.0.0.1");
    std::atomic<bool> running{true};
    std::thread reflector(Reflect, remote, local, link, std::ref(running));
    // The engine runs inside this process, so its CPU is read from the process's own usage.
    const double cpuBefore = CpuSeconds(0);
    const auto began = Clock::now();
    start(1, parameters.data());
    std::vector<double> found = MeasureClicks(mouth[1], ear[0], clicks);
    // CPU seconds over wall seconds, as a percentage: 0.6 s over 12 s gives 5%.
    const double cpu =
        (CpuSeconds(0) - cpuBefore) / (Milliseconds(Clock::now() - began) / 1000) * 100;
    // The channel stops before the reflector, so its last packets still find a sender.
    stop(1);
    running = false;
    reflector.join();
    Report(std::string("talk channel (engine), ") + link.Name(), found, cpu, clicks);
    ReportPlayed();
    for (int fd : {mouth[0], mouth[1], ear[0], ear[1]}) {
        close(fd);
    }
    return found;
}

// A plain loop whose output plays each piece at its time: the jitter buffer's fixed delay
// counts, as it would on a sound card.
std::vector<double> RunPlain(int clicks, const char* encode, const char* rtp, const char* decode,
                             Link link) {
    int mouth[2], ear[2];
    if (pipe(mouth) != 0 || pipe(ear) != 0) {
        return {};
    }
    // The child reads the mouth on stdin and writes the ear on stdout. It sends to 43101 and
    // listens on 43100, the pair its reflector joins. sync=true plays each buffer at its
    // timestamp.
    const std::string pipeline =
        std::string("gst-launch-1.0 -q fdsrc blocksize=320 fd=0 ! ") + kRaw +
        " ! audioconvert ! audioresample ! " + encode +
        " ! udpsink host=127.0.0.1 port=43101 sync=false async=false "
        "udpsrc port=43100 caps='" +
        rtp + "' ! rtpjitterbuffer latency=60 ! " + decode +
        " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=16000,channels=1 ! "
        "fdsink fd=1 sync=true";
    const pid_t child = fork();
    if (child == 0) {
        dup2(mouth[0], 0);
        dup2(ear[1], 1);
        // "exec" replaces the shell with gst-launch-1.0, so `child` is the pipeline's own pid for
        // CpuSeconds and kill. The shell handles the quoted caps.
        execl("/bin/sh", "sh", "-c", ("exec " + pipeline).c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails.
        _exit(127);
    }
    // The parent keeps only the write end of the mouth and the read end of the ear.
    close(mouth[0]);
    close(ear[1]);
    std::atomic<bool> running{true};
    std::thread reflector(Reflect, 43101, 43100, link, std::ref(running));
    // Gives the pipeline half a second to start before CPU and clicks are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = CpuSeconds(child);
    const auto began = Clock::now();
    std::vector<double> found = MeasureClicks(mouth[1], ear[0], clicks);
    const double cpu =
        (CpuSeconds(child) - cpuBefore) / (Milliseconds(Clock::now() - began) / 1000) * 100;
    // SIGINT, then end of input on stdin; waitpid reaps the child before its output pipe is
    // closed.
    kill(child, SIGINT);
    close(mouth[1]);
    waitpid(child, nullptr, 0);
    close(ear[0]);
    running = false;
    reflector.join();
    Report(std::string("plain gst-launch-1.0 loop, ") + link.Name(), found, cpu, clicks);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 10 clicks. Any argument below 1, or one atoi cannot read, gives 1.
    const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Lets a write to a pipe whose reader has gone fail with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    // 8 kHz µ-law; ptime is in nanoseconds, so both bounds fix each packet at 20 ms.
    const char* const encode =
        "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay min-ptime=20000000 "
        "max-ptime=20000000";
    const char* const rtp =
        "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0";
    const char* const decode = "rtppcmudepay ! mulawdec";
    // The clean link first, then 20 ms ± 10 ms with 1% loss.
    for (const Link link : {Link{}, Link{20, 10, 0.01}}) {
        std::printf("PCMU, 20 ms packets, %d clicks one second apart, %s", clicks, link.Name());
        if (link.jitterMs != 0) {
            std::printf(" (%.0f ms ± %.0f ms, %.0f%% lost)", link.baseMs, link.jitterMs,
                        link.loss * 100);
        }
        std::printf("; the plain loop's jitter buffer is a fixed 60 ms\n");
        const std::vector<double> plain = RunPlain(clicks, encode, rtp, decode, link);
        // Payload type 0 matches payload=0 in the plain loop's RTP caps.
        const std::vector<double> engine = RunEngine(clicks, TOVAN_MEDIAENGINE_LIBRARY, 0, link);
        // The target line is printed only for the clean link.
        if (!engine.empty() && link.jitterMs == 0) {
            std::printf("%-44s engine median %.1f ms (target: at most 60 ms)\n", "",
                        Median(engine));
        }
        // The difference needs clicks back from both runs.
        if (!engine.empty() && !plain.empty()) {
            std::printf("%-44s engine minus plain (medians): %+.1f ms\n", "",
                        Median(engine) - Median(plain));
        }
    }
    return 0;
}
