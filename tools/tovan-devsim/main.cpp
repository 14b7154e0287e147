// tovan-devsim: simulated intercom devices for trying the console without hardware and for
// tests that need a real peer. See --help.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

namespace {

// A background job of a non-interactive shell gets /dev/null as stdin; its immediate end must
// not stop the simulator.
bool StdinIsDevNull() {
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
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace devsim;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Options options;
    std::string error;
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

    const std::string keysPath =
        options.keysPath.empty() ? tovan::DeviceKeysPath() : options.keysPath;
    const tovan::DeviceKeys keys = tovan::LoadDeviceKeys(keysPath);
    if (!keys.valid) {
        WarnLine("no valid device keys in %s (section KEYS: ConsoleKeyText, KeySuffix, StatusKey)",
                 keysPath.c_str());
        return 1;
    }
    for (const DeviceIdentity& device : options.devices) {
        if (!IsLocalAddress(device.address)) {
            WarnLine("%s is not an address of this host, so no device can send from it",
                     device.ip.c_str());
            return 1;
        }
    }
    if (options.readStdin && StdinIsDevNull()) {
        options.readStdin = false;
    }

    // Signals arrive as readable data for the network loop; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    DeviceSocket socket;
    if (!socket.Open(options.interfaceAddress, error)) {
        WarnLine("%s", error.c_str());
        return 1;
    }
    Mailbox mailbox;
    if (signalFd < 0 || mailbox.WakeFd() < 0) {
        WarnLine("cannot make the event descriptors");
        return 1;
    }

    std::vector<SimulatedDevice> devices;
    devices.reserve(options.devices.size());
    for (DeviceIdentity& identity : options.devices) {
        devices.emplace_back(std::move(identity), keys);
    }
    const uint64_t seed = options.seedGiven ? options.seed : std::random_device()();
    DeviceFleet fleet(std::move(devices), socket, keys, options.console, seed);
    RaiseDescriptorLimit();

    std::vector<VideoDevice> videoDevices;
    for (size_t i = 0; options.video && i < fleet.Size(); ++i) {
        const DeviceIdentity& identity = fleet.Device(i).Identity();
        if (HasVideo(identity)) {
            videoDevices.push_back(VideoDevice{identity.ip, identity.address, identity.name,
                                               identity.user.value_or(""),
                                               identity.password.value_or("")});
        }
    }
    VideoSettings videoSettings;
    videoSettings.port = options.rtspPort;
    videoSettings.picture =
        PictureFormat{options.videoWidth, options.videoHeight, options.videoFps};
    VideoService video(videoSettings);
    if (!videoDevices.empty() && !video.Start(videoDevices, error)) {
        WarnLine("%s", error.c_str());
        return 1;
    }

    std::vector<DoorDevice> doorDevices;
    for (size_t i = 0; options.doors && i < fleet.Size(); ++i) {
        const DeviceIdentity& identity = fleet.Device(i).Identity();
        if (identity.type == DeviceType::kDoor) {
            doorDevices.push_back(DoorDevice{identity.ip, identity.address, DoorUser(identity),
                                             DoorPassword(identity)});
        }
    }
    DoorService doors;
    if (!doors.Start(doorDevices, error)) {
        WarnLine("%s", error.c_str());
        return 1;
    }

    ResponderSettings settings;
    settings.replyWindow = std::chrono::milliseconds(options.replyDelayMs);
    settings.statusPeriod = std::chrono::seconds(options.reportStatusSeconds);
    settings.configPeriod = std::chrono::seconds(options.reportConfigSeconds);
    settings.misbehave = options.misbehave;
    DiscoveryResponder responder(fleet, socket, mailbox, videoDevices.empty() ? nullptr : &video,
                                 doors, settings);

    std::string ready = "devsim: ready " + std::to_string(fleet.Size()) + " devices";
    if (!videoDevices.empty()) {
        ready += ", " + std::to_string(videoDevices.size()) + " with video on RTSP port " +
                 std::to_string(options.rtspPort);
    }
    if (doors.Serving() > 0) {
        ready += ", " + std::to_string(doors.Serving()) + " with doors on HTTP port " +
                 std::to_string(kDoorPort);
    }
    SayLine("%s", ready.c_str());
    CommandConsole console(mailbox);
    if (options.readStdin) {
        console.Start();
    }
    responder.Run(signalFd);
    console.Stop();
    video.Shutdown();
    doors.Shutdown();
    close(signalFd);
    return 0;
}
