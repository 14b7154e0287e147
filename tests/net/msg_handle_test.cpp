/*
 * Checks how CMsgHandle builds and parses the console's XML messages, using the openssl command
 * line as an independent AES-256-CBC implementation without padding. Discover packets are built
 * and then decrypted by openssl, and replies encrypted by openssl or AesEncrypt are parsed back.
 * The DiscoverAck parser runs over a table of well-formed and hostile texts in each cipher mode.
 * The fixture loads the device keys first and builds its handle from them. Status replies use the
 * status key and config replies a key derived from the sender's MAC text. A last test round-trips
 * the frame header bytes.
 */
#include "msg_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "aes_cipher.h"
#include "frame.h"
#include "net_test_support.h"
#include "text.h"

namespace tovan {
namespace {

// The byte-exact Discover text, CRLF line ends and tab indents included. It is 204 bytes long,
// which is not a multiple of 16.
constexpr char kDiscoverText[] =
    "<Msg>\r\n\t<Type>Discover</Type>\r\n\t<Protocal>2.0</Protocal>\r\n\t<Params>\r\n"
    "\t<Type></Type>\r\n\t<DeviceID></DeviceID>\r\n\t<Extension>-1</Extension>\r\n"
    "\t<Flag>5</Flag>\r\n\t<MsgSeq>0000000000</MsgSeq>\r\n\t</Params>\r\n</Msg>\r\n";

// Runs the openssl command over a file and returns what it printed.
std::string OpenSsl(const std::string& arguments, const std::vector<uint8_t>& input) {
    // Writes the input to a temporary file, runs openssl with that file as -in, and returns
    // everything it printed; the file is removed afterwards.
    char path[] = "/tmp/tovan-openssl-XXXXXX";
    const int fd = mkstemp(path);
    [[maybe_unused]] const ssize_t n = write(fd, input.data(), input.size());
    close(fd);
    FILE* pipe = popen(("openssl " + arguments + " -in " + path).c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, got);
    }
    pclose(pipe);
    unlink(path);
    return out;
}

// With -nopad, openssl neither adds nor strips padding, so its input must be whole 16-byte blocks
// and its output has the same length.
std::string KeyOptions(const AesKey& key) {
    return "enc -aes-256-cbc -nopad -K " + Hex(key.data(), key.size()) +
           " -iv 00000000000000000000000000000000";
}

class Messages : public ::testing::Test {
protected:
    // Every test needs valid keys, so a missing or bad keys file stops each one here.
    void SetUp() override { ASSERT_TRUE(m_keys.valid) << "keys.ini beside the tests"; }
    // Declared before m_handle so it is built first, since members are initialized in declaration
    // order and the handle is built from these keys.
    DeviceKeys m_keys = TestKeys();
    CMsgHandle m_handle{m_keys};
};

TEST_F(Messages, DiscoverIsTheExactTextEncryptedAsOpenSslDoesIt) {
    DiscoverMsg msg{};
    // The byte counts include the terminator: 8 bytes are the three UTF-16 characters of "2.0"
    // plus a zero, and 6 bytes cover "-1".
    std::memcpy(msg.szProtocal, u"2.0", 8);
    std::memcpy(msg.szExtension, u"-1", 6);
    std::memcpy(msg.szFlag, u"5", 4);
    EXPECT_EQ(CMsgHandle::DiscoverText(msg), kDiscoverText);
    EXPECT_EQ(std::strlen(kDiscoverText), 204u);

    SocketPacket packet = MakeSocketPacket();
    ASSERT_EQ(m_handle.BuildDiscoverPacket(&msg, &packet), 0);
    // The 204 text bytes round up to 208 (13 blocks), which after the 10-byte header makes 218.
    ASSERT_EQ(packet.nLen, 218u);
    // Compared byte for byte. Read with the big-endian lengths the Frame test shows, the last four
    // bytes give a header length of 10 and a payload length of 208.
    const uint8_t header[] = {0xBC, 0xDE, 0x00, 0x00, 0x20, 0x11, 0x00, 0x0A, 0x00, 0xD0};
    EXPECT_EQ(std::memcmp(packet.abData, header, sizeof(header)), 0);

    // The payload is everything after the 10-byte header.
    const std::vector<uint8_t> payload(packet.abData + 10, packet.abData + 218);
    const std::string plain = OpenSsl(KeyOptions(m_keys.ConsoleKey()) + " -d", payload);
    ASSERT_EQ(plain.size(), 208u);
    EXPECT_EQ(plain.substr(0, 204), kDiscoverText);
    // Decryption with -nopad leaves the filling in place, so the last four bytes must be zeros.
    EXPECT_EQ(plain.substr(204), std::string(4, '\0'));  // zero filling, no other padding

    // A null message or a null packet is refused.
    EXPECT_EQ(m_handle.BuildDiscoverPacket(nullptr, &packet), -1);
    EXPECT_EQ(m_handle.BuildDiscoverPacket(&msg, nullptr), -1);
}

TEST_F(Messages, AnAnswerEncryptedByOpenSslParses) {
    const std::string text =
        MessageText(Param("MAC", "0C:11:05:AA:BB:01") + Param("DeviceName", "Front door"));
    std::vector<uint8_t> plain(text.begin(), text.end());
    // Zero-filled up to a whole number of blocks, so openssl with -nopad accepts it and the parser
    // gets whole blocks.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const std::string cipher = OpenSsl(KeyOptions(m_keys.ConsoleKey()), plain);
    ASSERT_EQ(cipher.size(), plain.size());
    DiscoverAckMsg ack;
    ASSERT_EQ(m_handle.ParseDiscoverAckMsg(reinterpret_cast<const uint8_t*>(cipher.data()), &ack,
                                           static_cast<int>(cipher.size()), 2),
              0);
    EXPECT_EQ(std::u16string(ack.szMAC), u"0C:11:05:AA:BB:01");
    EXPECT_EQ(std::u16string(ack.szDeviceName), u"Front door");
}

TEST_F(Messages, WholeBlocksWithoutAnExtraOne) {
    const struct {
        size_t plain;
        size_t cipher;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {32, 32}, {33, 48}, {204, 208}};
    for (const auto& c : cases) {
        EXPECT_EQ(AesEncrypt(std::string(c.plain, 'x'), m_keys.ConsoleKey()).size(), c.cipher);
    }
}

TEST_F(Messages, KeysAreTheTextAndSuffixInUpperCase) {
    // The derived key is the MAC text followed by the key suffix, upper-cased as a whole.
    const AesKey key = m_keys.Derive("a4b5c6d7e8f9");
    const std::string expected = "A4B5C6D7E8F9" + m_keys.keySuffix;
    std::string upper = expected;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(std::string(key.begin(), key.end()), upper);
    // A device without a stored MAC: the suffix alone, completed with '0'.
    const AesKey bare = m_keys.Derive("");
    // With no MAC, the bytes from offset 20 to the end, twelve of them, must all be '0'.
    EXPECT_EQ(std::string(bare.begin() + 20, bare.end()), "000000000000");
    // A keys file that cannot be read gives keys marked invalid.
    EXPECT_FALSE(LoadDeviceKeys("/nonexistent/keys.ini").valid);
}

// One parse of a DiscoverAck text in a given cipher mode.
struct AckCase {
    const char* what;
    std::string text;
    // Cipher mode passed to the parser.
    int mode;
    // Whether the text is sent through AesEncrypt with the console key or as raw bytes.
    bool encrypt;
    // Expected return value of the parse.
    int result;
    const char16_t* name;  // DeviceName after parsing
};

// Opens depth tags and then closes them; the table wraps 200 levels inside Msg and expects the
// parse to fail.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text;
}

