// The console's door-open request over HTTP as text: where its head ends, what it asks, and the
// reply. Pure functions, any thread; the sockets are the door service's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devsim {

// Longest request head taken; longer ones are refused whole.
inline constexpr size_t kMaxDoorHead = 8192;

struct DoorRequest {
    unsigned door = 0;  // 1 to 4
    std::string user;   // decoded
    std::string password;
};

// Length of the head at the start of received, blank line included; 0 while it is incomplete.
size_t DoorHeadLength(std::string_view received);

// Reads "GET /fcgi/do?action=OpenDoor&UserName=U&Password=P&DoorNum=N HTTP/1.1" and the header
// lines after it; false when the head is malformed or asks for anything else.
bool ReadDoorRequest(std::string_view head, DoorRequest& request);

// The whole reply of that status (200, 400 or 401), which closes the connection.
std::string DoorReply(int status);
// "302 Found" to the device's own address: a client that takes it for success opened nothing.
std::string DoorRedirect(const std::string& ip);

}  // namespace devsim
