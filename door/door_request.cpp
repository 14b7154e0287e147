/*
 * Builds the door-open URL with percent-encoded credentials and runs curl on it, passing the URL
 * through a config read from standard input. It then turns what curl printed into an HTTP status
 * and a plain-words failure. RequestDoor checks the address and door, runs the command, reads the
 * status written by --write-out, and maps that status or curl's error number to text. OpenDoor
 * reduces the answer to 0 or -1, and PlainDoorFailure applies the same mapping to stored client
 * text.
 */
#include "door_request.h"

#include "helpers.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// "http://%s/fcgi/do?action=OpenDoor&UserName=%s&Password=%s&DoorNum=%d", filled in order.
std::string Format(const std::string& ip, const std::string& user, const std::string& password,
                   int door) {
    // Format encodes nothing itself. OpenDoorUrl encodes user and password before calling it, and
    // the log line passes "***" as the password.
    return "http://" + ip + "/fcgi/do?action=OpenDoor&UserName=" + user + "&Password=" + password +
           "&DoorNum=" + std::to_string(door);
}

}  // namespace

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            // The high and low nibble each pick an upper-case hex digit. A space (0x20) becomes
            // "%20", and a two-byte UTF-8 character becomes two escapes.
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string OpenDoorUrl(const std::string& ip, const std::string& user, const std::string& password,
                        int door) {
    return Format(ip, PercentEncode(user), PercentEncode(password), door);
}

HiddenCommand OpenDoorCommand(const std::string& curl, const std::string& ip,
                              const std::string& user, const std::string& password, int door) {
    HiddenCommand command;
    // -q first: no personal curl settings may change the request. No proxy: devices are local.
    command.arguments = {curl,          "-q",
                         "--silent",    "--show-error",
                         "--write-out", "\nHTTP %{http_code}\n",
                         "--noproxy",   "*",
                         "--max-time",  std::to_string(kOpenDoorTimeLimitSeconds),
                         "--output",    "/dev/null",
                         "--config",    "-"};
    // The encoded URL holds no quote or backslash, so it stands in the config line as it is.
    command.input = "url = \"" + OpenDoorUrl(ip, user, password, door) + "\"\n";
    // The log shows the encoded user but never the password.
    command.logText = curl + " \"" + Format(ip, PercentEncode(user), "***", door) + "\"";
    // The process limit is five seconds over curl's --max-time. This leaves curl room to stop on
    // its own limit and report error 28.
    command.timeLimitMs = (kOpenDoorTimeLimitSeconds + 5) * 1000;
    return command;
}

