// A call's table of states and events: where each event takes it, which events do not apply, and
// the one ending each way of ending gives.
#include "call.h"

#include <gtest/gtest.h>

#include <vector>

#include "call_history.h"

namespace tovan {
namespace {

// cid is always 1000. Only kCallIncoming is made an incoming call; every other state starts as an
// outgoing call.
Call Make(int32_t state) {
    CallRecord record;
    record.cid = 1000;
    record.state = state;
    return Call(record, state == kCallIncoming ? CallDirection::kIn : CallDirection::kOut);
}

// Every event in a case must be accepted before the call counts as ended. "far" is passed as each
// event's reason, but not every ending keeps it. For example, incoming, then kEstablished, then
// kConsoleCloses gives kAnswered by kConsole with "The console was closed", and the passed "far"
// is not kept.
TEST(CallStates, EachWayOfEndingGivesOneEnding) {
    struct Case {
        int32_t start;
        std::vector<CallEvent> events;
        CallResult result;
        CallEnder by;
        const char* reason;
    };
    const Case cases[] = {
        {kCallIncoming, {CallEvent::kFarEnds}, CallResult::kMissed, CallEnder::kFarEnd, "far"},
        {kCallIncoming, {CallEvent::kOperatorEnds}, CallResult::kRefused, CallEnder::kOperator, ""},
        {kCallIncoming,
         {CallEvent::kTurnedAway},
         CallResult::kRefused,
         CallEnder::kConsole,
         kTurnedAwayReason},
        {kCallIncoming, {CallEvent::kElsewhere}, CallResult::kElsewhere, CallEnder::kFarEnd, "far"},
        {kCallIncoming,
         {CallEvent::kEstablished, CallEvent::kFarEnds},
         CallResult::kAnswered,
         CallEnder::kFarEnd,
         "far"},
        {kCallIncoming,
         {CallEvent::kEstablished, CallEvent::kConsoleCloses},
         CallResult::kAnswered,
         CallEnder::kConsole,
         "The console was closed"},
        {kCallTrying,
         {CallEvent::kFarRings, CallEvent::kOperatorEnds},
         CallResult::kFailed,
         CallEnder::kOperator,
         "Cancelled"},
        {kCallTrying,
         {CallEvent::kFarRings, CallEvent::kFarEnds},
         CallResult::kFailed,
         CallEnder::kFarEnd,
         "far"},
        {kCallTrying,
         {CallEvent::kNotSent},
         CallResult::kFailed,
         CallEnder::kConsole,
         "Calling failed."},
        {kCallTrying,
         {CallEvent::kEstablished, CallEvent::kOperatorEnds},
         CallResult::kAnswered,
         CallEnder::kOperator,
         ""},
    };
    for (const Case& c : cases) {
        Call call = Make(c.start);
        for (const CallEvent event : c.events) {
            // A rejected event here would mean the case's path through the table is wrong, so the
            // event's name is printed.
            EXPECT_TRUE(call.Apply(event, "far")) << CallEventName(event);
        }
        ASSERT_TRUE(call.Ended()) << CallStateName(c.start);
        EXPECT_EQ(call.Ending().result, c.result) << CallStateName(c.start);
        EXPECT_EQ(call.Ending().by, c.by) << CallStateName(c.start);
        EXPECT_EQ(call.Ending().reason, c.reason) << CallStateName(c.start);
        // Ended once: nothing moves it again.
        EXPECT_FALSE(call.Apply(CallEvent::kFarEnds, "again"));
        EXPECT_EQ(call.Ending().reason, c.reason);
    }
}

// Each state and event pair here must be refused. A refused event must leave the state unchanged
// and must not end the call. Apply is called without a reason here.
TEST(CallStates, EventsThatDoNotApplyChangeNothing) {
    const struct {
        int32_t state;
        CallEvent event;
    } cases[] = {
        {kCallIncoming, CallEvent::kFarRings},  // only our own INVITE hears a ring
        {kCallIncoming, CallEvent::kNotSent},
        {kCallRinging, CallEvent::kFarRings},
        {kCallTalking, CallEvent::kEstablished},  // a second establish starts no second voice
        {kCallTalking, CallEvent::kTurnedAway},   // an answered stranger is not cut off
        {kCallTrying, CallEvent::kTurnedAway},
        {kCallTalking, CallEvent::kElsewhere},  // answered here: it stays answered here
        {kCallTrying, CallEvent::kElsewhere},
    };
    for (const auto& c : cases) {
        Call call = Make(c.state);
        EXPECT_FALSE(call.Apply(c.event))
            << CallStateName(c.state) << " " << CallEventName(c.event);
        EXPECT_EQ(call.State(), c.state);
        EXPECT_FALSE(call.Ended());
    }
}

}  // namespace
}  // namespace tovan
