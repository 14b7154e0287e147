// The XML text of device messages in the console's own line layout (one element per line, CR LF,
// one tab before every child, Params children included), and the frame around a payload.
// Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// Threads: one at a time, by its owner; unguarded.
class MessageText {
public:
    explicit MessageText(std::string_view root = "Msg");

    // A child with a text value; &, < and > are escaped.
    MessageText& Element(std::string_view name, std::string_view value);
    // A child with the value written as it is, for messages that must be broken on purpose.
    MessageText& RawElement(std::string_view name, std::string_view value);
    // A child with a ten-digit number, as the console writes MsgSeq.
    MessageText& Number(std::string_view name, int32_t value);
    MessageText& OpenParams();
    MessageText& CloseParams();
    // The whole text with the root closed.
    std::string Finish() const;

private:
    std::string m_root;
    std::string m_text;
};

std::string EscapeXml(std::string_view value);

// The 10-byte header followed by the payload; empty when the payload does not fit the length
// field.
std::vector<uint8_t> MakeDatagram(uint16_t typeWord, const std::vector<uint8_t>& payload);

// A plain payload: the text bytes alone, no terminator.
std::vector<uint8_t> PlainPayload(std::string_view text);

}  // namespace devsim
