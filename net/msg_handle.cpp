/*
 * Builds the encrypted Discover datagram and turns received DiscoverAck, ReportStatus and
 * ReportConfig payloads into zero-filled records of fixed-width UTF-16 fields. Each parser first
 * gets the payload's text through PayloadText, which reads it either as plain text or as
 * AES-decrypted text. The key depends on the message: the console key, the status key, or a key
 * derived from the device's MAC. The parser then hands the text to WalkMessage, which parses the
 * XML under a "Msg" root and passes "Protocal" and every child of "Params" to two callbacks; each
 * parser's callbacks copy the matching element texts into its record. The only state is the device
 * keys given at construction, which building needs to be valid.
 */
#include "msg_handle.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "aes_cipher.h"
#include "frame.h"
#include "helpers.h"
#include "log.h"
#include "text.h"

namespace tovan {

namespace {

// These names prefix every error and debug line the parsers log.
constexpr char kParseDiscoverAck[] = "CMsgHandle::ParseDiscoverAckMsg";
constexpr char kParseReportStatus[] = "CMsgHandle::ParseReportStatusMsg";
constexpr char kParseReportConfig[] = "CMsgHandle::ParseReportConfigMsg";

template <size_t N>
void Store(char16_t (&field)[N], const tinyxml2::XMLElement& element) {
    // An element with no text stores an empty string, so the field stays empty rather than the
    // call failing.
    const char* text = element.GetText();
    CopyText(field, FromUtf8(text != nullptr ? text : "").c_str());
}

// Carriage returns become line feeds: CR LF and a lone CR alike.
std::string WithLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // The LF of a CR LF pair is skipped, so "a\r\nb" becomes "a\nb" and not "a\n\nb",
            // while "a\rb" also becomes "a\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

// Parses the text and walks "Msg": "Protocal" goes to onProtocal, each child of "Params" to
// onParam. 0, or -1 with the reason logged.
int WalkMessage(const std::string& text, const char* operation,
                const std::function<void(const tinyxml2::XMLElement&)>& onProtocal,
                const std::function<void(const tinyxml2::XMLElement&)>& onParam) {
    tinyxml2::XMLDocument document;
    const std::string lines = WithLineFeeds(text);
    if (document.Parse(lines.data(), lines.size()) != tinyxml2::XML_SUCCESS) {
        LogError("%s:XML LoadBuffer failed.", operation);
        return -1;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        LogError("%s: ROOT Node is NULL", operation);
        return -1;
    }
    // The root must be named exactly "Msg"; any other root fails the whole message, even if its
    // children would match.
    if (std::strcmp(root->Name(), "Msg") != 0) {
        LogError("%s: mismatched %s", operation, "Msg");
        return -1;
    }
    // Only the root's direct children are looked at; anything besides "Protocal" and "Params" is
    // ignored, including the top-level "Type" that DiscoverText writes. A "Params" element may
    // appear more than once, and a later element with the same name overwrites an earlier one.
    for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string_view name = child->Name();
        if (name == "Protocal") {
            onProtocal(*child);
        } else if (name == "Params") {
            for (const tinyxml2::XMLElement* param = child->FirstChildElement(); param != nullptr;
                 param = param->NextSiblingElement()) {
                onParam(*param);
            }
        }
    }
    // Success does not mean any field was found: a bare "<Msg/>" returns 0 and leaves the record
    // all zero.
    return 0;
}

}  // namespace

bool PayloadText(const uint8_t* payload, int length, bool encrypted, const AesKey& key,
                 const char* operation, std::string& text) {
    // An empty or negative length gives empty text; that counts as success for a plain payload and
    // as an unlogged failure for an encrypted one.
    if (length <= 0) {
        text.clear();
        return !encrypted;
    }
    if (!encrypted) {
        // Plain text ends at its first zero byte or at the end of what was received.
        const auto* bytes = reinterpret_cast<const char*>(payload);
        // strnlen never reads past length, so a payload with no zero byte is taken whole: 10 bytes
        // with a zero at offset 6 give 6 characters, and 10 bytes with no zero give 10.
        text.assign(bytes, strnlen(bytes, static_cast<size_t>(length)));
        return true;
    }
    // AES works on 16-byte blocks, so 48 bytes are accepted and 40 bytes are rejected here before
    // any decryption is tried.
    if (length % static_cast<int>(kAesBlock) != 0) {
        LogError("%s: encrypted payload of %d bytes is not a whole number of blocks.", operation,
                 length);
        return false;
    }
    if (!AesDecrypt(payload, static_cast<size_t>(length), key, text)) {
        LogError("%s: payload could not be decrypted.", operation);
        return false;
    }
    return true;
}