TEST_F(Messages, DiscoverAckParsingFollowsTheRules) {
    const AckCase cases[] = {
        {"well-formed", MessageText(Param("DeviceName", "Lobby")), 2, true, 0, u"Lobby"},
        {"mode 3 is encrypted too", MessageText(Param("DeviceName", "Lobby")), 3, true, 0,
         u"Lobby"},
        {"mode 0 is plain", MessageText(Param("DeviceName", "Lobby")), 0, false, 0, u"Lobby"},
        {"plain text sent as encrypted", MessageText(Param("DeviceName", "L")), 2, false, -1, u""},
        {"last one wins", MessageText(Param("DeviceName", "First") + Param("DeviceName", "Second")),
         2, true, 0, u"Second"},
        {"over-long value is dropped", MessageText(Param("DeviceName", std::string(64, 'n'))), 2,
         true, 0, u""},
        {"63 characters fit", MessageText(Param("DeviceName", std::string(63, 'n'))), 2, true, 0,
         nullptr},
        {"lower-case element ignored", MessageText(Param("devicename", "x")), 2, true, 0, u""},
        {"wrong root", MessageText(Param("DeviceName", "x"), "Message"), 2, true, -1, u""},
        {"no root", "<!-- nothing -->", 2, true, -1, u""},
        {"not XML", "Msg DeviceName", 2, true, -1, u""},
        {"deeply nested", "<Msg>" + Nested(200) + "</Msg>", 2, true, -1, u""},
        {"quotes and path characters",
         MessageText(Param("DeviceName", "O&apos;Brien \"x\" ../../etc")), 2, true, 0,
         u"O'Brien \"x\" ../../etc"},
        {"UTF-8 text", MessageText(Param("DeviceName", "Tür 門")), 2, true, 0, u"Tür 門"},
    };
    for (const AckCase& c : cases) {
        const AesKey key = m_keys.ConsoleKey();
        // Most cases carry ciphertext. The mode-0 case sends plain text, and one mode-2 case
        // deliberately sends plain text to be refused.
        const std::vector<uint8_t> payload =
            c.encrypt ? AesEncrypt(c.text, key)
                      : std::vector<uint8_t>(c.text.begin(), c.text.end());
        DiscoverAckMsg ack;
        // Filling the struct with 0x55 first shows whether the parser clears it, since an
        // untouched field would not read as an empty string.
        std::memset(&ack, 0x55, sizeof(ack));
        EXPECT_EQ(m_handle.ParseDiscoverAckMsg(payload.data(), &ack,
                                               static_cast<int>(payload.size()), c.mode),
                  c.result)
            << c.what;
        if (c.result == 0) {
            // A null expected name stands for 63 'n' characters, the longest name the table
            // expects to survive; 64 leaves the field empty.
            EXPECT_EQ(std::u16string(ack.szDeviceName),
                      c.name != nullptr ? std::u16string(c.name) : std::u16string(63, u'n'))
                << c.what;
            EXPECT_EQ(std::u16string(ack.szProtocal), u"2.0") << c.what;
            EXPECT_EQ(std::u16string(ack.szMAC), u"") << c.what;  // zero-filled first
        }
    }
}

