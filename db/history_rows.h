// The call and door history's rows as the console reads and writes them, whatever keeps them.
// Times are UTC texts ("2026-12-13T07:40:05Z"), so they sort as text. Pictures are named by their
// path relative to the data folder ("Devices/<MAC>/Snapshots/…").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovan {

// Stored as these texts: "in"/"out"; "answered", "missed", "refused", "failed", "elsewhere".
enum class CallDirection { kIn, kOut };
// kElsewhere: the call rang here and another desk answered it. Where desks share the history,
// the answering desk's row takes its place.
enum class CallResult { kAnswered, kMissed, kRefused, kFailed, kElsewhere };
const char16_t* CallDirectionText(CallDirection direction);
const char16_t* CallResultText(CallResult result);
// The result a stored text names; any other text (old rows too) reads as missed.
CallResult CallResultOf(std::u16string_view text);

struct CallLogRow {
    int id = 0;
    std::u16string startUtc;
    std::u16string deviceMac;  // as the device was stored when the call rang; may be empty
    std::u16string deviceIp;
    std::u16string deviceName;  // or the caller's SIP user when no stored device matched
    CallDirection direction = CallDirection::kIn;
    CallResult result = CallResult::kMissed;
    std::u16string reason;  // the ending's reason phrase, when there is one
    int ringSeconds = 0;
    int talkSeconds = 0;
    std::u16string picture;        // taken while ringing; empty: none
    std::u16string answerPicture;  // taken when answered; empty: none
    int pictureBytes = 0;          // of both pictures, for pruning by size
    bool seen = false;             // a missed call the operator has had in the History
    int attempts = 1;              // calls refused from one source in a row, kept as this one row
    // The SIP Call-ID of the call (of the first, for a run of refusals): one row per call, so a
    // row written again (after a fault, from another desk) is not written twice. Empty: unknown,
    // as on rows of older versions.
    std::u16string callId;
    // The desk that wrote the row, where desks share the history; empty at a desk of its own.
    std::u16string desk;
    // A call passed on between desks: the desk this one passed it on to, or the desk that passed
    // it on here and the Call-ID of that desk's leg (its row). Empty: none.
    std::u16string passedTo;
    std::u16string passedBy;
    std::u16string passedFrom;
};

// Where a door was opened from: "tile", "device list", "call window".
struct DoorLogRow {
    int id = 0;
    std::u16string timeUtc;
    std::u16string deviceMac;
    std::u16string deviceIp;
    std::u16string deviceName;
    int relay = 0;  // 1 to 4
    std::u16string relayName;
    std::u16string place;
    bool opened = false;
    int httpStatus = 0;      // 0: no answer
    std::u16string failure;  // why it failed, when it did
    // Where a store shared by desks keys door rows: a row written again (copied twice, kept
    // while the server was away) is not written twice. Empty: none; a desk's own file keeps none.
    std::u16string key;
    std::u16string desk;  // as for calls
};

// A call being passed on from one desk to another, for the desk it goes to: which desk passes it
// on, and that desk's call (its Call-ID), found by the device that calls.
struct HandOverNote {
    std::u16string fromDesk;
    std::u16string toDesk;
    std::u16string deviceIp;
    std::u16string fromCallId;
};

// What the History shows; empty members do not filter.
struct HistoryFilter {
    bool missedOnly = false;   // calls only
    std::u16string deviceMac;  // one device
    std::u16string fromUtc;    // at or after
    std::u16string toUtc;      // before
};

// A device the history names, as its newest row there names it.
struct HistoryDevice {
    std::u16string mac;
    std::u16string name;
    std::u16string ip;
};

// A key no other row of any desk has: 128 random bits, as hexadecimal.
std::u16string NewRowKey();

// The UTC time text of a moment (seconds since 1970), and the current one.
std::u16string UtcText(int64_t secondsSinceEpoch);
std::u16string UtcNow();

}  // namespace tovan
