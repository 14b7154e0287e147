// What the agent reads from a SIP message sofia has parsed: the peer's names and the session
// description it carries, and the fixed text fields the console's records hold them in. Pure
// functions on the message; the fuzz target reaches them without a SIP stack.
// Threads: any; no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sofia-sip/sip.h>

namespace tovan::sipcall {

// Copies text into a fixed field, cut at a character boundary, always NUL-terminated.
void CopyText(char* field, size_t size, const std::string& text);

// A display name without its quotes and escapes, and without control characters.
std::string Unquote(const char* display);

// The user part of the peer's URI (its host when it has none), and its display name (the same
// when it has none). Nothing changes for a missing peer.
void PeerNames(const sip_addr_t* peer, std::string* user, std::string* display);

// The session description a message carries, or an empty view: a body of another content type
// is none.
std::string_view SdpBody(const sip_t* sip);

// The status code of the response a NOTIFY of a transfer reports (its message/sipfrag body,
// "SIP/2.0 180 Ringing"), with its reason phrase in *line; 0 when the body is none.
int SipfragStatus(const sip_t* sip, std::string* line);

}  // namespace tovan::sipcall
