// The door-open request: the URL a device opens a relay on, sent by the HTTP client in the Tools
// folder. Threads: any; nothing is shared between requests.
#pragma once

#include <string>

#include "hidden_command.h"

namespace tovan {

// RFC 3986 percent-encoding of UTF-8 text: unreserved characters stay, every other byte is %XX.
std::string PercentEncode(const std::string& text);

// "http://%s/fcgi/do?action=OpenDoor&UserName=%s&Password=%s&DoorNum=%d" with user and password
// percent-encoded.
std::string OpenDoorUrl(const std::string& ip, const std::string& user, const std::string& password,
                        int door);

// The client's command for the URL: the URL goes on its standard input, so the password is
// never on a command line; the log text shows it masked.
HiddenCommand OpenDoorCommand(const std::string& curl, const std::string& ip,
                              const std::string& user, const std::string& password, int door);

// What a device answered a door request: its HTTP status (0: no answer) and, when the door did
// not open, why, in words a guard can act on.
struct DoorAnswer {
    int httpStatus = 0;
    std::string failure;
    bool Opened() const { return httpStatus >= 200 && httpStatus <= 299; }
};

// Asks the device to open relay door (1-4). Only an HTTP 2xx opened it: a redirect or a
// "not modified" opened nothing.
DoorAnswer RequestDoor(const char16_t* ip, const char16_t* user, const char16_t* password,
                       int door);

// The status of the answer as the client reports it after its output ("HTTP 302"); 0 when
// there is none.
int ReadHttpStatus(const std::string& printed);
// The client's own error number from what it printed ("curl: (28) …"); 0 when there is none.
int ReadClientError(const std::string& printed);
// Why a door did not open, in plain words, from the HTTP status (0: none) and the client's error
// number (0: none); ip names the address where nothing answers.
std::string DoorFailureText(int httpStatus, int clientError, const std::string& ip);
// The plain words for a failure as older versions stored it (the client's own text, such as
// "curl: (28) Operation timed out …"); the text itself when it is not one.
std::string PlainDoorFailure(const std::string& stored);

// Opens relay door (1-4) of the device: 0 when the device answered with success (HTTP 2xx), -1
// otherwise (not a valid IPv4 address, no answer within the limit, refused, no client).
int OpenDoor(const char16_t* ip, const char16_t* user, const char16_t* password, int door);

// How long the device has to answer.
inline constexpr int kOpenDoorTimeLimitSeconds = 10;

}  // namespace tovan
