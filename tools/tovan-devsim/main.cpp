// tovan-devsim: simulated intercom devices for trying the console without hardware and for
// tests that need a real peer. See --help.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "command_console.h"
#include "device_fleet.h"
#include "device_keys.h"
#include "device_socket.h"
#include "discovery_responder.h"
#include "door_service.h"
#include "mailbox.h"
#include "options.h"
#include "output.h"
#include "simulated_device.h"
#include "video_service.h"

namespace devsim {
namespace {

// A background job of a non-interactive shell gets /dev/null as stdin; its immediate end must
// not stop the simulator.
bool StdinIsDevNull() {
    // stdin counts as /dev/null only when it is a character device whose device number equals that
    // of /dev/null; a file, pipe or terminal does not match.
    struct stat in {};
    struct stat null {};
    if (fstat(STDIN_FILENO, &in) != 0) {
        return true;  // no stdin at all
    }
    return stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

// A listening socket per device and service: a whole site of them must not run out of
// descriptors.
void RaiseDescriptorLimit() {
    rlimit limit{};
    // The soft limit is lifted to the hard one, the most an unprivileged process may set; when the
    // two are already equal nothing is changed.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The command line; an exit status when the simulator is not to run (help, or a bad option).
std::optional<int> ReadCommandLine(int argc, char** argv, Options& options) {
    std::string error;
    // Help exits with 0 and a bad option with 2, kept apart from the 1 that main returns for every
    // later failure.
    switch (ParseOptions(argc, argv, options, error)) {
        case OptionsResult::kHelp:
            PrintUsage(stdout);
            return 0;
        case OptionsResult::kError:
            WarnLine("%s", error.c_str());
            return 2;
        case OptionsResult::kRun:
            break;
    }
    return std::nullopt;
}

std::optional<tovan::DeviceKeys> LoadKeys(const Options& options) {
    // An empty keysPath falls back to the location tovan::DeviceKeysPath gives.
    const std::string keysPath =
        options.keysPath.empty() ? tovan::DeviceKeysPath() : options.keysPath;
    tovan::DeviceKeys keys = tovan::LoadDeviceKeys(keysPath);
    if (!keys.valid) {
        WarnLine("no valid device keys in %s (section KEYS: ConsoleKeyText, KeySuffix, StatusKey)",
                 keysPath.c_str());
        return std::nullopt;
    }
    return keys;
}

// A device sends from its own address, so that address must be this host's.
bool DevicesAreLocal(const Options& options) {
    // The first device with a foreign address ends the check, so one bad address stops the whole
    // run.
    for (const DeviceIdentity& device : options.devices) {
        if (!IsLocalAddress(device.address)) {
            WarnLine("%s is not an address of this host, so no device can send from it",
                     device.ip.c_str());
            return false;
        }
    }
    return true;
}

// Everything that runs, built step by step by main and taken down in reverse.
class Simulator {
public:
    Simulator(Options& options, const tovan::DeviceKeys& keys);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // False after saying why; the simulator cannot run then.
    bool OpenSockets();
    bool StartServices();

    void SayReady();
    // Until a quit command, the end of stdin or a stop signal.
    void RunUntilStopped();
    void Stop();

private:
    bool StartVideo();
    bool StartDoors();

    Options& m_options;
    const tovan::DeviceKeys& m_keys;
    int m_signalFd = -1;
    DeviceSocket m_socket;
    Mailbox m_mailbox;
    // Optional because the devices move into it only in StartServices.
    std::optional<DeviceFleet> m_fleet;
    // Its emptiness decides whether the responder gets the video service and whether the ready
    // line mentions video.
    std::vector<VideoDevice> m_videoDevices;
    VideoService m_video;
    DoorService m_doors;
    // Declared after everything it is handed, so it is destroyed before any of them; optional
    // because it is built only once the services have started.
    std::optional<DiscoveryResponder> m_responder;
    CommandConsole m_console;
};

VideoSettings VideoSettingsOf(const Options& options) {
    VideoSettings settings;
    settings.port = options.rtspPort;
    settings.picture = PictureFormat{options.videoWidth, options.videoHeight, options.videoFps,
                                     options.videoSecondsPerFrame};
    // A given seed makes the jitter repeat from run to run; without one, each start draws a fresh
    // seed.
    settings.jitter = FrameJitter{options.videoJitterMs, options.videoJitterSpreadMs,
                                  options.seedGiven ? options.seed : std::random_device()()};
    return settings;
}

Simulator::Simulator(Options& options, const tovan::DeviceKeys& keys)
    : m_options(options), m_keys(keys), m_video(VideoSettingsOf(options)), m_console(m_mailbox) {}

bool Simulator::OpenSockets() {
    // Signals arrive as readable data for the network loop; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    m_signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    // Ignored so that a write to a peer that has gone away returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!m_socket.Open(m_options.interfaceAddress, error)) {
        WarnLine("%s", error.c_str());
        return false;
    }
    // Checked after the socket opens, so a socket failure is the one reported first.
    if (m_signalFd < 0 || m_mailbox.WakeFd() < 0) {
        WarnLine("cannot make the event descriptors");
        return false;
    }
    return true;
}

bool Simulator::StartServices() {
    std::vector<SimulatedDevice> devices;
    devices.reserve(m_options.devices.size());
    // The identities are moved out, so from here on m_options.devices holds moved-from entries;
    // each later step reads identities through m_fleet instead.
    for (DeviceIdentity& identity : m_options.devices) {
        devices.emplace_back(std::move(identity), m_keys);
    }
    // The same given seed as the jitter's, or a fresh one drawn for the fleet alone.
    const uint64_t seed = m_options.seedGiven ? m_options.seed : std::random_device()();
    m_fleet.emplace(std::move(devices), m_socket, m_keys, m_options.console, seed);
    // Raised before video and doors open their per-device listening sockets.
    RaiseDescriptorLimit();

    // Doors are not started when video fails, and the responder is built only when both succeed.
    if (!StartVideo() || !StartDoors()) {
        return false;
    }
    ResponderSettings settings;
    settings.replyWindow = std::chrono::milliseconds(m_options.replyDelayMs);
    settings.statusPeriod = std::chrono::seconds(m_options.reportStatusSeconds);
    settings.configPeriod = std::chrono::seconds(m_options.reportConfigSeconds);
    settings.misbehave = m_options.misbehave;
    // Null rather than a service that was never started, when no device has video.
    m_responder.emplace(*m_fleet, m_socket, m_mailbox, m_videoDevices.empty() ? nullptr : &m_video,
                        m_doors, settings);
    return true;
}

bool Simulator::StartVideo() {
    // With video turned off the loop never runs, so m_videoDevices stays empty and m_video is
    // never started.
    for (size_t i = 0; m_options.video && i < m_fleet->Size(); ++i) {
        const DeviceIdentity& identity = m_fleet->Device(i).Identity();
        if (HasVideo(identity)) {
            // A missing user or password is passed on as an empty string.
            m_videoDevices.push_back(VideoDevice{identity.ip, identity.address, identity.name,
                                                 identity.user.value_or(""),
                                                 identity.password.value_or("")});
        }
    }
    std::string error;
    // No video devices counts as success without starting the service.
    if (!m_videoDevices.empty() && !m_video.Start(m_videoDevices, error)) {
        WarnLine("%s", error.c_str());
        return false;
    }
    return true;
}

bool Simulator::StartDoors() {
    std::vector<DoorDevice> doorDevices;
    // Unlike video, Start runs even with an empty list; it returns false only when the door
    // service cannot run at all.
    for (size_t i = 0; m_options.doors && i < m_fleet->Size(); ++i) {
        const DeviceIdentity& identity = m_fleet->Device(i).Identity();
        if (identity.type == DeviceType::kDoor) {
            doorDevices.push_back(DoorDevice{identity.ip, identity.address, DoorUser(identity),
                                             DoorPassword(identity)});
        }
    }
    std::string error;
    if (!m_doors.Start(doorDevices, error)) {
        WarnLine("%s", error.c_str());
        return false;
    }
    return true;
}

// Tests wait for this line before they talk to the devices.
void Simulator::SayReady() {
    // With 4 devices, 2 of them with video, 1 door listening and rtspPort 8554, the line reads:
    // devsim: ready 4 devices, 2 with video on RTSP port 8554, 1 with doors on HTTP port 80.
    std::string ready = "devsim: ready " + std::to_string(m_fleet->Size()) + " devices";
    if (!m_videoDevices.empty()) {
        ready += ", " + std::to_string(m_videoDevices.size()) + " with video on RTSP port " +
                 std::to_string(m_options.rtspPort);
    }
    // Serving counts only devices that actually listen, so a door whose port could not be bound is
    // left out.
    if (m_doors.Serving() > 0) {
        ready += ", " + std::to_string(m_doors.Serving()) + " with doors on HTTP port " +
                 std::to_string(kDoorPort);
    }
    SayLine("%s", ready.c_str());
}

void Simulator::RunUntilStopped() {
    // Without stdin, no console thread is started.
    if (m_options.readStdin) {
        m_console.Start();
    }
    // Blocks on this thread until the run ends; m_signalFd is how SIGINT and SIGTERM reach it.
    m_responder->Run(m_signalFd);
}

// The console stops first, then the video and door threads, and the signal descriptor is closed
// last, once Run no longer reads it.
void Simulator::Stop() {
    m_console.Stop();
    m_video.Shutdown();
    m_doors.Shutdown();
    close(m_signalFd);
}

}  // namespace
}  // namespace devsim

int main(int argc, char** argv) {
    // Line-buffered so that each said line, above all the ready line, reaches a pipe as soon as it
    // ends rather than when a block fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    devsim::Options options;
    // A value means exit now: 0 after help, 2 after a bad option.
    if (const std::optional<int> status = devsim::ReadCommandLine(argc, argv, options)) {
        return *status;
    }
    const std::optional<tovan::DeviceKeys> keys = devsim::LoadKeys(options);
    if (!keys || !devsim::DevicesAreLocal(options)) {
        return 1;
    }
    // Reading stdin is turned off when stdin is /dev/null, whose instant end would otherwise count
    // as the end of stdin and stop the run.
    if (options.readStdin && devsim::StdinIsDevNull()) {
        options.readStdin = false;
    }

    // keys lives in main's scope for the whole run, which the Simulator's reference to it
    // requires.
    devsim::Simulator simulator(options, *keys);
    if (!simulator.OpenSockets() || !simulator.StartServices()) {
        return 1;
    }
    simulator.SayReady();
    simulator.RunUntilStopped();
    simulator.Stop();
    return 0;
}