TEST_F(Messages, EncryptedPayloadsMustBeWholeBlocks) {
    const std::vector<uint8_t> payload = AesEncrypt(MessageText(""), m_keys.ConsoleKey());
    DiscoverAckMsg ack;
    // Lengths that are not a multiple of 16 are refused, one byte short of the valid payload
    // included.
    for (int length : {1, 15, 17, static_cast<int>(payload.size()) - 1}) {
        EXPECT_EQ(m_handle.ParseDiscoverAckMsg(payload.data(), &ack, length, 2), -1) << length;
    }
    // A zero length, a null payload or a null result is refused.
    EXPECT_EQ(m_handle.ParseDiscoverAckMsg(payload.data(), &ack, 0, 2), -1);
    EXPECT_EQ(m_handle.ParseDiscoverAckMsg(nullptr, &ack, 16, 2), -1);
    EXPECT_EQ(m_handle.ParseDiscoverAckMsg(payload.data(), nullptr, 16, 2), -1);
}

TEST_F(Messages, StatusIsAlwaysEncryptedWithTheStatusKey) {
    const std::string text = MessageText(Param("MAC", "0C1105AABB02") + Param("SWVer", "2.1") +
                                         Param("HWVer", std::string(31, 'h')));
    const AesKey statusKey = m_keys.StatusKey();
    std::vector<uint8_t> payload = AesEncrypt(text, statusKey);
    ReportStatusMsg status;
    ASSERT_EQ(
        m_handle.ParseReportStatusMsg(payload.data(), &status, static_cast<int>(payload.size())),
        0);
    EXPECT_EQ(std::u16string(status.szMAC), u"0C1105AABB02");
    EXPECT_EQ(std::u16string(status.szSWVer), u"2.1");
    EXPECT_EQ(std::u16string(status.szHWVer), std::u16string(31, u'h'));
    // Plain text, or the console key, does not decrypt to XML.
    const std::vector<uint8_t> plain(text.begin(), text.end());
    // The plain text is cut down to a whole number of blocks, so the refusal comes from the
    // decrypted bytes not being XML rather than from the length rule.
    EXPECT_EQ(m_handle.ParseReportStatusMsg(plain.data(), &status,
                                            static_cast<int>(plain.size() / 16 * 16)),
              -1);
    // Text encrypted with the console key is refused too, because the status parser takes no mode
    // and decrypts with the status key only.
    payload = AesEncrypt(text, m_keys.ConsoleKey());
    EXPECT_EQ(
        m_handle.ParseReportStatusMsg(payload.data(), &status, static_cast<int>(payload.size())),
        -1);
}

