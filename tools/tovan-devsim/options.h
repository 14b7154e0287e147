// The command line of tovan-devsim. Read once on the main thread at start.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device_identity.h"

namespace devsim {

struct Options {
    std::vector<DeviceIdentity> devices;  // complete and checked
    std::string keysPath;                 // empty: the keys file beside the program
    in_addr interfaceAddress{};           // where the discovery group is joined
    in_addr console{};                    // where reports go until a Discover is seen
    unsigned replyDelayMs = 100;
    unsigned reportStatusSeconds = 0;
    unsigned reportConfigSeconds = 0;
    bool misbehave = false;
    bool readStdin = true;
    bool seedGiven = false;
    uint64_t seed = 0;
    bool video = true;  // false: no device serves video, whatever its own keys say
    bool doors = true;  // false: no device answers door requests
    uint16_t rtspPort = 554;
    unsigned videoWidth = 640;
    unsigned videoHeight = 480;
    unsigned videoFps = 25;
    unsigned videoSecondsPerFrame = 1;  // "1/S": one frame every S seconds (videoFps is 1)
    unsigned videoJitterMs = 0;         // frames leave videoJitterMs +- videoJitterSpreadMs late
    unsigned videoJitterSpreadMs = 0;
};

enum class OptionsResult { kRun, kHelp, kError };

OptionsResult ParseOptions(int argc, char** argv, Options& options, std::string& error);

void PrintUsage(FILE* stream);

}  // namespace devsim
