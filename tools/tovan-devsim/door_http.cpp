/*
 * Reads and answers the console's door-open request over HTTP, working only on text and keeping no
 * state. DoorHeadLength finds where the head ends in the bytes received so far. ReadDoorRequest
 * splits that head into lines and refuses control bytes and bad header lines. It then requires a
 * GET of /fcgi/do over HTTP/1.0 or 1.1 and passes the query to ReadQuery, which percent-decodes
 * each pair into a DoorRequest. DoorReply and DoorRedirect build whole responses that say
 * Connection: close.
 */
#include "door_http.h"

#include <optional>
#include <vector>

#include "percent_decode.h"

namespace devsim {

namespace {

// The target must equal this exactly up to its '?'.
constexpr std::string_view kPath = "/fcgi/do";

// Bytes no request head carries outside its line ends; a tab may stand in header values.
bool HasControl(std::string_view line) {
    for (unsigned char c : line) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Empty parts are kept: n separators give n+1 parts, so "a&&b" gives "a", "" and "b", and empty
// text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The head's lines without their ends (CRLF, or a bare LF as lenient servers take it), up to
// the blank line.
std::vector<std::string_view> HeadLines(std::string_view head) {
    // The blank line ends the list, so anything after it, such as a body, is dropped.
    std::vector<std::string_view> lines;
    for (std::string_view line : Split(head, '\n')) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

bool ValidHeader(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return false;
    }
    // A name holds no white space; a line starting with it would be an obsolete continuation.
    const std::string_view name = line.substr(0, colon);
    return name.find(' ') == std::string_view::npos && name.find('\t') == std::string_view::npos;
}

// At most nine digits, so the value cannot overflow unsigned before the range check. Leading zeros
// pass, so "004" is door 4, and anything outside 1 to 4 is refused. door is written only on
// success.
bool ParseDoor(std::string_view text, unsigned& door) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 4) {
        return false;
    }
    door = value;
    return true;
}

// A pair without '=' decodes to an empty value, so a bare "DoorNum" fails in ParseDoor. Any pair
// that PercentDecode cannot decode refuses the whole query.
bool ReadQuery(std::string_view query, DoorRequest& request) {
    std::optional<std::string> action;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> door;
    for (std::string_view piece : Split(query, '&')) {
        if (piece.empty()) {
            continue;
        }
        const size_t equals = piece.find('=');
        const std::optional<std::string> name = PercentDecode(piece.substr(0, equals));
        const std::optional<std::string> value = PercentDecode(
            equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
        if (!name || !value) {
            return false;
        }
        std::optional<std::string>* slot = *name == "action"     ? &action
                                           : *name == "UserName" ? &user
                                           : *name == "Password" ? &password
                                           : *name == "DoorNum"  ? &door
                                                                 : nullptr;
        if (slot == nullptr) {
            continue;  // what the device does not know it ignores
        }
        if (slot->has_value()) {
            return false;  // twice: which one counts would be a guess
        }
        *slot = *value;
    }
    // ParseDoor is checked last, so on any failure request.door has not been written.
    if (!action || *action != "OpenDoor" || !user || !password || !door ||
        !ParseDoor(*door, request.door)) {
        return false;
    }
    request.user = *user;
    request.password = *password;
    return true;
}

}  // namespace

// Example "GET / HTTP/1.1\r\n\r\n": the first '\n' is at 15 and 16 to 17 hold "\r\n", so the
// result is 18, the whole text. With LF alone ("...1.1\n\n") it is 16.
size_t DoorHeadLength(std::string_view received) {
    // The first blank line ends the head, whether lines end in CRLF or in LF alone.
    for (size_t at = received.find('\n'); at != std::string_view::npos;
         at = received.find('\n', at + 1)) {
        if (at + 1 < received.size() && received[at + 1] == '\n') {
            return at + 2;
        }
        if (at + 2 < received.size() && received[at + 1] == '\r' && received[at + 2] == '\n') {
            return at + 3;
        }
    }
    return 0;
}

bool ReadDoorRequest(std::string_view head, DoorRequest& request) {
    const std::vector<std::string_view> lines = HeadLines(head);
    if (lines.empty()) {
        return false;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        // Every line is checked before the request line is taken apart, so a bad header refuses a
        // request line that is otherwise valid.
        if (HasControl(lines[i]) || (i > 0 && !ValidHeader(lines[i]))) {
            return false;
        }
    }
    // The split is on single spaces, so a doubled space makes a fourth, empty word and the request
    // is refused.
    const std::vector<std::string_view> words = Split(lines[0], ' ');
    if (words.size() != 3 || words[0] != "GET" ||
        (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0")) {
        return false;
    }
    const std::string_view target = words[1];
    const size_t question = target.find('?');
    // When there is no '?', substr(0, npos) is the whole target; a bare /fcgi/do matches the path
    // and is still refused for having no query.
    if (target.substr(0, question) != kPath || question == std::string_view::npos) {
        return false;
    }
    return ReadQuery(target.substr(question + 1), request);
}

std::string DoorReply(int status) {
    // Any status other than 200 or 401 is given the reason "Bad Request".
    const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : "Bad Request";
    // The body is the reason phrase itself, so 401 sends "Unauthorized" with a Content-Length of
    // 12.
    const std::string body = reason;
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\n"
           "Content-Type: text/plain\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           body;
}

// An empty body, with Location pointing at the root of the given address.
std::string DoorRedirect(const std::string& ip) {
    return "HTTP/1.1 302 Found\r\n"
           "Location: http://" +
           ip +
           "/\r\n"
           "Content-Length: 0\r\n"
           "Connection: close\r\n"
           "\r\n";
}

}  // namespace devsim
