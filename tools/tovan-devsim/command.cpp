/*
 * Turns a line typed by the driver into a Command and runs it against the simulated devices,
 * giving back the answer text. ParseCommand splits the line into words and checks the verb and its
 * word count. It also checks door slow's milliseconds and malformed's kind, all before any device
 * is touched. RunCommand hands each verb to a helper that sends messages through DeviceFleet,
 * switches serving through VideoService or changes door behaviour through DoorService. Answers
 * begin "ok" with a count of what was done, or "error:" with the reason. An address is accepted
 * only when ParseIPv4 reads it and the fleet's Find returns an index below Size.
 */
#include "command.h"

#include <arpa/inet.h>

#include <chrono>
#include <vector>

#include "device_list.h"
#include "malformed.h"

namespace devsim {

namespace {

// Longest wait door slow takes: ten minutes, as the reply delay.
constexpr unsigned kMaxDoorDelayMs = 600000;

// Runs of spaces, tabs and carriage returns separate words and no empty word is kept; "  status
// all\r" gives two words, and a blank line gives none.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// These names match the words ParseCommand accepts, so they serve both in answers and in error
// messages; the two-word verbs keep their space.
const char* VerbName(Verb verb) {
    switch (verb) {
        case Verb::kStatus:
            return "status";
        case Verb::kConfig:
            return "config";
        case Verb::kAck:
            return "ack";
        case Verb::kMalformed:
            return "malformed";
        case Verb::kStreamStop:
            return "stream stop";
        case Verb::kStreamStart:
            return "stream start";
        case Verb::kDoorSlow:
            return "door slow";
        case Verb::kDoorSilent:
            return "door silent";
        case Verb::kDoorRedirect:
            return "door redirect";
        case Verb::kDoorNormal:
            return "door normal";
        case Verb::kDoors:
            return "doors";
        case Verb::kCount:
            return "count";
        case Verb::kHelp:
            return "help";
        case Verb::kQuit:
            return "quit";
    }
    return "";
}

// Sends one kind of message from one device or from all; the answer line.
std::string SendFromDevices(const Command& command, DeviceFleet& fleet) {
    size_t first = 0;
    size_t end = fleet.Size();
    // One address narrows the range from the whole fleet to the single index Find returns; Find
    // returning Size means no device has that address.
    if (command.argument != "all") {
        in_addr address{};
        if (!ParseIPv4(command.argument, address) || fleet.Find(address) == fleet.Size()) {
            return "error: no device at " + command.argument;
        }
        first = fleet.Find(address);
        end = first + 1;
    }
    size_t sent = 0;
    for (size_t i = first; i < end; ++i) {
        bool ok = false;
        if (command.verb == Verb::kStatus) {
            ok = fleet.SendStatus(i);
        } else if (command.verb == Verb::kConfig) {
            ok = fleet.SendConfig(i);
        } else {
            // Only status, config and ack are routed here by RunCommand, so any other verb in this
            // branch is ack.
            ok = fleet.SendAck(i, fleet.Console(), 0, false);
        }
        sent += ok ? 1 : 0;
    }
    const std::string verb = VerbName(command.verb);
    // A partial result is an error; status to all of five devices with one send failing gives
    // "error: status sent 4 of 5".
    if (sent != end - first) {
        return "error: " + verb + " sent " + std::to_string(sent) + " of " +
               std::to_string(end - first);
    }
    return "ok " + verb + " " + std::to_string(sent);
}

std::string SendMalformed(const Command& command, DeviceFleet& fleet) {
    // ParseCommand has already refused any argument for which this list is empty. Each kind is
    // passed once to the fleet's SendMalformed with the console, and successes are counted.
    const std::vector<MalformedKind> kinds = MalformedKindsNamed(command.argument);
    size_t sent = 0;
    for (MalformedKind kind : kinds) {
        sent += fleet.SendMalformed(kind, fleet.Console()) ? 1 : 0;
    }
    if (sent != kinds.size()) {
        return "error: malformed sent " + std::to_string(sent) + " of " +
               std::to_string(kinds.size());
    }
    return "ok malformed " + std::to_string(sent);
}

std::string SetStreams(const Command& command, DeviceFleet& fleet, VideoService* video) {
    const std::string verb = VerbName(command.verb);
    const bool serve = command.verb == Verb::kStreamStart;
    VideoService::Outcome outcome;
    if (command.argument == "all") {
        if (video != nullptr) {
            outcome = video->SetServing(std::nullopt, serve);
        }
    } else {
        in_addr address{};
        if (!ParseIPv4(command.argument, address) || fleet.Find(address) == fleet.Size()) {
            return "error: no device at " + command.argument;
        }
        if (video != nullptr) {
            outcome = video->SetServing(address, serve);
        }
        // For a single address, a named count of zero is reported as that device having no video.
        if (outcome.named == 0) {
            return "error: the device at " + command.argument + " has no video";
        }
    }
    // The service reports how many sources it named and how many it changed; any shortfall becomes
    // an error carrying both counts.
    if (outcome.done != outcome.named) {
        return "error: " + verb + " done for " + std::to_string(outcome.done) + " of " +
               std::to_string(outcome.named);
    }
    return "ok " + verb + " " + std::to_string(outcome.done);
}

// Accepts only decimal digits, with no sign or spaces. At most 7 digits keeps the value below
// 10,000,000, so the unsigned cannot overflow before the range check. "600000" and "0" pass, while
// "600001" and "" fail. value is written only on success.
bool ParseMilliseconds(std::string_view text, unsigned& value) {
    if (text.empty() || text.size() > 7) {
        return false;
    }
    unsigned parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        parsed = parsed * 10 + static_cast<unsigned>(c - '0');
    }
    if (parsed > kMaxDoorDelayMs) {
        return false;
    }
    value = parsed;
    return true;
}

std::string SetDoors(const Command& command, DeviceFleet& fleet, DoorService& doors) {
    // One behaviour comes from the verb: normal leaves silent and redirect false. Only door slow
    // has a nonzero delay, since milliseconds is 0 unless ParseCommand read it for slow.
    DoorBehaviour behaviour;
    behaviour.silent = command.verb == Verb::kDoorSilent;
    behaviour.redirect = command.verb == Verb::kDoorRedirect;
    behaviour.delay = std::chrono::milliseconds(command.milliseconds);
    size_t named = 0;
    if (command.argument == "all") {
        named = doors.SetBehaviour(std::nullopt, behaviour);
    } else {
        in_addr address{};
        if (!ParseIPv4(command.argument, address) || fleet.Find(address) == fleet.Size()) {
            return "error: no device at " + command.argument;
        }
        named = doors.SetBehaviour(address, behaviour);
        // Zero means no door service answered to this address, even though the device exists.
        if (named == 0) {
            return "error: the device at " + command.argument + " has no door service";
        }
    }
    return "ok " + std::string(VerbName(command.verb)) + " " + std::to_string(named);
}

std::string DoorsLines(const DoorService& doors) {
    std::string lines;
    // Each entry becomes a line "doors <ip> <count>", joined by newlines with none at the end;
    // with no entries the single error line is returned instead.
    for (const auto& [ip, opened] : doors.Opened()) {
        lines += (lines.empty() ? "doors " : "\ndoors ") + ip + " " + std::to_string(opened);
    }
    return lines.empty() ? "error: no device has a door service" : lines;
}

std::string CountLine(const Counters& c) {
    const auto n = [](uint64_t v) { return std::to_string(v); };
    // reports is the sum of the status and config counters, printed ahead of its two parts.
    return "count discovers=" + n(c.discovers) + " acks=" + n(c.acks) +
           " reports=" + n(c.status + c.config) + " status=" + n(c.status) +
           " config=" + n(c.config) + " malformed=" + n(c.malformed) + " ignored=" + n(c.ignored) +
           " failed=" + n(c.failed);
}

}  // namespace

