/*
 * Decodes an incoming datagram as an encrypted Discover and returns its message sequence number.
 * ReadDiscover checks, in order, the frame header, magic, message type, cipher mode and declared
 * payload length. It then decrypts the payload with the console key, parses it as XML and checks
 * the root and Type elements. The first failing check stops the work and leaves a reason in why.
 * ReadSeq reads Params/MsgSeq last.
 */
#include "discover_message.h"

#include <tinyxml2.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aes_cipher.h"
#include "frame.h"

namespace devsim {

namespace {

// A missing Params, MsgSeq or text gives 0, and so does a number outside int32. Text such as "abc"
// also gives 0, because strtoll parses nothing.
int32_t ReadSeq(const tinyxml2::XMLElement* root) {
    const tinyxml2::XMLElement* params = root->FirstChildElement("Params");
    const tinyxml2::XMLElement* seq =
        params != nullptr ? params->FirstChildElement("MsgSeq") : nullptr;
    const char* text = seq != nullptr ? seq->GetText() : nullptr;
    if (text == nullptr) {
        return 0;
    }
    // Parsed as long long first, so an out-of-range value can be spotted instead of being
    // truncated.
    const long long value = std::strtoll(text, nullptr, 10);
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

}  // namespace

bool ReadDiscover(const uint8_t* datagram, size_t length, const tovan::AesKey& consoleKey,
                  DiscoverRequest& request, std::string& why) {
    tovan::FrameHeader header;
    if (!tovan::ReadFrameHeader(datagram, length, header)) {
        why = "shorter than a frame header";
        return false;
    }
    if (header.wMagic != tovan::MSG_MAGIC) {
        why = "wrong magic";
        return false;
    }
    if (header.Type() != tovan::kMsgDiscover) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%X", header.Type());
        why = std::string("message type 0x") + hex + " is not a Discover";
        return false;
    }
    // Modes below kCipherEncrypted are refused, so a plain-text Discover is never accepted.
    if (header.CipherMode() < tovan::kCipherEncrypted) {
        why = "Discover not encrypted";
        return false;
    }
    const size_t payloadLength = header.wPayloadLen;
    // Compares against the bytes after the header. A datagram with extra bytes past the declared
    // payload is still accepted, while one too short for it is refused.
    if (payloadLength > length - tovan::kFrameHeaderLen) {
        why = "payload length " + std::to_string(payloadLength) + " exceeds the datagram";
        return false;
    }
    std::string text;
    // The payload must be a whole, nonzero number of kAesBlock blocks before decryption is tried.
    if (payloadLength == 0 || payloadLength % tovan::kAesBlock != 0 ||
        !tovan::AesDecrypt(datagram + tovan::kFrameHeaderLen, payloadLength, consoleKey, text)) {
        why = "payload of " + std::to_string(payloadLength) + " bytes cannot be decrypted";
        return false;
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        // Bytes decrypted with a wrong key usually are not XML, hence the hint in the reason.
        why = "payload is not XML (another key?)";
        return false;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr || std::strcmp(root->Name(), "Msg") != 0) {
        why = "root element is not Msg";
        return false;
    }
    const tinyxml2::XMLElement* type = root->FirstChildElement("Type");
    const char* typeText = type != nullptr ? type->GetText() : nullptr;
    if (typeText == nullptr || std::strcmp(typeText, "Discover") != 0) {
        why = "Type is not Discover";
        return false;
    }
    // Reached only when every check passed, so request is left untouched on failure.
    request.msgSeq = ReadSeq(root);
    return true;
}

}  // namespace devsim
