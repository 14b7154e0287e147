// UTF-16 is the program's text; UTF-8 is what goes to devices, libraries and the file system.
#pragma once

#include <string>
#include <string_view>

namespace tovan {

std::string ToUtf8(std::u16string_view text);
// Malformed UTF-8 becomes U+FFFD, so text from outside can never produce broken UTF-16.
std::u16string FromUtf8(std::string_view text);

// UTF-8 text with every control character (C0, DEL and C1) written as \xNN or \u00NN, so text
// from outside cannot start a line of its own or steer a terminal.
std::string EscapeControls(std::string_view text);

// Length in code units of a terminated text; 0 for a missing one.
size_t TextLength(const char16_t* text);

// The text with its ASCII letters in upper case, as MACs are compared.
std::u16string AsciiUpper(std::u16string_view text);

}  // namespace tovan