TEST_F(Messages, ConfigTakesThirtyTwoItemsWithTheDeviceKeyOnlyInMode2) {
    std::string items;
    for (int i = 0; i < 40; ++i) {
        // Item 3 is empty. Indices still line up with i, so entry 31 is Key31 and items 32 to 39
        // are dropped.
        items += i == 3 ? "\t<Item></Item>\r\n" : Param("Item", "Key" + std::to_string(i) + "=1");
    }
    const std::string text = MessageText(items);
    // The key comes from the same MAC text that is passed to the parser below.
    const AesKey deviceKey = m_keys.Derive("0C1105AABB01");
    const std::vector<uint8_t> encrypted = AesEncrypt(text, deviceKey);
    ReportConfigMsg config;
    ASSERT_EQ(m_handle.ParseReportConfigMsg(encrypted.data(), &config, u"0C1105AABB01",
                                            static_cast<int>(encrypted.size()), 2),
              0);
    EXPECT_EQ(std::u16string(config.module.szItem[0]), u"Key0=1");
    EXPECT_EQ(std::u16string(config.module.szItem[3]), u"");  // an empty item keeps its entry
    EXPECT_EQ(std::u16string(config.module.szItem[31]), u"Key31=1");

    const std::vector<uint8_t> plain(text.begin(), text.end());
    EXPECT_EQ(m_handle.ParseReportConfigMsg(plain.data(), &config, u"",
                                            static_cast<int>(plain.size()), 3),
              0);  // mode 3: plain
    // Mode 2 from a sender the store does not know: the suffix alone is the wrong key.
    EXPECT_EQ(m_handle.ParseReportConfigMsg(encrypted.data(), &config, u"",
                                            static_cast<int>(encrypted.size()), 2),
              -1);
}

// Ten bytes: the magic, the message type and cipher mode, then the header and payload lengths.
TEST(Frame, MagicAndTypeAreLittleEndianLengthsBigEndian) {
    const uint8_t bytes[] = {0xBC, 0xDE, 0x00, 0x00, 0x21, 0x19, 0x00, 0x0A, 0x01, 0x20};
    FrameHeader header;
    ASSERT_TRUE(ReadFrameHeader(bytes, sizeof(bytes), header));
    EXPECT_EQ(header.wMagic, MSG_MAGIC);
    // Bytes 4 and 5 carry both the message type and the cipher mode.
    EXPECT_EQ(header.Type(), kMsgDiscoverAck);
    EXPECT_EQ(header.CipherMode(), 3);
    EXPECT_EQ(header.wHeaderLen, 10);
    // Bytes 0x01 and 0x20 read big-endian give 0x120, which is 288.
    EXPECT_EQ(header.wPayloadLen, 0x120);
    // Nine bytes are one short of a header and are refused.
    EXPECT_FALSE(ReadFrameHeader(bytes, 9, header));
    uint8_t written[10];
    // Writing the parsed header back must reproduce the same ten bytes.
    WriteFrameHeader(header, written);
    EXPECT_EQ(std::memcmp(written, bytes, sizeof(bytes)), 0);
}

}  // namespace
}  // namespace tovan
