/*
 * Reads peer names, session descriptions and transfer status lines from messages sofia has already
 * parsed, and fits text into the console's fixed fields. Each function works only on its
 * arguments. SipfragStatus alone allocates, in a home of its own that it frees before it returns.
 * Unquote serves both PeerNames and SipfragStatus, so display names and reason phrases lose
 * control characters the same way.
 */
#include "sipcall_message.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include <sofia-sip/sip_protos.h>
#include <sofia-sip/su_alloc.h>

namespace tovan::sipcall {

void CopyText(char* field, size_t size, const std::string& text) {
    size_t length = std::min(text.size(), size - 1);
    if (length < text.size()) {
        // When the cut falls inside a UTF-8 character, back up over continuation bytes so the
        // whole character goes: with size 4, "abé" (61 62 C3 A9) gives length 3, text[3] is A9, so
        // length drops to 2 and "ab" is copied.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::string Unquote(const char* display) {
    std::string text;
    if (display == nullptr) {
        return text;
    }
    const size_t length = std::strlen(display);
    // Only text that both starts and ends with a double quote is unescaped; a lone or unmatched
    // quote stays as ordinary text.
    const bool quoted = length >= 2 && display[0] == '"' && display[length - 1] == '"';
    const char* p = quoted ? display + 1 : display;
    const char* end = quoted ? display + length - 1 : display + length;
    for (; p < end; ++p) {
        // Inside quotes a backslash keeps the character after it, quote or not; a backslash just
        // before the closing quote has nothing to escape and is kept.
        if (quoted && *p == '\\' && p + 1 < end) {
            ++p;
        }
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) {
            text += *p;
        }
    }
    // Trailing spaces are trimmed after control characters are dropped, so "Desk 1 \t" also ends
    // as "Desk 1".
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

void PeerNames(const sip_addr_t* peer, std::string* user, std::string* display) {
    if (peer == nullptr) {
        return;
    }
    const url_t* url = peer->a_url;
    if (url->url_user != nullptr && *url->url_user != '\0') {
        *user = url->url_user;
    } else if (url->url_host != nullptr) {
        *user = url->url_host;
    }
    *display = Unquote(peer->a_display);
    if (display->empty()) {
        *display = *user;
    }
}

std::string_view SdpBody(const sip_t* sip) {
    if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_payload->pl_data == nullptr) {
        return {};
    }
    const sip_content_type_t* type = sip->sip_content_type;
    // A body without a Content-Type is still taken as SDP; only a type that names something else
    // is refused.
    if (type != nullptr && type->c_type != nullptr &&
        strcasecmp(type->c_type, "application/sdp") != 0) {
        return {};
    }
    return {sip->sip_payload->pl_data, static_cast<size_t>(sip->sip_payload->pl_len)};
}

int SipfragStatus(const sip_t* sip, std::string* line) {
    if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_payload->pl_data == nullptr) {
        return 0;
    }
    const sip_content_type_t* type = sip->sip_content_type;
    if (type == nullptr || type->c_type == nullptr ||
        strncasecmp(type->c_type, "message/sipfrag", 15) != 0) {
        return 0;
    }
    // The fragment's first line is a status line: sofia reads it as it reads any response's.
    const std::string_view body(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    const std::string first(body.substr(0, body.find_first_of("\r\n")));
    su_home_t home[1] = {SU_HOME_INIT(home)};
    const sip_status_t* status = sip_status_make(home, first.c_str());
    const int code = status != nullptr ? status->st_status : 0;
    // A line sofia cannot parse, or a code below 100, counts as no status, and *line is then left
    // as it was.
    if (code >= 100 && line != nullptr) {
        *line = (std::to_string(code) + " " + Unquote(status->st_phrase)).substr(0, 80);
    }
    su_home_deinit(home);
    return code >= 100 ? code : 0;
}

}  // namespace tovan::sipcall
