#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "device_list.h"
#include "malformed.h"

namespace devsim {

namespace {

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

// "WxH" with even sides from 32 to 4096: the encoder takes 4:2:0 pictures only.
bool ParseVideoSize(const std::string& text, unsigned& width, unsigned& height,
                    std::string& error) {
    const size_t x = text.find('x');
    uint64_t w = 0;
    uint64_t h = 0;
    if (x == std::string::npos || !ParseNumber(text.substr(0, x), 4096, w) ||
        !ParseNumber(text.substr(x + 1), 4096, h) || w < 32 || h < 32 || w % 2 != 0 || h % 2 != 0) {
        error = "--video-size " + text + " is not WIDTHxHEIGHT with even sides from 32 to 4096";
        return false;
    }
    width = static_cast<unsigned>(w);
    height = static_cast<unsigned>(h);
    return true;
}

// "MEAN" or "MEAN,SPREAD" in milliseconds, the spread at most the mean, the longest delay at
// most kMaxJitterMs.
constexpr uint64_t kMaxJitterMs = 2000;
bool ParseVideoJitter(const std::string& text, unsigned& mean, unsigned& spread,
                      std::string& error) {
    const size_t comma = text.find(',');
    uint64_t m = 0;
    uint64_t s = 0;
    if (!ParseNumber(text.substr(0, comma), kMaxJitterMs, m) ||
        (comma != std::string::npos && !ParseNumber(text.substr(comma + 1), kMaxJitterMs, s)) ||
        s > m || m + s > kMaxJitterMs) {
        error = "--video-jitter " + text + " is not MEAN[,SPREAD] in milliseconds with SPREAD " +
                "at most MEAN and MEAN+SPREAD at most " + std::to_string(kMaxJitterMs);
        return false;
    }
    mean = static_cast<unsigned>(m);
    spread = static_cast<unsigned>(s);
    return true;
}

// The malformed kinds, wrapped under the command that takes them.
std::string WrappedKinds() {
    const std::string indent = "                         ";
    std::string text = indent + "kinds:";
    size_t lineStart = 0;
    std::string names = MalformedNames() + " ";
    for (size_t at = 0, space; (space = names.find(' ', at)) != std::string::npos; at = space + 1) {
        const std::string name = names.substr(at, space - at);
        if (text.size() - lineStart + name.size() + 1 > 88) {
            text += "\n";
            lineStart = text.size();
            text += indent + "      ";
        }
        text += " " + name;
    }
    return text + "\n";
}

}  // namespace

void PrintUsage(FILE* stream) {
    std::fprintf(
        stream,
        "usage: tovan-devsim [options]\n"
        "Simulated intercom devices: they answer the console's Discover (UDP multicast\n"
        "238.8.8.1:8500) with DiscoverAck, send ReportStatus / ReportConfig to port 8502,\n"
        "serve live video over RTSP (see Video) and open doors over HTTP (see Doors).\n"
        "\n"
        "Devices:\n"
        "  --device PAIRS       one device; PAIRS are key=value, separated by commas:\n"
        "                         ip=ADDR (required) type=door|indoor|management mac=XX:XX:..\n"
        "                         name=TEXT fw=TEXT model=TEXT hw=TEXT id=TEXT ext=TEXT\n"
        "                         mode=0|2|3 (cipher mode of DiscoverAck and ReportConfig)\n"
        "                         discover=yes|no (no: never answers Discover)\n"
        "                         impostor=yes (may copy the MAC of another device: a host\n"
        "                         that claims a known device's identity)\n"
        "                         video=yes|no (serves RTSP; default: door devices only)\n"
        "                         user=TEXT password=TEXT (the device's account, see Video and\n"
        "                         Doors; %%XX stands for any byte, e.g. password=a%%2Cb is a,b)\n"
        "                       a value in double quotes may hold commas, e.g.\n"
        "                         --device 'ip=127.0.0.2,type=door,name=\"Gate, north\"'\n"
        "                       repeatable\n"
        "  --devices N          N more devices at consecutive addresses from --first-ip\n"
        "                       (host numbers .0 and .255 skipped), after the --device ones\n"
        "  --first-ip ADDR      first address of --devices (default 127.0.1.1)\n"
        "  --defaults PAIRS     values every device starts from (the keys above but ip, mac\n"
        "                       and name); defaults: type=door fw=2.1.0.14 hw=1.0 mode=2\n"
        "  --silent IP          the device at IP does not answer Discover (repeatable)\n"
        "  Left empty, a MAC is 02:54:56 followed by the low three bytes of the address, a\n"
        "  name is the type and the device's number (\"Door 00001\"), the id is the MAC\n"
        "  without colons and the extension 100 plus the number.\n"
        "\n"
        "Network:\n"
        "  --interface ADDR     address of the interface that joins the group (default 127.0.0.1)\n"
        "  --console ADDR       where reports go before any Discover arrives (default\n"
        "                       127.0.0.1); afterwards, to the last Discover's sender\n"
        "                       (answers to a Discover from 0.0.0.0 go to --console: give the\n"
        "                       loopback multicast route a source, \"ip route add 224.0.0.0/4\n"
        "                       dev lo src 127.0.0.1\", to see the real sender)\n"
        "  --reply-delay-ms MAX each device answers after a random delay in [0, MAX]\n"
        "                       milliseconds (default 100)\n"
        "  --report-status S    every device sends ReportStatus every S seconds (0: off, default)\n"
        "  --report-config S    every device sends ReportConfig every S seconds (0: off, default)\n"
        "  --misbehave          after each answered Discover the first device also sends one\n"
        "                       datagram of every malformed kind to the console\n"
        "  --keys PATH          device protocol keys (default config/System/keys.ini beside\n"
        "                       the program)\n"
        "  --seed N             seed of the random delays and bytes (default: random)\n"
        "\n"
        "Video:\n"
        "  Each device with video serves RTSP on its own address (TCP port --rtsp-port) at\n"
        "  /live/ch00 and /live/ch00_0: a moving H.264 test picture (ball) that shows the\n"
        "  device's name and the wall-clock time with milliseconds when the frame was made,\n"
        "  also as a row of 33 black and white blocks near the bottom edge: white, black, the\n"
        "  milliseconds of the day (UTC) in 27 bits (most significant first, white for 1), an\n"
        "  odd parity bit, black, white, white.\n"
        "  Both paths and every viewer share one encoder per device, which runs only while\n"
        "  someone watches. A device with user= or password= asks for them on both paths,\n"
        "  by RTSP Basic or Digest authentication (the viewer picks); wrong or missing ones\n"
        "  get 401 Unauthorized. rtsp://USER:PASSWORD@ADDR/live/ch00_0 carries them.\n"
        "  A viewer's session ends with its connection, or 60 seconds after its last\n"
        "  request if the connection stays silent.\n"
        "  --no-video           no device serves video (load tests)\n"
        "  --rtsp-port N        RTSP port of every device (default 554, which needs root or a\n"
        "                       private user namespace: unshare -rn)\n"
        "  --video-size WxH     picture size (default 640x480; even numbers, 32 to 4096)\n"
        "  --video-fps N|1/S    frames per second (default 25, at most 60), or one frame every\n"
        "                       S seconds (S at most 60, a slow camera); a key frame every\n"
        "                       second, and every frame when slower\n"
        "  --video-jitter MEAN[,SPREAD]\n"
        "                       each encoded frame is sent MEAN +- SPREAD milliseconds later\n"
        "                       than it would be (uniformly at random, SPREAD at most MEAN,\n"
        "                       MEAN+SPREAD at most 2000), never before the frame ahead of it:\n"
        "                       a jittery network without reordering (default: none)\n"
        "\n"
        "Doors:\n"
        "  Each door device answers the console's door-open request on its own address, TCP\n"
        "  port 80 (root or a private user namespace: unshare -rn); other types do not listen:\n"
        "    GET /fcgi/do?action=OpenDoor&UserName=USER&Password=PASSWORD&DoorNum=1..4\n"
        "  with USER and PASSWORD percent-encoded ('+' stays '+'). The device's account opens\n"
        "  door N (admin and 123456 unless user= or password= say otherwise): 200 \"OK\" and\n"
        "  \"door N opened at IP\" on stdout. A wrong account gets 401 Unauthorized, any other\n"
        "  request or a head over 8 KiB 400 Bad Request; every answer closes its connection. A\n"
        "  device whose port cannot be bound runs without, with a warning on stderr.\n"
        "  --no-doors           no device answers door requests (load tests)\n"
        "\n"
        "Input and output:\n"
        "  --no-stdin           do not read commands; run until SIGINT or SIGTERM. Use it when\n"
        "                       running in the background. Without it, the end of stdin ends the\n"
        "                       simulator (so it dies with the test that drives it); stdin\n"
        "                       redirected from /dev/null counts as --no-stdin.\n"
        "  --help               this text\n"
        "\n"
        "Commands on stdin, one per line, each answered by one line on stdout (doors: one per\n"
        "device with a door service):\n"
        "  status IP|all        send ReportStatus now        -> ok status N\n"
        "  config IP|all        send ReportConfig now        -> ok config N\n"
        "  ack IP|all           send an unsolicited DiscoverAck -> ok ack N\n"
        "  malformed KIND|all   send broken datagrams from the first device -> ok malformed N\n"
        "%s"
        "                         (path-chars: path-name and path-mac; all: every kind)\n"
        "  stream stop IP|all   the device's stream ends: viewers are disconnected and new\n"
        "                       connections refused            -> ok stream stop N\n"
        "  stream start IP|all  serving again                  -> ok stream start N\n"
        "                       (N: devices with video named; \"all\" names every one)\n"
        "  door slow IP|all MS  door requests are answered after MS milliseconds (at most\n"
        "                       600000); the door opens then -> ok door slow N\n"
        "  door silent IP|all   requests are taken and never answered, nor doors opened\n"
        "                                                      -> ok door silent N\n"
        "  door redirect IP|all requests are answered 302 to the same address, no\n"
        "                       door opened                  -> ok door redirect N\n"
        "  door normal IP|all   answered at once again         -> ok door normal N\n"
        "                       (N: devices with a door service named)\n"
        "  doors                -> doors IP OPENED, for each device with a door service\n"
        "  count                -> count discovers=N acks=N reports=N status=N config=N\n"
        "                          malformed=N ignored=N failed=N\n"
        "  help                 -> help: ...\n"
        "  quit                 -> ok quit, then the simulator ends\n"
        "  anything else        -> error: ...  (blank lines are skipped)\n"
        "Reports and unsolicited acks go to the console address (see --console). A Discover\n"
        "sent to one device's own address is answered by that device alone.\n"
        "stdout also carries \"devsim: ready N devices\" once listening (with \", M with video\n"
        "on RTSP port P\" when some serve video and \", D with doors on HTTP port 80\" when some\n"
        "answer door requests), \"devsim: discover from IP:PORT\" for each Discover and \"door N\n"
        "opened at IP\" for each door opened; diagnostics go to stderr.\n",
        WrappedKinds().c_str());
}

namespace {

// What the command line gives, before the devices are built from it as a whole.
struct Given {
    explicit Given(Options& into) : options(into) {}