CMsgHandle* CMsgHandle::GetInstance() {
    // A function-local static is created once, even when the first calls race. The keys file is
    // therefore read only on the first call, and every later call returns the same handler.
    static CMsgHandle* const instance = new CMsgHandle(LoadDeviceKeys(DeviceKeysPath()));
    return instance;
}

CMsgHandle::CMsgHandle(DeviceKeys keys) : m_keys(std::move(keys)) {}

// Each element is formatted into a 1024-byte line, one per line, ending in CR LF and indented with
// tabs. Wide fields are converted to UTF-8 first. The whole text is then cut to at most 2047
// bytes.
std::string CMsgHandle::DiscoverText(const DiscoverMsg& msg) {
    char line[1024];
    std::string text;
    const auto element = [&](const char* name, const char16_t* value) {
        std::snprintf(line, sizeof(line), "\t<%s>%s</%s>\r\n", name, ToUtf8(value).c_str(), name);
        text += line;
    };
    std::snprintf(line, sizeof(line), "<%s>\r\n", "Msg");
    text += line;
    std::snprintf(line, sizeof(line), "\t<%s>%s</%s>\r\n", "Type", "Discover", "Type");
    text += line;
    element("Protocal", msg.szProtocal);
    std::snprintf(line, sizeof(line), "\t<%s>\r\n", "Params");
    text += line;
    element("Type", msg.szType);
    element("DeviceID", msg.szDeviceID);
    element("Extension", msg.szExtension);
    element("Flag", msg.szFlag);
    // "%.10d" pads the sequence number to at least ten digits: 42 becomes "0000000042" and -42
    // becomes "-0000000042", and ParseDiscoverAckMsg's atoi reads either one back.
    std::snprintf(line, sizeof(line), "\t<%s>%.10d</%s>\r\n", "MsgSeq", msg.nMsgSeq, "MsgSeq");
    text += line;
    std::snprintf(line, sizeof(line), "\t</%s>\r\n", "Params");
    text += line;
    std::snprintf(line, sizeof(line), "</%s>\r\n", "Msg");
    text += line;
    return text.substr(0, 2047);
}

int CMsgHandle::BuildDiscoverPacket(const DiscoverMsg* msg, SocketPacket* packet) const {
    if (msg == nullptr || packet == nullptr) {
        return -1;
    }
    *packet = MakeSocketPacket();
    // The packet has already been zero-filled by this point, so a caller that ignores the -1 sends
    // or inspects an empty packet rather than stale bytes.
    if (!m_keys.valid) {
        LogError("%s: no device keys, nothing can be sent.", "CMsgHandle::BuildDiscoverPacket");
        return -1;
    }
    const std::vector<uint8_t> ciphertext = AesEncrypt(DiscoverText(*msg), m_keys.ConsoleKey());
    // The ciphertext goes after the frame header within the 4096-byte datagram, so it may take at
    // most 4096 minus kFrameHeaderLen bytes.
    if (ciphertext.empty() || ciphertext.size() > kMaxDatagramBytes - kFrameHeaderLen) {
        return -1;
    }
    std::memcpy(packet->abData + kFrameHeaderLen, ciphertext.data(), ciphertext.size());
    FrameHeader header;
    header.wMsgType = MakeTypeWord(kMsgDiscover, kCipherEncrypted);
    header.wPayloadLen = static_cast<uint16_t>(ciphertext.size());
    // The header is written into the first kFrameHeaderLen bytes only after the payload is in
    // place behind it. nLen then counts both parts.
    WriteFrameHeader(header, packet->abData);
    packet->nLen = static_cast<uint32_t>(ciphertext.size() + kFrameHeaderLen);
    return 0;
}

int CMsgHandle::ParseDiscoverAckMsg(const uint8_t* payload, DiscoverAckMsg* msg, int length,
                                    int cipherMode) const {
    if (payload == nullptr || msg == nullptr) {
        return -1;
    }
    std::string text;
    // Any cipher mode at or above kCipherEncrypted means the payload is decrypted with the console
    // key; lower modes are read as plain text.
    if (!PayloadText(payload, length, cipherMode >= kCipherEncrypted, m_keys.ConsoleKey(),
                     kParseDiscoverAck, text)) {
        return -1;
    }
    // The record is cleared only after the text was obtained, so a failed PayloadText leaves the
    // caller's record untouched. A failed XML parse, by contrast, leaves it zero-filled.
    std::memset(msg, 0, sizeof(*msg));
    return WalkMessage(
        text, kParseDiscoverAck,
        [msg](const tinyxml2::XMLElement& e) { Store(msg->szProtocal, e); },
        [msg](const tinyxml2::XMLElement& e) {
            const std::string_view name = e.Name();
            if (name == "Type") {
                Store(msg->szType, e);
            } else if (name == "DeviceID") {
                Store(msg->szDeviceID, e);
            } else if (name == "Extension") {
                Store(msg->szExtension, e);
            } else if (name == "IP") {
                Store(msg->szIP, e);
            } else if (name == "FW") {
                Store(msg->szFW, e);
            } else if (name == "DeviceName") {
                Store(msg->szDeviceName, e);
            } else if (name == "RTSP") {
                Store(msg->szRTSP, e);
            } else if (name == "Flag") {
                Store(msg->szFlag, e);
            } else if (name == "DiscoverMethod") {
                Store(msg->szDiscoverMethod, e);
            } else if (name == "DeviceCode") {
                Store(msg->szDeviceCode, e);
            } else if (name == "MAC") {
                Store(msg->szMAC, e);
            } else if (name == "MsgSeq") {
                const char* value = e.GetText();
                // atoi reads a leading number and gives 0 for text that is not one: "0000000042"
                // becomes 42, and "abc" becomes 0.
                msg->nMsgSeq = value != nullptr ? std::atoi(value) : 0;
            }
        });
}

