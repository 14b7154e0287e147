// Session descriptions for the one audio stream of a call: the offer and answer text the console
// sends, and what a peer's description says about its audio. Threads: any; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::sipcall {

struct LocalAudio {
    std::string address;  // the console's own IPv4 address
    int port = 0;         // even RTP port; RTCP is the next one
    uint64_t session_id = 0;
    uint64_t version = 1;
};

struct RemoteAudio {
    std::string address;    // dotted IPv4, at most 15 characters
    int port = 0;           // 1..65535
    int payload = -1;       // 0 PCMU, 8 PCMA or 9 G722: the first of them in the peer's list
    int dtmf_payload = -1;  // the peer's telephone-event/8000 payload type, or -1
    // Every m= line of the description in order, as an answer rejects it ("m=video 0 RTP/AVP
    // 96"); the audio line's place holds an empty string. An answer keeps the offer's lines.
    std::vector<std::string> media_lines;
};

// "PCMU", "PCMA", "G722", or nullptr for any other payload type.
const char* CodecName(int payload);

// The first audio stream the console can use: RTP/AVP, a port, an IPv4 address and one of its
// codecs. nullopt, with the reason in why, for anything else, including text that is not SDP.
std::optional<RemoteAudio> ReadRemoteAudio(std::string_view text, std::string* why);

// The console's offer: every codec it has, and telephone-event 101.
std::string MakeOffer(const LocalAudio& local);

// The answer to an offer read by ReadRemoteAudio: its codec, its telephone-event if any, and
// every other stream of the offer rejected.
std::string MakeAnswer(const LocalAudio& local, const RemoteAudio& offer);

}  // namespace tovan::sipcall
