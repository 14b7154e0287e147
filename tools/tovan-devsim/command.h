// The commands a driver types on stdin, and what each does to the devices. Parsing is
// stateless (stdin thread); running touches the fleet and so happens on the network thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device_fleet.h"
#include "door_service.h"
#include "video_service.h"

namespace devsim {

enum class Verb {
    kStatus,
    kConfig,
    kAck,
    kMalformed,
    kStreamStop,
    kStreamStart,
    kDoorSlow,
    kDoorSilent,
    kDoorRedirect,
    kDoorNormal,
    kDoors,
    kCount,
    kHelp,
    kQuit
};

struct Command {
    Verb verb = Verb::kCount;
    std::string argument;       // a device address or "all"; a malformed kind or "all"
    unsigned milliseconds = 0;  // door slow: how long each answer waits
};

// One line; nullopt with the reason when it is not a command.
std::optional<Command> ParseCommand(std::string_view line, std::string& error);

// Runs any command but quit and gives its answer: one line, or one per door service for doors.
// video: null when no device serves video.
std::string RunCommand(const Command& command, DeviceFleet& fleet, VideoService* video,
                       DoorService& doors);

}  // namespace devsim
