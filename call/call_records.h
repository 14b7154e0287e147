// The current call and the last finished one, as call control keeps them and the call window
// copies them. Plain records; their owner guards them.
#pragma once

#include <cstdint>

#include "helpers.h"

namespace tovan {

enum CallState : int32_t {
    kCallIdle = 0,
    kCallTrying = 1,    // outgoing call sent
    kCallRinging = 2,   // the far end rings
    kCallIncoming = 3,  // incoming call not yet answered
    kCallTalking = 4,   // established
};

struct CallRecord {
    int32_t cid = 0;  // > 0 while a call exists
    int32_t aid = 0;
    int32_t state = kCallIdle;
    char remoteUserName[64] = {};     // UTF-8; for outgoing calls the target
    char remoteDisplayName[64] = {};  // UTF-8
    CalendarTime startTime{};         // set at creation, again at establishment
    // The stored device the call is with, by its dotted IPv4 address: the target of an outgoing
    // call, the device at the address an incoming call came from. Empty when no device is
    // known: the window then plays no picture and opens no door.
    char deviceAddress[16] = {};
    // Where an incoming call came from, dotted IPv4: shown beside an unknown caller's claims.
    char sourceAddress[16] = {};
};

struct FinishRecord {
    int32_t cid = 0;  // 0: nothing to show
    char reason[64] = {};
};

}  // namespace tovan
