/*
 * Checks how the call code reads and writes SDP. ReadRemoteAudio is given an offer from a real
 * softphone and built descriptions, and it must return the address, port, codec and
 * telephone-event payload of the first usable audio stream, or fail with a reason. MakeOffer and
 * MakeAnswer must produce text that ReadRemoteAudio reads back. The answer must keep each offered
 * stream line in place and give every stream but the chosen audio port zero. The only thing the
 * tests share is the Sdp helper, which puts an optional connection line between a fixed session
 * header and the media section.
 */
#include "sipcall_sdp.h"

#include <gtest/gtest.h>

namespace tovan::sipcall {
namespace {

// What baresip 1.0.0 offers.
const char* const kBaresipOffer =
    "v=0\r\no=- 2828724669 395526864 IN IP4 127.0.0.3\r\ns=-\r\nc=IN IP4 127.0.0.3\r\nt=0 0\r\n"
    "a=tool:baresip 1.0.0\r\nm=audio 14128 RTP/AVP 0 8 9 101\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:9 G722/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\na=sendrecv\r\na=label:1\r\na=rtcp-rsize\r\n"
    "a=ssrc:2337678135 cname:sip:device@127.0.0.3\r\na=minptime:20\r\na=ptime:20\r\n";

// The connection text is spliced in as given, so an empty string yields a description with no c=
// line at all, which the no-address refusal case needs.
std::string Sdp(const std::string& connection, const std::string& media) {
    return "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\n" + connection + "t=0 0\r\n" + media;
}

// Payload is the first format on the m= line that the console can use, taken in the peer's order,
// and dtmf is -1 unless telephone-event at 8000 Hz is mapped. For example, "8 0" gives 8, not 0,
// and "96 9 97" skips opus, takes 9, and reads 97 as telephone-event/8000, giving dtmf 97.
TEST(SessionDescription, ReadsTheAudioStreamTheConsoleCanUse) {
    const std::string session_c = "c=IN IP4 10.0.0.2\r\n";
    const struct {
        const char* what;
        std::string text;
        std::string address;
        int port;
        int payload;
        int dtmf;
    } cases[] = {
        {"baresip", kBaresipOffer, "127.0.0.3", 14128, 0, 101},
        {"peer order wins", Sdp(session_c, "m=audio 4000 RTP/AVP 8 0\r\n"), "10.0.0.2", 4000, 8,
         -1},
        {"G722, dynamic telephone-event",
         Sdp(session_c,
             "m=audio 4002 RTP/AVP 96 9 97\r\na=rtpmap:96 opus/48000/2\r\n"
             "a=rtpmap:97 telephone-event/8000\r\n"),
         "10.0.0.2", 4002, 9, 97},
        {"telephone-event at 48 kHz is not ours",
         Sdp(session_c, "m=audio 4004 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/48000\r\n"),
         "10.0.0.2", 4004, 0, -1},
        {"media address wins", Sdp(session_c, "m=audio 4006 RTP/AVP 0\r\nc=IN IP4 10.0.0.9\r\n"),
         "10.0.0.9", 4006, 0, -1},
        {"first usable audio after video and a refused audio",
         Sdp(session_c,
             "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
             "m=audio 0 RTP/AVP 0\r\nm=audio 4008 RTP/AVP 8\r\n"),
         "10.0.0.2", 4008, 8, -1},
        {"a port count, and streams not on RTP around it",
         Sdp(session_c,
             "m=image 0 udptl t38\r\nm=audio 4010/2 RTP/AVP 0\r\nm=message 9 TCP/MSRP *\r\n"),
         "10.0.0.2", 4010, 0, -1},
    };
    // SCOPED_TRACE names the case in any failure, and why is printed only when reading fails, so
    // the reader's stated reason shows up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const std::optional<RemoteAudio> audio = ReadRemoteAudio(c.text, &why);
        ASSERT_TRUE(audio) << why;
        EXPECT_EQ(audio->address, c.address);
        EXPECT_EQ(audio->port, c.port);
        EXPECT_EQ(audio->payload, c.payload);
        EXPECT_EQ(audio->dtmf_payload, c.dtmf);
    }
}

// Each text must be refused with a reason: empty or non-SDP text, a NUL kept by the explicit
// length, 20000 bytes, no usable audio, only codecs the reader lacks, a zero or out-of-range port,
// a secure profile, a static payload remapped to another codec, an address that is missing, IPv6,
// a name or malformed, an empty format list, or a malformed media line after a good audio line, so
// one bad line spoils the whole description.
TEST(SessionDescription, RefusesWhatTheConsoleCannotUse) {
    const std::string c4 = "c=IN IP4 10.0.0.2\r\n";
    const std::string cases[] = {
        "",
        "hello",
        std::string("v=0\r\n\0\r\n", 7),
        std::string(20000, 'v'),
        Sdp(c4, ""),
        Sdp(c4, "m=video 5000 RTP/AVP 96\r\n"),
        Sdp(c4, "m=audio 4000 RTP/AVP 3 18\r\n"),  // GSM, G729
        Sdp(c4, "m=audio 0 RTP/AVP 0\r\n"),        // refused
        Sdp(c4, "m=audio 70000 RTP/AVP 0\r\n"),    // no port
        Sdp(c4, "m=audio 4000 RTP/SAVP 0\r\n"),    // encrypted
        Sdp(c4, "m=audio 4000 RTP/AVP 8\r\na=rtpmap:8 opus/48000\r\n"),
        Sdp("", "m=audio 4000 RTP/AVP 0\r\n"),                         // no address
        Sdp("c=IN IP6 ::1\r\n", "m=audio 4000 RTP/AVP 0\r\n"),         // IPv6
        Sdp("c=IN IP4 door.local\r\n", "m=audio 4000 RTP/AVP 0\r\n"),  // a name
        Sdp("c=IN IP4 300.1.1.1\r\n", "m=audio 4000 RTP/AVP 0\r\n"),
        Sdp("c=IN IP4 1.2.3.4.5.6.7.8.9\r\n", "m=audio 4000 RTP/AVP 0\r\n"),
        Sdp(c4, "m=audio 4000 RTP/AVP\r\n"),
        Sdp(c4, "m=audio -1 RTP/AVP 0\r\n"),
        // Formats sofia would read forever, were it given them.
        Sdp(c4, "m=audio 4000 RTP/AVP 0\r\nm=application 5000 TCP @\r\n"),
        Sdp(c4, "m=audio 4000 RTP/AVP 0\r\nm=image 9 udptl /t38\r\n"),
        Sdp(c4, "m=audio 4000 RTP/AVP 0\r\n m=text 9 TCP \t\r\n"),
        Sdp(c4,
            "m=audio 4000 RTP/\xa4\xa4"
            "AVP 0\r\n"),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_FALSE(ReadRemoteAudio(text, &why));
        // The reason must be filled on every refusal, not just on some of them.
        EXPECT_FALSE(why.empty());
    }
}

// The offer built from local reads back at its own address and port with payload 0 and
// telephone-event 101. The answer to a peer offering video and then "9 8 98" keeps the video line
// at port zero and answers audio with 9 and 98 only. That is the peer's first usable codec and the
// peer's own telephone-event number, not 101.
TEST(SessionDescription, OfferAndAnswerReadBack) {
    LocalAudio local{"192.168.1.5", 20002, 42, 1};
    const std::optional<RemoteAudio> offer = ReadRemoteAudio(MakeOffer(local), nullptr);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->address, "192.168.1.5");
    EXPECT_EQ(offer->port, 20002);
    EXPECT_EQ(offer->payload, 0);
    EXPECT_EQ(offer->dtmf_payload, 101);

