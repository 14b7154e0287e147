/*
 * Reads a peer's session description down to the one audio stream the console can use, and writes
 * the console's offer and answer texts. ReadRemoteAudio refuses text that is empty, too long,
 * holds a NUL or has an m= line that IsMediaLine rejects, and only then hands it to sofia's
 * parser. It records every m= line in order: the first usable audio stream as an empty placeholder
 * and every other as a refusal line. MakeAnswer walks those lines and puts its own audio section
 * where the placeholder stands, so the answer keeps the offer's stream order. No state is kept
 * between calls.
 */
#include "sipcall_sdp.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <sofia-sip/sdp.h>

namespace tovan::sipcall {

namespace {

// Descriptions from the network larger than this are not worth reading.
constexpr size_t kMaxText = 16384;
// The telephone-event payload type MakeOffer offers; an answer echoes the peer's own number
// instead.
constexpr int kOfferedDtmf = 101;

// Lets unique_ptr release a sofia parser with sdp_parser_free, so every return path of
// ReadRemoteAudio frees it.
struct ParserFree {
    void operator()(sdp_parser_t* parser) const { sdp_parser_free(parser); }
};

bool IsIpv4(const char* text) {
    if (text == nullptr || std::strlen(text) > 15) {
        return false;
    }
    in_addr addr{};
    // inet_pton returns 1 only for a well-formed dotted IPv4 address and 0 for anything else.
    return inet_pton(AF_INET, text, &addr) == 1;
}

// A token copied into an m= line we send back: short, printable, no spaces.
bool IsToken(const char* text) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 32) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        // Control characters, space, DEL and every byte above ASCII fail; a byte above 127 fails
        // one test or the other, whichever way char is signed.
        if (*p <= ' ' || *p > '~') {
            return false;
        }
    }
    return true;
}

