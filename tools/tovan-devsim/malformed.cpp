/*
 * Builds single datagrams that each break the console's DiscoverAck handling in one way. A table
 * maps each kind to its command name, name lookup expands the group names, and BuildMalformed
 * makes the bytes. Most kinds start from the device's own DiscoverAck text or frame and change it
 * afterwards, or rebuild it from an altered copy of the identity. Encrypted kinds other than
 * wrong-key use the device's console key, so each reaches the stage it targets. Only the random
 * kind draws from the caller's generator.
 */
#include "malformed.h"

#include "aes_cipher.h"
#include "frame.h"
#include "message_text.h"

namespace devsim {

namespace {

constexpr size_t kFullDatagram = 4096;
constexpr size_t kOverDatagram = 5000;
constexpr int kNestedDepth = 200;

// Encrypts the text and frames it as an encrypted DiscoverAck, with the header length taken from
// the ciphertext.
std::vector<uint8_t> EncryptedAck(const std::string& text, const tovan::AesKey& key) {
    const std::vector<uint8_t> payload = tovan::AesEncrypt(text, key);
    return MakeDatagram(tovan::MakeTypeWord(tovan::kMsgDiscoverAck, tovan::kCipherEncrypted),
                        payload);
}

// A plain DiscoverAck of exactly `total` bytes whose XML never ends and which holds no zero
// byte, so a reader that trusts a terminator runs off the end.
std::vector<uint8_t> Unterminated(size_t total) {
    // The opening stops inside an unclosed DeviceName, so no closing tag ever follows.
    std::string text = "<Msg>\r\n\t<Type>DiscoverAck</Type>\r\n\t<Params>\r\n\t<DeviceName>";
    // Padded with 'A' to the bytes left after the 10-byte header: 4096 gives 4086 bytes of text
    // and 5000 gives 4990, so total must be at least the header length.
    text.resize(total - tovan::kFrameHeaderLen, 'A');
    return MakeDatagram(tovan::MakeTypeWord(tovan::kMsgDiscoverAck, tovan::kCipherPlain),
                        PlainPayload(text));
}

std::vector<uint8_t> Nested(const SimulatedDevice& device) {
    // Msg and Params make two levels; the rest are nested inside Params.
    std::string text = "<Msg>\r\n\t<Type>DiscoverAck</Type>\r\n\t<Protocal>2.0</Protocal>\r\n";
    text += "\t<Params>\r\n\t";
    // Starting at 2 writes 198 L levels, which with Msg and Params makes kNestedDepth, 200.
    for (int i = 2; i < kNestedDepth; ++i) {
        text += "<L>";
    }
    text += "deep";
    for (int i = 2; i < kNestedDepth; ++i) {
        text += "</L>";
    }
    text += "\r\n\t</Params>\r\n</Msg>\r\n";
    // Encrypted with the device's console key, so the text decrypts and the nesting reaches the
    // parser.
    return EncryptedAck(text, device.ConsoleKey());
}

std::vector<uint8_t> WithIdentity(const SimulatedDevice& device, const tovan::DeviceKeys& keys,
                                  void (*change)(DeviceIdentity&)) {
    // A copy is changed and a new SimulatedDevice is built from it, so the device passed in keeps
    // its identity.
    DeviceIdentity identity = device.Identity();
    change(identity);
    return SimulatedDevice(identity, keys).DiscoverAck(0, true);
}

std::vector<uint8_t> WrongRoot(const SimulatedDevice& device) {
    std::string text = device.DiscoverAckText(0, true);
    const std::string open = "<Msg>";
    const std::string close = "</Msg>";
    // The first five characters, the opening <Msg>, are swapped; rfind takes the last </Msg>, so
    // one inside a value is left alone.
    text.replace(0, open.size(), "<Message>");
    const size_t end = text.rfind(close);
    if (end != std::string::npos) {
        text.replace(end, close.size(), "</Message>");
    }
    // Framed the way the device frames its own DiscoverAck text.
    return device.DiscoverAckOf(text);
}

}  // namespace

const std::vector<std::pair<MalformedKind, std::string_view>>& MalformedKinds() {
    // A function-local static, built once on the first call even from several threads; its order
    // is the sending order and the order in which MalformedNames lists the names.
    static const std::vector<std::pair<MalformedKind, std::string_view>> kinds = {
        {MalformedKind::kRandom, "random"},          {MalformedKind::kTruncated, "truncated"},
        {MalformedKind::kLongLength, "long-length"}, {MalformedKind::kFull4096, "full-4096"},
        {MalformedKind::kOver4096, "over-4096"},     {MalformedKind::kWrongKey, "wrong-key"},
        {MalformedKind::kNotBlocks, "not-blocks"},   {MalformedKind::kNested, "nested"},
        {MalformedKind::kLongValue, "long-value"},   {MalformedKind::kPathName, "path-name"},
        {MalformedKind::kPathMac, "path-mac"},       {MalformedKind::kWrongRoot, "wrong-root"},
    };
    return kinds;
}

std::vector<MalformedKind> MalformedKindsNamed(std::string_view name) {
    std::vector<MalformedKind> kinds;
    for (const auto& [kind, kindName] : MalformedKinds()) {
        // A kind name matches only itself, so no kind is added twice; an unknown name matches
        // nothing and yields an empty list.
        if (name == "all" || name == kindName ||
            (name == "path-chars" &&
             (kind == MalformedKind::kPathName || kind == MalformedKind::kPathMac))) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

std::string MalformedNames() {
    std::string names;
    for (const auto& entry : MalformedKinds()) {
        names.append(entry.second).append(" ");
    }
    // The group names come last: random truncated long-length ... wrong-root path-chars all.
    return names + "path-chars all";
}

std::vector<uint8_t> BuildMalformed(MalformedKind kind, const SimulatedDevice& device,
                                    const tovan::DeviceKeys& keys, std::mt19937_64& random) {
    switch (kind) {
        case MalformedKind::kRandom: {
            // 16 plus a draw below 241 gives 16 to 256 bytes.
            std::vector<uint8_t> bytes(16 + random() % 241);
            for (uint8_t& b : bytes) {
                // Each byte keeps the low eight bits of a fresh draw.
                b = static_cast<uint8_t>(random());
            }
            return bytes;
        }
        case MalformedKind::kTruncated: {
            std::vector<uint8_t> frame = device.DiscoverAck(0, true);
            // Five bytes, fewer than the 10-byte header needs.
            frame.resize(5);
            return frame;
        }
        case MalformedKind::kLongLength: {
            // A whole number of blocks, so only the length check can catch it.
            std::vector<uint8_t> frame =
                EncryptedAck(device.DiscoverAckText(0, true), device.ConsoleKey());
            // The payload is cut to 32 bytes, then the header is rewritten to claim 0xFFF0, that
            // is 65520 bytes.
            frame.resize(tovan::kFrameHeaderLen + 32);
            tovan::FrameHeader header;
            header.wMsgType = tovan::MakeTypeWord(tovan::kMsgDiscoverAck, tovan::kCipherEncrypted);
            header.wPayloadLen = 0xFFF0;
            tovan::WriteFrameHeader(header, frame.data());
            return frame;
        }
        case MalformedKind::kFull4096:
            return Unterminated(kFullDatagram);
        case MalformedKind::kOver4096:
            return Unterminated(kOverDatagram);
        case MalformedKind::kWrongKey: {
            tovan::AesKey wrong;
            // Filled with 'W' so the key is the same on every run.
            wrong.fill('W');
            return EncryptedAck(device.DiscoverAckText(0, true), wrong);
        }
        case MalformedKind::kNotBlocks: {
            std::vector<uint8_t> frame =
                EncryptedAck(device.DiscoverAckText(0, true), device.ConsoleKey());
            // Shorter than a header plus one block: there is nothing to cut, so the frame goes out
            // unchanged.
            if (frame.size() < tovan::kFrameHeaderLen + tovan::kAesBlock) {
                return frame;
            }
            // Seven bytes off a whole number of blocks leaves a remainder of 9: a 48-byte payload
            // becomes 41, and the header is rewritten to 41 so that only the block check fails.
            frame.resize(frame.size() - 7);
            tovan::FrameHeader header;
            header.wMsgType = tovan::MakeTypeWord(tovan::kMsgDiscoverAck, tovan::kCipherEncrypted);
            header.wPayloadLen = static_cast<uint16_t>(frame.size() - tovan::kFrameHeaderLen);
            tovan::WriteFrameHeader(header, frame.data());
            return frame;
        }
        case MalformedKind::kNested:
            return Nested(device);
        case MalformedKind::kLongValue:
            return WithIdentity(device, keys, [](DeviceIdentity& identity) {
                // 30 repeats of the 10-character phrase reach exactly 300; the resize holds the
                // length at 300 either way.
                identity.name.clear();
                while (identity.name.size() < 300) {
                    identity.name += "Long name ";
                }
                identity.name.resize(300);
            });
        case MalformedKind::kPathName:
            return WithIdentity(device, keys, [](DeviceIdentity& identity) {
                identity.name = "O'Brien \"x\" ../../etc";
            });
        case MalformedKind::kPathMac:
            return WithIdentity(device, keys,
                                [](DeviceIdentity& identity) { identity.mac = "../../x"; });
        case MalformedKind::kWrongRoot:
            return WrongRoot(device);
    }
    // Reached only for a value outside the enum's named kinds; the caller then gets no bytes.
    return {};
}

}  // namespace devsim
