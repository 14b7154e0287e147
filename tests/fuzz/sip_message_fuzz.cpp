// Fuzzes what the SIP agent makes of a message's text: sofia's parser with the message classes
// the agent's stacks use, then the agent's own reading of what it parsed: the peer's names as the
// console's records carry them, and the session description of an INVITE or of its answer, with
// the answer the console would send back. That answer must read back as the stream the console
// chose; a device sent anything else could not talk to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>

#include "sipcall_message.h"
#include "sipcall_registry.h"
#include "sipcall_sdp.h"

namespace {

using namespace tovan::sipcall;

// The names of a caller or callee as an incoming call's or an answer's record holds them.
void ReadPeer(const sip_addr_t* peer) {
    std::string user;
    std::string display;
    PeerNames(peer, &user, &display);
    char userField[64];
    char displayField[64];
    CopyText(userField, sizeof userField, user);
    CopyText(displayField, sizeof displayField, display);
    Printable(user);
}

void ReadSession(const sip_t* sip) {
    std::string why;
    const std::optional<RemoteAudio> remote = ReadRemoteAudio(SdpBody(sip), &why);
    Printable(why);
    if (!remote) {
        return;
    }
    LocalAudio local;
    local.address = "10.77.0.1";
    local.port = 40000;
    local.session_id = 1;
    const std::string answer = MakeAnswer(local, *remote);
    std::string again;
    const std::optional<RemoteAudio> read = ReadRemoteAudio(answer, &again);
    if (!read || read->address != local.address || read->port != local.port ||
        read->payload != remote->payload || read->dtmf_payload != remote->dtmf_payload) {
        std::fprintf(stderr, "sip_message_fuzz: the answer does not read back (%s):\n%s\n",
                     again.c_str(), answer.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    msg_t* msg = msg_make(sip_default_mclass(), MSG_DO_CANONIC, data, static_cast<ssize_t>(size));
    if (msg == nullptr) {
        return 0;
    }
    if (const sip_t* sip = sip_object(msg); sip != nullptr) {
        ReadPeer(sip->sip_from);
        ReadPeer(sip->sip_to);
        ReadSession(sip);
    }
    msg_destroy(msg);
    return 0;
}
