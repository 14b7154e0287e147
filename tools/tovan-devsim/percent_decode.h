// Percent-decoding as URLs carry text (RFC 3986): the door request's query and the account given
// on the command line, where a comma would end the value. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devsim {

// Every %XX becomes its byte, whatever the byte; everything else stays, '+' too (it is no space
// here). nullopt when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace devsim