// The '\0' test is needed because strchr also finds the string's own terminator, which would
// otherwise count as a token character.
bool IsTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`{|}~", c) != nullptr);
}

// An empty field counts as not allowed, so an empty port such as "/2" or an empty proto part such
// as "RTP//AVP" fails.
bool AllOf(std::string_view text, bool (*allowed)(char)) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// "media port[/count] proto fmt...", each a token, the proto's parts and the port's count apart
// by '/', the fields by spaces.
bool IsMediaLine(std::string_view line) {
    std::vector<std::string_view> fields;
    // Runs of spaces give empty pieces, which are dropped, so "audio  49170 RTP/AVP 0" still
    // yields four fields; a tab stays inside a field and then fails the token test.
    for (size_t at = 0; at < line.size();) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) {
            fields.push_back(line.substr(at, end - at));
        }
        at = end + 1;
    }
    // Media, port and proto are required; a line with no formats after them still passes.
    if (fields.size() < 3 || !AllOf(fields[0], IsTokenChar)) {
        return false;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // For "49170/2" count is 5, so "49170" and "2" must both be digits; with no '/', substr(0,
    // npos) is the whole field and the second test is skipped.
    const size_t count = fields[1].find('/');
    if (!AllOf(fields[1].substr(0, count), digit) ||
        (count != std::string_view::npos && !AllOf(fields[1].substr(count + 1), digit))) {
        return false;
    }
    // Each '/'-separated part of the proto must be a token: "RTP/AVP" checks "RTP" and then "AVP";
    // a trailing '/' leaves an empty part and fails.
    for (std::string_view proto = fields[2];;) {
        const size_t slash = proto.find('/');
        if (!AllOf(proto.substr(0, slash), IsTokenChar)) {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        proto.remove_prefix(slash + 1);
    }
    for (size_t i = 3; i < fields.size(); ++i) {
        if (!AllOf(fields[i], IsTokenChar)) {
            return false;
        }
    }
    return true;
}

// Whether sofia can read every m= line to its end. The sofia-sip of Debian 12 reads the formats
// of a stream not on RTP in a loop that never ends at a character it cannot take (a tab, '@',
// '/', any byte above ASCII), taking memory all the while: one such line from any peer would
// hang the agent and exhaust the PC. Lines are taken as sofia takes them: ended by CR or LF,
// leading blanks skipped.
bool MediaLinesReadable(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        // A lone CR or LF ends a line, so CRLF yields an empty line between the two, which the m=
        // test then skips.
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // min() keeps npos from a blank-only line out of remove_prefix; such a line becomes empty.
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (line.rfind("m=", 0) != 0) {
            continue;
        }
        line.remove_prefix(2);
        // Blanks after "m=" are skipped as well, so "m= audio ..." is checked from "audio".
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!IsMediaLine(line)) {
            return false;
        }
    }
    return true;
}

// A stream's own c= line wins over the session's; the result is null when neither exists, which
// ReadRemoteAudio checks.
const sdp_connection_t* ConnectionOf(const sdp_session_t* session, const sdp_media_t* media) {
    return media->m_connections != nullptr ? media->m_connections : session->sdp_connection;
}

// The line an answer uses to refuse a stream it does not take.
std::string RejectedLine(const sdp_media_t* media) {
    // A type that is no token (empty, longer than 32 or with odd bytes) becomes "application", so
    // nothing from the peer that could break the answer's line is copied into it.
    const std::string head =
        std::string("m=") + (IsToken(media->m_type_name) ? media->m_type_name : "application");
    // The stream's own format goes only with its own protocol: under the stand-in it may be no
    // payload number, and the answer no description at all.
    if (!IsToken(media->m_proto_name)) {
        // When the proto name cannot be copied, the line falls back to RTP/AVP with format 0,
        // which keeps the answer's m= line well formed.
        return head + " 0 RTP/AVP 0";
    }
    std::string format = "0";
    if (media->m_rtpmaps != nullptr) {
        // The first rtpmap's number is used; rm_pt is numeric, so it needs no token check.
        format = std::to_string(media->m_rtpmaps->rm_pt);
    } else if (media->m_format != nullptr && IsToken(media->m_format->l_text)) {
        format = media->m_format->l_text;
    }
    return head + " 0 " + media->m_proto_name + " " + format;
}

bool NameIs(const sdp_rtpmap_t* map, const char* name) {
    // An rtpmap without an encoding name is accepted on its payload number alone; a name that is
    // present must match ignoring case, so "pcma" matches PCMA.
    return map->rm_encoding == nullptr || *map->rm_encoding == '\0' ||
           strcasecmp(map->rm_encoding, name) == 0;
}

// Fills the codec and telephone-event of an audio stream; false when it has no codec we have.
bool PickCodec(const sdp_media_t* media, RemoteAudio* audio) {
    // Only the first match of each kind is kept, so the peer's order decides: rtpmaps for 8, 0 and
    // 101 telephone-event/8000 give payload 8 and DTMF 101.
    for (const sdp_rtpmap_t* map = media->m_rtpmaps; map != nullptr; map = map->rm_next) {
        const int pt = map->rm_pt;
        const char* name = CodecName(pt);
        if (audio->payload < 0 && name != nullptr && NameIs(map, name)) {
            audio->payload = pt;
        }
        if (audio->dtmf_payload < 0 && map->rm_encoding != nullptr &&
            strcasecmp(map->rm_encoding, "telephone-event") == 0 && map->rm_rate == 8000) {
            audio->dtmf_payload = pt;
        }
    }
    return audio->payload >= 0;
}

std::string Head(const LocalAudio& local) {
    // The o= and c= lines share the local IPv4 address, and t=0 0 marks a session with no set
    // start or end.
    return "v=0\r\no=tovan " + std::to_string(local.session_id) + " " +
           std::to_string(local.version) + " IN IP4 " + local.address + "\r\ns=-\r\nc=IN IP4 " +
           local.address + "\r\nt=0 0\r\n";
}

}  // namespace

// The static payload numbers of the three codecs; PickCodec and MakeAnswer both rely on this
// mapping.
const char* CodecName(int payload) {
    switch (payload) {
        case 0:
            return "PCMU";
        case 8:
            return "PCMA";
        case 9:
            return "G722";
        default:
            return nullptr;
    }
}

std::optional<RemoteAudio> ReadRemoteAudio(std::string_view text, std::string* why) {
    std::string ignored;
    // why may be null; reason then points at a local string, so every path below can set it the
    // same way.
    std::string& reason = why != nullptr ? *why : ignored;
    if (text.empty()) {
        reason = "no session description";
        return std::nullopt;
    }
    // Both limits are checked before any parsing; the size bound also keeps text.size() within
    // issize_t for the cast below.
    if (text.size() > kMaxText || text.find('\0') != std::string_view::npos) {
        reason = "session description too large or not text";
        return std::nullopt;
    }
    // This check must come before sdp_parse: it keeps m= lines of the form that sofia loops on
    // from ever reaching it.
    if (!MediaLinesReadable(text)) {
        reason = "unreadable session description: an m= line out of form";
        return std::nullopt;
    }
    std::unique_ptr<sdp_parser_t, ParserFree> parser(
        sdp_parse(nullptr, text.data(), static_cast<issize_t>(text.size()), 0));
    // A null parser is reported as out of memory; a parser with no session gives sofia's own error
    // text.
    const sdp_session_t* session = parser ? sdp_session(parser.get()) : nullptr;
    if (session == nullptr) {
        const char* error = parser ? sdp_parsing_error(parser.get()) : nullptr;
        reason = std::string("unreadable session description: ") +
                 (error != nullptr ? error : "out of memory");
        return std::nullopt;
    }
    RemoteAudio audio;
    bool found = false;
    // Set before the loop so that a description with no audio stream reports this; each refused
    // audio stream overwrites it, so the last refusal's reason is the one returned.
    reason = "no audio stream";
    for (const sdp_media_t* media = session->sdp_media; media != nullptr; media = media->m_next) {
        // Once one audio stream is taken, any later audio stream is refused too, which leaves one
        // audio stream per call.
        if (found || media->m_type != sdp_media_audio) {
            audio.media_lines.push_back(RejectedLine(media));
            continue;
        }
        const sdp_connection_t* connection = ConnectionOf(session, media);
        RemoteAudio candidate;
        // A port above 65535 cannot fit RemoteAudio::port's range of 1 to 65535.
        if (media->m_rejected || media->m_port == 0 || media->m_port > 65535) {
            reason = "audio stream without a port";
        } else if (media->m_proto != sdp_proto_rtp) {
            reason = "audio stream not on RTP/AVP";
        } else if (connection == nullptr || connection->c_nettype != sdp_net_in ||
                   connection->c_addrtype != sdp_addr_ip4 || !IsIpv4(connection->c_address)) {
            reason = "audio stream without an IPv4 address";
        } else if (!PickCodec(media, &candidate)) {
            reason = "no common codec";
        } else {
            found = true;
            audio.address = connection->c_address;
            audio.port = static_cast<int>(media->m_port);
            audio.payload = candidate.payload;
            audio.dtmf_payload = candidate.dtmf_payload;
            // The empty string marks where MakeAnswer puts its audio section.
            audio.media_lines.emplace_back();
            continue;
        }
        audio.media_lines.push_back(RejectedLine(media));
    }
    if (!found) {
        return std::nullopt;
    }
    // On success why is left empty.
    reason.clear();
    return audio;
}

std::string MakeOffer(const LocalAudio& local) {
    const std::string dtmf = std::to_string(kOfferedDtmf);
    // The formats are listed as PCMU, PCMA, G722 and then telephone-event, and each gets an rtpmap
    // line; fmtp 0-15 offers events 0 to 15.
    return Head(local) + "m=audio " + std::to_string(local.port) + " RTP/AVP 0 8 9 " + dtmf +
           "\r\n"
           "a=rtpmap:0 PCMU/8000\r\n"
           "a=rtpmap:8 PCMA/8000\r\n"
           "a=rtpmap:9 G722/8000\r\n"
           "a=rtpmap:" +
           dtmf + " telephone-event/8000\r\na=fmtp:" + dtmf +
           " 0-15\r\n"
           "a=ptime:20\r\n"
           "a=sendrecv\r\n";
}

std::string MakeAnswer(const LocalAudio& local, const RemoteAudio& offer) {
    const char* name = CodecName(offer.payload);
    // A payload that is not one of the three, as a RemoteAudio not made by ReadRemoteAudio could
    // carry, falls back to PCMU on 0.
    const std::string pt = std::to_string(name != nullptr ? offer.payload : 0);
    // The peer's own telephone-event number is echoed rather than 101, because the answer uses the
    // offerer's payload numbers.
    const std::string dtmf = std::to_string(offer.dtmf_payload);
    std::string audio = "m=audio " + std::to_string(local.port) + " RTP/AVP " + pt;
    if (offer.dtmf_payload >= 0) {
        audio += " " + dtmf;
    }
    audio += "\r\na=rtpmap:" + pt + " " + (name != nullptr ? name : "PCMU") + "/8000\r\n";
    if (offer.dtmf_payload >= 0) {
        audio += "a=rtpmap:" + dtmf + " telephone-event/8000\r\na=fmtp:" + dtmf + " 0-15\r\n";
    }
    audio += "a=ptime:20\r\na=sendrecv\r\n";

    std::string text = Head(local);
    bool placed = false;
    for (const std::string& line : offer.media_lines) {
        // Only the first empty entry takes the audio section; any later empty entry is dropped.
        if (line.empty() && !placed) {
            text += audio;
            placed = true;
        } else if (!line.empty()) {
            text += line + "\r\n";
        }
    }
    // With no placeholder, for example when media_lines is empty, the audio section is appended
    // after the head.
    if (!placed) {
        text += audio;
    }
    return text;
}

}  // namespace tovan::sipcall
