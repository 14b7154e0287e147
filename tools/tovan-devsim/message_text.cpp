/*
 * Builds message text by appending to one string: the constructor writes the opening root line and
 * each element call adds one tab-indented line. Finish returns a copy with the closing root line
 * added and leaves the builder unchanged, so it can be finished again. MakeDatagram then puts the
 * frame header before a payload.
 */
#include "message_text.h"

#include <cstdio>
#include <cstring>

#include "frame.h"

namespace devsim {

MessageText::MessageText(std::string_view root) : m_root(root) {
    m_text.append("<").append(m_root).append(">\r\n");
}

MessageText& MessageText::Element(std::string_view name, std::string_view value) {
    return RawElement(name, EscapeXml(value));
}

MessageText& MessageText::RawElement(std::string_view name, std::string_view value) {
    m_text.append("\t<").append(name).append(">");
    m_text.append(value);
    m_text.append("</").append(name).append(">\r\n");
    return *this;
}

MessageText& MessageText::Number(std::string_view name, int32_t value) {
    char digits[16];
    // Zero-padded to ten digits: 42 becomes 0000000042 and -5 becomes -0000000005, and the 16-byte
    // buffer still fits the widest int32 with its sign.
    std::snprintf(digits, sizeof(digits), "%.10d", value);
    return RawElement(name, digits);
}

MessageText& MessageText::OpenParams() {
    m_text.append("\t<Params>\r\n");
    return *this;
}

MessageText& MessageText::CloseParams() {
    m_text.append("\t</Params>\r\n");
    return *this;
}

std::string MessageText::Finish() const {
    return m_text + "</" + m_root + ">\r\n";
}

std::string EscapeXml(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // Only &, < and > are replaced; quotes and apostrophes pass through unchanged.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::vector<uint8_t> MakeDatagram(uint16_t typeWord, const std::vector<uint8_t>& payload) {
    // The length field is 16 bits, so a larger payload yields an empty datagram rather than a
    // wrapped length.
    if (payload.size() > 0xFFFF) {
        return {};
    }
    std::vector<uint8_t> datagram(tovan::kFrameHeaderLen + payload.size());
    tovan::FrameHeader header;
    header.wMsgType = typeWord;
    header.wPayloadLen = static_cast<uint16_t>(payload.size());
    tovan::WriteFrameHeader(header, datagram.data());
    // An empty vector's data may be null, which must not be passed to memcpy.
    if (!payload.empty()) {
        std::memcpy(datagram.data() + tovan::kFrameHeaderLen, payload.data(), payload.size());
    }
    return datagram;
}

std::vector<uint8_t> PlainPayload(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace devsim