int ReadHttpStatus(const std::string& printed) {
    // rfind takes the last "HTTP " so text printed earlier cannot pass for the status line. Three
    // characters must follow the marker: "HTTP 302" gives 302, and curl's "HTTP 000" for no
    // response gives 0.
    const size_t at = printed.rfind("HTTP ");
    if (at == std::string::npos || printed.size() < at + 8) {
        return 0;
    }
    int status = 0;
    for (size_t i = at + 5; i < at + 8; ++i) {
        const char c = printed[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

int ReadClientError(const std::string& printed) {
    const size_t at = printed.find("curl: (");
    if (at == std::string::npos) {
        return 0;
    }
    int code = 0;
    // Reads at most three digits and keeps them only when ')' follows. "curl: (28) Operation timed
    // out" gives 28, and "curl: (1234)" gives 0.
    size_t i = at + 7;
    for (; i < printed.size() && i < at + 10 && printed[i] >= '0' && printed[i] <= '9'; ++i) {
        code = code * 10 + (printed[i] - '0');
    }
    return i < printed.size() && printed[i] == ')' ? code : 0;
}

std::string DoorFailureText(int httpStatus, int clientError, const std::string& ip) {
    const std::string limit = std::to_string(kOpenDoorTimeLimitSeconds);
    // Checked first because these statuses point at the credentials rather than the door.
    if (httpStatus == 401 || httpStatus == 403) {
        return "The door refused the user name or password: check them in the device editor.";
    }
    // From RequestDoor this is never 2xx: a 2xx that came with a failed client run is cleared to 0
    // before this call.
    if (httpStatus != 0) {
        return "The door answered HTTP " + std::to_string(httpStatus) + " and did not open.";
    }
    // Reached only without an HTTP status. Error numbers not listed here, and 0, get the generic
    // line.
    switch (clientError) {
        case 28:  // time-out
            return "The door did not answer within " + limit + " s.";
        case 7:  // connection refused, no route, host unreachable
            return "Nothing answers at " + (ip.empty() ? std::string("the door's address") : ip) +
                   ": check the address, and that the door is on and connected.";
        case 52:  // an empty reply
        case 56:  // the connection broke
            return "The door broke off its answer.";
        default:
            return "The door gave no answer.";
    }
}

std::string PlainDoorFailure(const std::string& stored) {
    const int code = ReadClientError(stored);
    // Only text starting with "curl: (" and holding a readable number is rewritten. No address is
    // passed, so code 7 names "the door's address". Any other text comes back unchanged.
    return code != 0 && stored.rfind("curl: (", 0) == 0 ? DoorFailureText(0, code, {}) : stored;
}

DoorAnswer RequestDoor(const char16_t* ip, const char16_t* user, const char16_t* password,
                       int door) {
    DoorAnswer answer;
    // The address comes from the store; one that is not plain IPv4 could point the URL anywhere.
    if (ip == nullptr || !IsValidIPv4(ip) || door < 1 || door > 4) {
        LogWarn("%s: not a door to open (%s, %d)", "OpenDoor",
                ip != nullptr ? ToUtf8(ip).c_str() : "", door);
        answer.failure = "no such door";
        return answer;
    }
    // A null user or password is sent as an empty string.
    const HiddenCommand command = OpenDoorCommand(
        GetAppPathUtf8(u"Tools/curl"), ToUtf8(ip), ToUtf8(user != nullptr ? user : u""),
        ToUtf8(password != nullptr ? password : u""), door);
    LogInfo("%s", command.logText.c_str());
    std::string printed;
    const int result = RunHiddenCommand(command, &printed);
    answer.httpStatus = ReadHttpStatus(printed);
    // Success needs both a 2xx status and the client exiting with 0.
    if (answer.Opened() && result == 0) {
        return answer;
    }
    if (answer.Opened()) {
        answer.httpStatus = 0;  // a client that failed after a 2xx opened nothing we know of
    }
    // The client's own words stay in the log; the operator gets plain ones.
    std::string words;
    // When no "HTTP " marker is found, rfind gives npos and substr keeps the whole output. Line
    // breaks become spaces so the log stays on one line.
    for (const char c : printed.substr(0, printed.rfind("HTTP "))) {
        words += c == '\n' || c == '\r' ? ' ' : c;
    }
    while (!words.empty() && words.back() == ' ') {
        words.pop_back();
    }
    // No output together with a failed exit is taken as the client never having run. The -1 makes
    // the failure name the program instead of a client error.
    const int clientError = printed.empty() && result != 0 ? -1 : ReadClientError(printed);
    answer.failure = clientError == -1
                         ? "The door-open program (Tools/curl) could not be run."
                         : DoorFailureText(answer.httpStatus, clientError, ToUtf8(ip));
    LogWarn("%s: door %d of %s did not open: %s (%s)", "OpenDoor", door, ToUtf8(ip).c_str(),
            answer.failure.c_str(),
            words.empty() ? ("HTTP " + std::to_string(answer.httpStatus)).c_str() : words.c_str());
    return answer;
}

int OpenDoor(const char16_t* ip, const char16_t* user, const char16_t* password, int door) {
    // Only a 2xx answer counts as opened, so a redirect or a failed run gives -1.
    return RequestDoor(ip, user, password, door).Opened() ? 0 : -1;
}

}  // namespace tovan
