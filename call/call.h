// One call as call control keeps it: what the call window shows of it, which SIP call it is (its
// Call-ID), and where it stands. Its state moves only as the table of events in call.cpp says,
// and it ends once: the ending (result, by whom, why) is what its history row says.
// Threads: none of its own; call control's lock guards every Call.
#pragma once

#include <string>

#include "call_records.h"
#include "history_rows.h"

namespace tovan {

enum class CallEvent {
    kFarRings,       // the far end rings (180/183 to our INVITE)
    kEstablished,    // both sides talk
    kFarEnds,        // the far end or the network ended it
    kOperatorEnds,   // HangUp, or a ringing caller refused
    kTurnedAway,     // an unknown caller gave way to a stored device
    kConsoleCloses,  // the console is closing
    kNotSent,        // our INVITE could not be sent
    kElsewhere,      // another desk answered a call that rang here too
    kLeftToGroup,    // the desk went off duty while its group's call rang: the others ring on
};

enum class CallEnder { kNobody, kOperator, kFarEnd, kConsole };

struct CallEnding {
    CallResult result = CallResult::kFailed;
    CallEnder by = CallEnder::kNobody;
    std::string reason;
    bool logged = true;  // false: the call leaves no row here (the desks that rang on keep it)
};

class Call {
public:
    // An incoming call rings (kCallIncoming), or an outgoing one is being made (kCallTrying).
    Call(const CallRecord& record, CallDirection direction);

    // The event's move, when the table has one for the call's state: true, and the call may have
    // ended. False (nothing changes) for an event that does not apply, as a late ringback.
    // reason is the far end's, where the table keeps no reason of its own.
    bool Apply(CallEvent event, const std::string& reason = {});

    const CallRecord& Record() const { return m_record; }
    CallRecord& Record() { return m_record; }
    int32_t State() const { return m_record.state; }
    CallDirection Direction() const { return m_direction; }
    bool Ended() const { return m_ended; }
    const CallEnding& Ending() const { return m_ending; }
    // The SIP Call-ID, once the agent has told it; empty until then.
    const std::string& CallId() const { return m_callId; }
    void SetCallId(const std::string& callId) { m_callId = callId; }

private:
    CallRecord m_record;
    CallDirection m_direction;
    std::string m_callId;
    bool m_ended = false;
    CallEnding m_ending;
};

// The name of an event and of a state, for the log.
const char* CallEventName(CallEvent event);
const char* CallStateName(int32_t state);

}  // namespace tovan