// error is written only when nullopt is returned.
std::optional<Command> ParseCommand(std::string_view line, std::string& error) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) {
        error = "empty command";
        return std::nullopt;
    }
    Command command;
    const std::string_view verb = words[0];
    size_t arguments = 0;
    // These verbs take one argument. stream and door check their own words and return early; the
    // rest fall through to the shared word-count check below.
    if (verb == "status" || verb == "config" || verb == "ack") {
        command.verb = verb == "status"   ? Verb::kStatus
                       : verb == "config" ? Verb::kConfig
                                          : Verb::kAck;
        arguments = 1;
    } else if (verb == "malformed") {
        command.verb = Verb::kMalformed;
        arguments = 1;
    } else if (verb == "stream") {
        if (words.size() < 2 || (words[1] != "stop" && words[1] != "start")) {
            error = "stream takes stop or start, then an address or all";
            return std::nullopt;
        }
        command.verb = words[1] == "stop" ? Verb::kStreamStop : Verb::kStreamStart;
        if (words.size() != 3) {
            error = std::string(VerbName(command.verb)) + " takes one argument";
            return std::nullopt;
        }
        command.argument = std::string(words[2]);
        return command;
    } else if (verb == "door") {
        if (words.size() < 2 || (words[1] != "slow" && words[1] != "silent" &&
                                 words[1] != "redirect" && words[1] != "normal")) {
            error = "door takes slow, silent, redirect or normal, then an address or all";
            return std::nullopt;
        }
        command.verb = words[1] == "slow"       ? Verb::kDoorSlow
                       : words[1] == "silent"   ? Verb::kDoorSilent
                       : words[1] == "redirect" ? Verb::kDoorRedirect
                                                : Verb::kDoorNormal;
        const bool slow = command.verb == Verb::kDoorSlow;
        if (words.size() != (slow ? 4u : 3u)) {
            error = slow ? "door slow takes an address or all, then milliseconds"
                         : std::string(VerbName(command.verb)) + " takes one argument";
            return std::nullopt;
        }
        if (slow && !ParseMilliseconds(words[3], command.milliseconds)) {
            // The echoed text is cut to 40 characters so an overlong word cannot fill the message.
            error = "door slow: " + std::string(words[3].substr(0, 40)) +
                    " is not a number of milliseconds from 0 to " + std::to_string(kMaxDoorDelayMs);
            return std::nullopt;
        }
        command.argument = std::string(words[2]);
        return command;
    } else if (verb == "doors") {
        command.verb = Verb::kDoors;
    } else if (verb == "count" || verb == "help" || verb == "quit") {
        command.verb = verb == "count" ? Verb::kCount : verb == "help" ? Verb::kHelp : Verb::kQuit;
    } else {
        error = "unknown command '" + std::string(verb.substr(0, 40)) + "' (try help)";
        return std::nullopt;
    }
    // For example, "count x" gives "count takes no argument" and a bare "status" gives "status
    // takes one argument".
    if (words.size() != arguments + 1) {
        error = std::string(VerbName(command.verb)) +
                (arguments == 0 ? " takes no argument" : " takes one argument");
        return std::nullopt;
    }
    if (arguments == 1) {
        command.argument = std::string(words[1]);
    }
    // An unknown malformed kind is refused here while parsing, before the command reaches the
    // network side.
    if (command.verb == Verb::kMalformed && MalformedKindsNamed(command.argument).empty()) {
        error = "unknown malformed kind '" + command.argument.substr(0, 40) +
                "' (kinds: " + MalformedNames() + ")";
        return std::nullopt;
    }
    return command;
}

