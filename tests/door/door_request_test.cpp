// The door-open request's URL and client command for a table of accounts, and refusals before
// any client runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_request.h"

namespace tovan {
namespace {

// Each row checks percent-encoding of user and password: a space becomes %20, '&' %26, '=' %3D,
// quotes, ';', '$' and parentheses are encoded, the UTF-8 bytes C3 BC become %C3%BC, and only
// letters, digits and "-_.~" pass unchanged, so no value can add a query field.
TEST(DoorRequest, UrlAndCommandForATableOfAccounts) {
    const struct {
        const char* ip;
        const char* user;
        const char* password;
        int door;
        const char* url;
    } cases[] = {
        {"192.168.1.20", "admin", "123456", 3,
         "http://192.168.1.20/fcgi/do?action=OpenDoor&UserName=admin&Password=123456&DoorNum=3"},
        {"10.0.0.7", "", "", 1,
         "http://10.0.0.7/fcgi/do?action=OpenDoor&UserName=&Password=&DoorNum=1"},
        {"10.0.0.7", "a b&c=d", "p\"w'd;$(id)", 4,
         "http://10.0.0.7/fcgi/do?action=OpenDoor&UserName=a%20b%26c%3Dd"
         "&Password=p%22w%27d%3B%24%28id%29&DoorNum=4"},
        {"10.0.0.7", "T\xC3\xBCr", "+%/?#\\", 2,
         "http://10.0.0.7/fcgi/do?action=OpenDoor&UserName=T%C3%BCr"
         "&Password=%2B%25%2F%3F%23%5C&DoorNum=2"},
        {"10.0.0.7", "A-z_0.9~", "x", 2,
         "http://10.0.0.7/fcgi/do?action=OpenDoor&UserName=A-z_0.9~&Password=x&DoorNum=2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenDoorUrl(c.ip, c.user, c.password, c.door), c.url) << c.user;
        const HiddenCommand command =
            OpenDoorCommand("/opt/Tools/curl", c.ip, c.user, c.password, c.door);
        // The arguments are the same for every account and hold nothing from ip, user or password;
        // "--config -" makes the client read its settings, the URL included, from its input.
        const std::vector<std::string> arguments = {"/opt/Tools/curl", "-q",
                                                    "--silent",        "--show-error",
                                                    "--write-out",     "\nHTTP %{http_code}\n",
                                                    "--noproxy",       "*",
                                                    "--max-time",      "10",
                                                    "--output",        "/dev/null",
                                                    "--config",        "-"};
        EXPECT_EQ(command.arguments, arguments);
        // The URL, and with it the password, travels on the client's input only.
        EXPECT_EQ(command.input, std::string("url = \"") + c.url + "\"\n");
        // The log shows the password as ***; the clear-text check is skipped for an empty
        // password, since "Password=" alone would match the masked text too.
        EXPECT_NE(command.logText.find("&Password=***&"), std::string::npos) << command.logText;
        if (*c.password != 0) {
            EXPECT_EQ(command.logText.find(std::string("Password=") + c.password),
                      std::string::npos);
        }
    }
}

// OpenDoor returns -1 for each of these: an address with a slash and query that would change the
// URL's path, an empty or null address, and the door numbers 0 and 5 on either side of the 1 to 4
// used above.
TEST(DoorRequest, NothingIsSentForAnAddressOrDoorOutOfForm) {
    // Each of these returns before any client runs: none could reach a device.
    EXPECT_EQ(OpenDoor(u"10.0.0.7/evil?x=", u"admin", u"1", 1), -1);
    EXPECT_EQ(OpenDoor(u"", u"admin", u"1", 1), -1);
    EXPECT_EQ(OpenDoor(nullptr, u"admin", u"1", 1), -1);
    EXPECT_EQ(OpenDoor(u"10.0.0.7", u"admin", u"1", 0), -1);
    EXPECT_EQ(OpenDoor(u"10.0.0.7", u"admin", u"1", 5), -1);
}

// ReadHttpStatus reads the number the write-out prints after "HTTP "; "HTTP 000" from a failed
// connection, a cut "HTTP 20" with no closing newline, and empty text all read as 0, so output cut
// short never counts as a status.
TEST(DoorRequest, OnlyA2xxStatusOpensTheDoor) {
    struct Case {
        const char* printed;
        int status;
        bool opened;
    };
    const Case cases[] = {
        {"\nHTTP 200\n", 200, true},  {"\nHTTP 204\n", 204, true},
        {"\nHTTP 302\n", 302, false}, {"\nHTTP 304\n", 304, false},
        {"\nHTTP 401\n", 401, false}, {"curl: (7) Failed to connect\nHTTP 000\n", 0, false},
        {"HTTP 20", 0, false},        {"", 0, false},
    };
    for (const Case& c : cases) {
        DoorAnswer answer;
        answer.httpStatus = ReadHttpStatus(c.printed);
        EXPECT_EQ(answer.httpStatus, c.status) << c.printed;
        EXPECT_EQ(answer.Opened(), c.opened) << c.printed;
    }
}

// What the guard reads when a door did not open: the HTTP status or the client's own error, in
// plain words; rows of older versions, which kept the client's text, read the same.
TEST(DoorRequest, AFailureSaysWhyInPlainWords) {
    struct Case {
        const char* printed;
        const char* said;
    };
    // Status 401 and 403 give the same credentials text, another non-zero status names itself, and
    // with status 0 the client's error code chooses: 28 timeout, 7 no answer at the given address,
    // 52 broken answer, none at all a plain "no answer".
    const Case cases[] = {
        {"\nHTTP 401\n",
         "The door refused the user name or password: check them in the device editor."},
        {"\nHTTP 403\n",
         "The door refused the user name or password: check them in the device editor."},
        {"\nHTTP 302\n", "The door answered HTTP 302 and did not open."},
        {"curl: (28) Operation timed out after 10001 milliseconds with 0 bytes received\nHTTP "
         "000\n",
         "The door did not answer within 10 s."},
        {"curl: (7) Failed to connect to 10.77.0.9 port 80 after 0 ms: Couldn't connect to "
         "server\nHTTP 000\n",
         "Nothing answers at 10.77.0.9: check the address, and that the door is on and "
         "connected."},
        {"curl: (52) Empty reply from server\nHTTP 000\n", "The door broke off its answer."},
        {"\nHTTP 000\n", "The door gave no answer."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            DoorFailureText(ReadHttpStatus(c.printed), ReadClientError(c.printed), "10.77.0.9"),
            c.said)
            << c.printed;
    }
    // PlainDoorFailure turns stored client text from older rows into the same words; having no
    // address, it says "the door's address", and text it does not know, such as "HTTP 302", comes
    // back unchanged.
    EXPECT_EQ(PlainDoorFailure("curl: (28) Operation timed out after 10001 milliseconds"),
              "The door did not answer within 10 s.");
    EXPECT_EQ(PlainDoorFailure("curl: (7) Failed to connect"),
              "Nothing answers at the door's address: check the address, and that the door is on "
              "and connected.");
    EXPECT_EQ(PlainDoorFailure("HTTP 302"), "HTTP 302");
    // A code cut off before its closing parenthesis, or text with something before "curl:", reads
    // as 0, the same as no client error.
    EXPECT_EQ(ReadClientError("curl: (2"), 0);
    EXPECT_EQ(ReadClientError("xcurl: (12345) y"), 0);
}

}  // namespace
}  // namespace tovan