    Options& options;
    std::vector<std::string> devicePairs;
    std::vector<std::string> silent;
    std::string defaultPairs;
    std::string firstIp = "127.0.1.1";
    std::string interfaceText = "127.0.0.1";
    std::string consoleText = "127.0.0.1";
    uint64_t rangeCount = 0;
};

// One option as written: its name without "=value", and its value when it takes one.
struct Written {
    const std::string& name;
    const std::string& value;
    std::string& error;
};

// Where a row's value goes: the finished Options, or Given until the devices are built.
template <typename Member, typename Owner>
Member& Target(Given& given, Member Owner::*member) {
    if constexpr (std::is_same_v<Owner, Options>) {
        return given.options.*member;
    } else {
        return given.*member;
    }
}

template <auto kMember, auto kValue>
bool Set(Given& given, const Written&) {
    Target(given, kMember) = kValue;
    return true;
}

template <auto kMember>
bool Text(Given& given, const Written& option) {
    Target(given, kMember) = option.value;
    return true;
}

template <auto kMember>
bool Append(Given& given, const Written& option) {
    Target(given, kMember).push_back(option.value);
    return true;
}

template <auto kMember, uint64_t kMax, uint64_t kMin = 0>
bool Number(Given& given, const Written& option) {
    auto& out = Target(given, kMember);
    uint64_t number = 0;
    if (!ParseNumber(option.value, kMax, number)) {
        option.error =
            option.name + " " + option.value + " is not a number from 0 to " + std::to_string(kMax);
        return false;
    }
    if (number < kMin) {
        option.error = option.name + " " + std::to_string(number) + " is not a number from " +
                       std::to_string(kMin) + " to " + std::to_string(kMax);
        return false;
    }
    out = static_cast<std::remove_reference_t<decltype(out)>>(number);
    return true;
}

bool VideoSize(Given& given, const Written& option) {
    return ParseVideoSize(option.value, given.options.videoWidth, given.options.videoHeight,
                          option.error);
}

bool VideoJitter(Given& given, const Written& option) {
    return ParseVideoJitter(option.value, given.options.videoJitterMs,
                            given.options.videoJitterSpreadMs, option.error);
}

// "N" frames a second, 1 to 60, or "1/S": one frame every S seconds, 1 to 60.
bool VideoFps(Given& given, const Written& option) {
    const std::string& text = option.value;
    uint64_t value = 0;
    const bool slow = text.starts_with("1/");
    if (!ParseNumber(slow ? text.substr(2) : text, 60, value) || value < 1) {
        option.error = "--video-fps " + text + " is not N (1 to 60) or 1/S (S from 1 to 60)";
        return false;
    }
    given.options.videoFps = slow ? 1 : static_cast<unsigned>(value);
    given.options.videoSecondsPerFrame = slow ? static_cast<unsigned>(value) : 1;
    return true;
}

bool Seed(Given& given, const Written& option) {
    given.options.seedGiven = true;
    return Number<&Options::seed, UINT64_MAX>(given, option);
}

enum class Takes { kNothing, kValue, kHelp };  // kHelp: parsing ends there

struct OptionRow {
    std::string_view name;
    Takes takes;
    bool (*apply)(Given& given, const Written& option);  // false with the reason in error
};

// The options in the order --help lists them; adding one is adding its row and its help text.
constexpr OptionRow kOptionRows[] = {
    {"--device", Takes::kValue, Append<&Given::devicePairs>},
    {"--devices", Takes::kValue, Number<&Given::rangeCount, kMaxDevices>},
    {"--first-ip", Takes::kValue, Text<&Given::firstIp>},
    {"--defaults", Takes::kValue, Text<&Given::defaultPairs>},
    {"--silent", Takes::kValue, Append<&Given::silent>},
    {"--interface", Takes::kValue, Text<&Given::interfaceText>},
    {"--console", Takes::kValue, Text<&Given::consoleText>},
    {"--reply-delay-ms", Takes::kValue, Number<&Options::replyDelayMs, 600000>},
    {"--report-status", Takes::kValue, Number<&Options::reportStatusSeconds, 86400>},
    {"--report-config", Takes::kValue, Number<&Options::reportConfigSeconds, 86400>},
    {"--misbehave", Takes::kNothing, Set<&Options::misbehave, true>},
    {"--keys", Takes::kValue, Text<&Options::keysPath>},
    {"--seed", Takes::kValue, Seed},
    {"--no-video", Takes::kNothing, Set<&Options::video, false>},
    {"--rtsp-port", Takes::kValue, Number<&Options::rtspPort, 65535, 1>},
    {"--video-size", Takes::kValue, VideoSize},
    {"--video-fps", Takes::kValue, VideoFps},
    {"--video-jitter", Takes::kValue, VideoJitter},
    {"--no-doors", Takes::kNothing, Set<&Options::doors, false>},
    {"--no-stdin", Takes::kNothing, Set<&Options::readStdin, false>},
    {"--help", Takes::kHelp, nullptr},
    {"-h", Takes::kHelp, nullptr},
};

const OptionRow* FindOption(std::string_view name) {
    for (const OptionRow& row : kOptionRows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// The devices and addresses the options name, checked together once every option is read.
bool BuildFrom(Given& given, std::string& error) {
    Options& options = given.options;
    if (!ParseIPv4(given.interfaceText, options.interfaceAddress)) {
        error = "--interface " + given.interfaceText + " is not a dotted IPv4 address";
        return false;
    }
    if (!ParseIPv4(given.consoleText, options.console)) {
        error = "--console " + given.consoleText + " is not a dotted IPv4 address";
        return false;
    }
    DeviceIdentity defaults;
    if (!given.defaultPairs.empty() &&
        !ApplyDevicePairs(given.defaultPairs, false, defaults, error)) {
        error = "--defaults: " + error;
        return false;
    }
    for (const std::string& pairs : given.devicePairs) {
        DeviceIdentity device = defaults;
        if (!ApplyDevicePairs(pairs, true, device, error)) {
            error = "--device " + pairs + ": " + error;
            return false;
        }
        options.devices.push_back(std::move(device));
    }
    if (given.rangeCount > 0 && !AppendRange(defaults, static_cast<size_t>(given.rangeCount),
                                             given.firstIp, options.devices, error)) {
        return false;
    }
    return CompleteDevices(options.devices, given.silent, error);
}

}  // namespace

OptionsResult ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    Given given(options);
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        const OptionRow* row = FindOption(name);
        if (row == nullptr) {
            error = "unknown option '" + name + "' (see --help)";
            return OptionsResult::kError;
        }
        if (row->takes == Takes::kHelp) {
            return OptionsResult::kHelp;
        }
        if (row->takes == Takes::kNothing && hasValue) {
            error = name + " takes no value";
            return OptionsResult::kError;
        }
        if (row->takes == Takes::kValue && !hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return OptionsResult::kError;
            }
            value = argv[++i];
        }
        if (!row->apply(given, Written{name, value, error})) {
            return OptionsResult::kError;
        }
    }
    return BuildFrom(given, error) ? OptionsResult::kRun : OptionsResult::kError;
}

}  // namespace devsim