std::string RunCommand(const Command& command, DeviceFleet& fleet, VideoService* video,
                       DoorService& doors) {
    switch (command.verb) {
        case Verb::kStatus:
        case Verb::kConfig:
        case Verb::kAck:
            return SendFromDevices(command, fleet);
        case Verb::kMalformed:
            return SendMalformed(command, fleet);
        case Verb::kStreamStop:
        case Verb::kStreamStart:
            return SetStreams(command, fleet, video);
        case Verb::kDoorSlow:
        case Verb::kDoorSilent:
        case Verb::kDoorRedirect:
        case Verb::kDoorNormal:
            return SetDoors(command, fleet, doors);
        case Verb::kDoors:
            return DoorsLines(doors);
        case Verb::kCount:
            return CountLine(fleet.Count());
        case Verb::kHelp:
            return "help: status <ip|all>, config <ip|all>, ack <ip|all>, malformed <kind>, "
                   "stream stop <ip|all>, stream start <ip|all>, door slow <ip|all> <ms>, "
                   "door silent <ip|all>, door redirect <ip|all>, door normal <ip|all>, doors, "
                   "count, quit; kinds: " +
                   MalformedNames();
        // Quit changes nothing here; the caller sees "ok quit" as its answer.
        case Verb::kQuit:
            break;
    }
    return "ok quit";
}

}  // namespace devsim