    // An answer takes the peer's codec and telephone-event, and refuses its video in place.
    const std::optional<RemoteAudio> peer =
        ReadRemoteAudio(Sdp("c=IN IP4 10.0.0.2\r\n",
                            "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                            "m=audio 4000 RTP/AVP 9 8 98\r\na=rtpmap:98 telephone-event/8000\r\n"),
                        nullptr);
    ASSERT_TRUE(peer);
    const std::string answer = MakeAnswer(local, *peer);
    // Both lines are searched for together, so the stream order and the refused video's port zero
    // are checked at once.
    EXPECT_NE(answer.find("m=video 0 RTP/AVP 96\r\nm=audio 20002 RTP/AVP 9 98\r\n"),
              std::string::npos)
        << answer;
    const std::optional<RemoteAudio> back = ReadRemoteAudio(answer, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payload, 9);
    EXPECT_EQ(back->dtmf_payload, 98);
    EXPECT_EQ(back->port, 20002);
    // CodecName gives a name for a payload it knows and nullptr for one it lacks, such as 18.
    EXPECT_EQ(CodecName(9), std::string("G722"));
    EXPECT_EQ(CodecName(18), nullptr);
}

// Whatever other stream the offer carries, the answer must refuse it with port zero and still read
// back with the peer's codec 8. Plain video and image lines are echoed with port zero, but a line
// whose protocol is long and unusual and whose formats are "9P+" is answered as "m=video 0 RTP/AVP
// 0" instead of being copied.
TEST(SessionDescription, AnAnswerReadsBackWhateverStreamsTheOfferHad) {
    const LocalAudio local{"192.168.1.5", 20002, 42, 1};
    const std::string longProto = "RTP" + std::string(40, '+') + "/AVP";
    const struct {
        std::string offered;
        std::string refused;
    } cases[] = {
        {"m=video 5000 RTP/AVP 96\r\n", "m=video 0 RTP/AVP 96\r\n"},
        {"m=image 5000 udptl t38\r\n", "m=image 0 udptl t38\r\n"},
        {"m=video 5000 " + longProto + " 9P+\r\n", "m=video 0 RTP/AVP 0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        const std::optional<RemoteAudio> offer = ReadRemoteAudio(
            Sdp("c=IN IP4 10.0.0.2\r\n", "m=audio 4000 RTP/AVP 8\r\n" + c.offered), nullptr);
        ASSERT_TRUE(offer);
        const std::string answer = MakeAnswer(local, *offer);
        EXPECT_NE(answer.find(c.refused), std::string::npos) << answer;
        std::string why;
        const std::optional<RemoteAudio> back = ReadRemoteAudio(answer, &why);
        // The answer is printed so a failure shows what the reader refused in it.
        ASSERT_TRUE(back) << why << "\n" << answer;
        EXPECT_EQ(back->payload, 8);
    }
}

}  // namespace
}  // namespace tovan::sipcall
