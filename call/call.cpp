#include "call.h"

#include <iterator>

#include "call_history.h"
#include "log.h"

namespace tovan {

namespace {

// A state the event leaves for, or ends the call in (kCallIdle), with the ending it then has.
struct Move {
    int32_t from;
    CallEvent event;
    int32_t to;
    CallResult result;  // when it ends
    CallEnder by;
    const char* reason;  // nullptr: the event's own
    bool logged = true;
};

constexpr CallResult kNone = CallResult::kFailed;  // for moves that end nothing
constexpr const char kConsoleClosed[] = "The console was closed";

// How a call moves. Never answered, an incoming call was missed when the caller gave up and
// refused when the operator did; an outgoing one failed either way. An answered call stays
// answered however it ends.
constexpr Move kMoves[] = {
    {kCallTrying, CallEvent::kFarRings, kCallRinging, kNone, CallEnder::kNobody, nullptr},
    {kCallTrying, CallEvent::kEstablished, kCallTalking, kNone, CallEnder::kNobody, nullptr},
    {kCallRinging, CallEvent::kEstablished, kCallTalking, kNone, CallEnder::kNobody, nullptr},
    {kCallIncoming, CallEvent::kEstablished, kCallTalking, kNone, CallEnder::kNobody, nullptr},

    {kCallTrying, CallEvent::kFarEnds, kCallIdle, CallResult::kFailed, CallEnder::kFarEnd, nullptr},
    {kCallRinging, CallEvent::kFarEnds, kCallIdle, CallResult::kFailed, CallEnder::kFarEnd,
     nullptr},
    {kCallIncoming, CallEvent::kFarEnds, kCallIdle, CallResult::kMissed, CallEnder::kFarEnd,
     nullptr},
    {kCallTalking, CallEvent::kFarEnds, kCallIdle, CallResult::kAnswered, CallEnder::kFarEnd,
     nullptr},

    {kCallTrying, CallEvent::kOperatorEnds, kCallIdle, CallResult::kFailed, CallEnder::kOperator,
     "Cancelled"},
    {kCallRinging, CallEvent::kOperatorEnds, kCallIdle, CallResult::kFailed, CallEnder::kOperator,
     "Cancelled"},
    {kCallIncoming, CallEvent::kOperatorEnds, kCallIdle, CallResult::kRefused, CallEnder::kOperator,
     ""},
    {kCallTalking, CallEvent::kOperatorEnds, kCallIdle, CallResult::kAnswered, CallEnder::kOperator,
     ""},

    // Rung with other desks; one of them answered.
    {kCallIncoming, CallEvent::kElsewhere, kCallIdle, CallResult::kElsewhere, CallEnder::kFarEnd,
     nullptr},
    // Rung for the group, left to the group's other desks when this one went off duty: neither
    // missed nor refused here, and the row is theirs.
    {kCallIncoming, CallEvent::kLeftToGroup, kCallIdle, CallResult::kElsewhere,
     CallEnder::kOperator, nullptr, false},

    {kCallIncoming, CallEvent::kTurnedAway, kCallIdle, CallResult::kRefused, CallEnder::kConsole,
     kTurnedAwayReason},

    // Closing counts as the operator's hang-up.
    {kCallTrying, CallEvent::kConsoleCloses, kCallIdle, CallResult::kFailed, CallEnder::kConsole,
     kConsoleClosed},
    {kCallRinging, CallEvent::kConsoleCloses, kCallIdle, CallResult::kFailed, CallEnder::kConsole,
     kConsoleClosed},
    {kCallIncoming, CallEvent::kConsoleCloses, kCallIdle, CallResult::kRefused, CallEnder::kConsole,
     kConsoleClosed},
    {kCallTalking, CallEvent::kConsoleCloses, kCallIdle, CallResult::kAnswered, CallEnder::kConsole,
     kConsoleClosed},

    {kCallTrying, CallEvent::kNotSent, kCallIdle, CallResult::kFailed, CallEnder::kConsole,
     "Calling failed."},
};

}  // namespace

Call::Call(const CallRecord& record, CallDirection direction)
    : m_record(record), m_direction(direction) {}

bool Call::Apply(CallEvent event, const std::string& reason) {
    if (m_ended) {
        return false;
    }
    for (const Move& move : kMoves) {
        if (move.from != m_record.state || move.event != event) {
            continue;
        }
        LogDebug("%s: call %d: %s on %s.", "Call", m_record.cid, CallEventName(event),
                 CallStateName(m_record.state));
        m_record.state = move.to;
        if (move.to == kCallIdle) {
            m_ended = true;
            m_ending = {move.result, move.by, move.reason != nullptr ? move.reason : reason,
                        move.logged};
        }
        return true;
    }
    return false;
}

const char* CallEventName(CallEvent event) {
    static constexpr const char* kNames[] = {
        "far rings",      "established", "far ends",           "operator ends",    "turned away",
        "console closes", "not sent",    "answered elsewhere", "left to the group"};
    static_assert(std::size(kNames) == static_cast<size_t>(CallEvent::kLeftToGroup) + 1);
    const auto index = static_cast<size_t>(event);
    return index < std::size(kNames) ? kNames[index] : "?";
}

const char* CallStateName(int32_t state) {
    static constexpr const char* kNames[] = {"ended", "trying", "ringing", "incoming", "talking"};
    return state >= 0 && static_cast<size_t>(state) < std::size(kNames) ? kNames[state] : "?";
}

}  // namespace tovan