int CMsgHandle::ParseReportStatusMsg(const uint8_t* payload, ReportStatusMsg* msg,
                                     int length) const {
    if (payload == nullptr || msg == nullptr) {
        return -1;
    }
    std::string text;
    // Status reports are always treated as encrypted with the status key; unlike the other two
    // parsers, this one takes no cipher mode.
    if (!PayloadText(payload, length, true, m_keys.StatusKey(), kParseReportStatus, text)) {
        return -1;
    }
    std::memset(msg, 0, sizeof(*msg));
    return WalkMessage(
        text, kParseReportStatus,
        [msg](const tinyxml2::XMLElement& e) { Store(msg->szProtocal, e); },
        [msg](const tinyxml2::XMLElement& e) {
            const std::string_view name = e.Name();
            if (name == "DeviceID") {
                Store(msg->szDeviceID, e);
            } else if (name == "Extension") {
                Store(msg->szExtension, e);
            } else if (name == "Type") {
                Store(msg->szType, e);
            } else if (name == "IP") {
                Store(msg->szIP, e);
            } else if (name == "SM") {
                Store(msg->szSM, e);
            } else if (name == "GW") {
                Store(msg->szGW, e);
            } else if (name == "DNS1") {
                Store(msg->szDNS1, e);
            } else if (name == "DNS2") {
                Store(msg->szDNS2, e);
            } else if (name == "MAC") {
                Store(msg->szMAC, e);
            } else if (name == "Status") {
                Store(msg->szStatus, e);
            } else if (name == "SWVer") {
                Store(msg->szSWVer, e);
            } else if (name == "HWVer") {
                Store(msg->szHWVer, e);
            } else if (name == "DownloadServer") {
                Store(msg->szDownloadServer, e);
            } else if (name == "UploadServer") {
                Store(msg->szUploadServer, e);
            }
        });
}

int CMsgHandle::ParseReportConfigMsg(const uint8_t* payload, ReportConfigMsg* msg,
                                     const char16_t* keyText, int length, int cipherMode) const {
    if (payload == nullptr || msg == nullptr) {
        return -1;
    }
    std::string text;
    // The key is derived from the UTF-8 form of keyText; a null keyText is treated as empty text.
    const AesKey key = m_keys.Derive(ToUtf8(keyText != nullptr ? keyText : u""));
    // Here only a cipher mode exactly equal to kCipherEncrypted leads to decryption; any other
    // value is read as plain text.
    if (!PayloadText(payload, length, cipherMode == kCipherEncrypted, key, kParseReportConfig,
                     text)) {
        return -1;
    }
    LogDebug("szText=%s", text.c_str());
    std::memset(msg, 0, sizeof(*msg));
    // The counter is captured by reference, which works because WalkMessage calls the lambdas
    // before it returns. It decides which szItem slot the next Item goes into.
    int items = 0;
    return WalkMessage(
        text, kParseReportConfig,
        [msg](const tinyxml2::XMLElement& e) {
            Store(msg->szProtocal, e);
            LogDebug("pReportConfigMsg->szProtocal = %s", ToUtf8(msg->szProtocal).c_str());
        },
        [msg, &items](const tinyxml2::XMLElement& e) {
            // Only "Item" children are stored, in order into szItem[0], szItem[1] and so on. With
            // kConfigItems at 32, the 33rd Item and any after it are skipped, as is every element
            // with another name.
            if (std::strcmp(e.Name(), "Item") != 0 || items >= kConfigItems) {
                return;
            }
            Store(msg->module.szItem[items], e);
            LogDebug("pReportConfigMsg->module.szItem[%d]=%s", items,
                     ToUtf8(msg->module.szItem[items]).c_str());
            ++items;
        });
}

}  // namespace tovan
