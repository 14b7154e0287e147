// Log records travel over real UDP on loopback to a listener on the viewer's port. The test run is
// in a private network namespace and these tests hold a lock on the log ports, so ports 106 and
// 122 to 137 are ours.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "log_channel.h"
#include "log_record.h"
#include "process.h"
#include "text.h"

namespace tovan {
namespace {

int BoundSocket(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Receives what the console sends to the log viewer.
class ViewerPort : public ::testing::Test {
protected:
    // If the viewer port cannot be bound, the tests are skipped rather than failed. The 2 s
    // receive timeout keeps a missing record from hanging the test.
    void SetUp() override {
        m_viewer = BoundSocket(CCommUdp::kViewerPort);
        if (m_viewer < 0) {
            GTEST_SKIP() << "UDP 127.0.0.1:106 is not ours; run the tests through scripts/test.sh";
        }
        timeval wait{2, 0};
        setsockopt(m_viewer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    void TearDown() override {
        if (m_viewer >= 0) {
            close(m_viewer);
        }
    }
    // Reads one datagram of at most 4096 bytes. A timeout or an error yields an empty vector.
    std::vector<uint8_t> Receive() {
        std::vector<uint8_t> data(4096);
        const ssize_t n = recv(m_viewer, data.data(), data.size(), 0);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return data;
    }
    // Shortens the timeout to 200 ms so a check for silence is quick. The shorter timeout stays in
    // force for the rest of the test.
    bool NothingArrives() {
        timeval brief{0, 200000};
        setsockopt(m_viewer, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof(brief));
        return Receive().empty();
    }
    int m_viewer = -1;
};

// Each record starts with two magic bytes, then the level (7 debug, 6 info, 4 warn, 3 error) in
// two little-endian bytes. The tag with its terminator follows from offset 4 in UTF-16LE, and the
// text runs from offset 36 without a terminator, so a record is 36 + 2 × length bytes.
TEST_F(ViewerPort, RecordCarriesMagicLevelTagAndText) {
    // The channel belongs to a process-wide instance. Log calls reach the viewer only once it is
    // opened.
    ASSERT_EQ(CCommControl::GetInstance()->Channel().Open(), 0);
    const struct {
        void (*log)(const char*, ...);
        uint16_t level;
    } levels[] = {{LogDebug, 7}, {LogInfo, 6}, {LogWarn, 4}, {LogError, 3}};
    for (const auto& l : levels) {
        l.log("Enter %s", "CViewDlg::OnInitDialog");
        const std::vector<uint8_t> bytes = Receive();
        const std::string expectedText = "Enter CViewDlg::OnInitDialog";
        // The 28-character text gives 36 + 56 = 92 bytes.
        ASSERT_EQ(bytes.size(), 36 + 2 * expectedText.size());
        EXPECT_EQ(bytes[0], 0xBE);
        EXPECT_EQ(bytes[1], 0xBF);
        EXPECT_EQ(bytes[2], l.level);
        EXPECT_EQ(bytes[3], 0);
        const char16_t tag[] = u"Vigilatoria";
        for (size_t i = 0; i < 12; ++i) {  // the tag with its terminator, little-endian
            EXPECT_EQ(bytes[4 + 2 * i], tag[i] & 0xFF);
            EXPECT_EQ(bytes[5 + 2 * i], tag[i] >> 8);
        }
        for (size_t i = 0; i < expectedText.size(); ++i) {
            EXPECT_EQ(bytes[36 + 2 * i], expectedText[i]);
            EXPECT_EQ(bytes[37 + 2 * i], 0);
        }
    }
}

// Text is capped at 511 units, so 511, 512 and 2000 characters all give 36 + 2 × 511 = 1058 bytes.
TEST_F(ViewerPort, TextIsSentWholeUpTo511UnitsAndCutBeyond) {
    ASSERT_EQ(CCommControl::GetInstance()->Channel().Open(), 0);
    for (size_t length : {511u, 512u, 2000u}) {
        LogInfo("%s", std::string(length, 'x').c_str());
        const std::vector<uint8_t> bytes = Receive();
        EXPECT_EQ(bytes.size(), 1058u) << length;
    }
    // A pair of surrogates is never split at the cut.
    std::u16string text(510, u'x');
    text += u"\U0001F6AA";
    LogInfo("%s", ToUtf8(text).c_str());
    // 510 x's plus a two-unit pair make 512 units. The pair cannot be cut in half, so it is
    // dropped whole, leaving 510 units, 1056 bytes.
    EXPECT_EQ(Receive().size(), 36u + 2 * 510);
}

// The formatted argument is not formatted again, so the % sequences inside it arrive as literal
// text.
TEST_F(ViewerPort, PercentInAnArgumentIsSentAsText) {
    ASSERT_EQ(CCommControl::GetInstance()->Channel().Open(), 0);
    LogWarn("name=%s", "100% %s %n %d");
    const std::vector<uint8_t> bytes = Receive();
    DecodedLogRecord record;
    ASSERT_EQ(DecodeLogRecord(bytes.data(), bytes.size(), record), LogDecodeResult::kOk);
    EXPECT_EQ(record.text, u"name=100% %s %n %d");
}

// Control characters coming from the argument are written as \xNN codes, so CR, LF, ESC and BEL
// cannot start new lines or drive a terminal. The format's own trailing newline stays a real LF.
TEST_F(ViewerPort, ControlCharactersFromOutsideAreEscaped) {
    ASSERT_EQ(CCommControl::GetInstance()->Channel().Open(), 0);
    // A device's report that tries to start a line of its own and steer the terminal.
    LogInfo("report: %s\n", "Name=\x1b[2J\r\nINFO Opening door successful.\x07");
    const std::vector<uint8_t> bytes = Receive();
    DecodedLogRecord record;
    ASSERT_EQ(DecodeLogRecord(bytes.data(), bytes.size(), record), LogDecodeResult::kOk);
    EXPECT_EQ(record.text, u"report: Name=\\x1b[2J\\x0d\\x0aINFO Opening door successful.\\x07\n");
}

// A log call before Open sends nothing, and LocalPort reports 0.
TEST_F(ViewerPort, NothingIsSentBeforeTheChannelOpens) {
    LogError("before start");
    EXPECT_EQ(CCommControl::GetInstance()->Channel().LocalPort(), 0);
    EXPECT_TRUE(NothingArrives());
}

// The channel's own port is taken from 122 to 137 in order. With 122 to 136 occupied, it gets 137.
TEST(LogChannel, TakesTheFirstFreePortFrom122To137) {
    std::vector<int> taken;
    for (uint16_t port = 122; port <= 136; ++port) {
        taken.push_back(BoundSocket(port));
        ASSERT_GE(taken.back(), 0) << "port " << port << " is not ours";
    }
    CCommUdp channel;
    ASSERT_EQ(channel.Open(), 0);
    EXPECT_EQ(channel.LocalPort(), 137);
    channel.Close();
    for (int fd : taken) {
        close(fd);
    }
}

// With all 16 ports from 122 to 137 taken, Open ends the process with kExitStartFailure. That is
// why the call runs in a death-test child.
TEST(LogChannel, EndsTheProcessWhenEveryPortIsTaken) {
    std::vector<int> taken;
    for (uint16_t port = 122; port <= 137; ++port) {
        taken.push_back(BoundSocket(port));
        ASSERT_GE(taken.back(), 0) << "port " << port << " is not ours";
    }
    CCommUdp channel;
    EXPECT_EXIT(channel.Open(), ::testing::ExitedWithCode(kExitStartFailure), "");
    for (int fd : taken) {
        close(fd);
    }
}

// When the child runs as root, it drops to uid 65534, because on Linux only unprivileged processes
// are refused ports below 1024. Exit code 3 marks a failed drop, 4 a port below 1024, and 0
// success.
TEST(LogChannel, FallsBackToAnyPortWhereThePrivilegedOnesAreRefused) {
    // Without privilege the low ports are refused; the channel must still open.
    EXPECT_EXIT(
        {
            if (getuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
                _exit(3);
            }
            CCommUdp channel;
            channel.Open();
            _exit(channel.LocalPort() >= 1024 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// Write returns -1 without a socket or with null data, and otherwise returns the byte count. Over
// UDP an absent listener does not make the send fail.
TEST(LogChannel, WriteWithoutSocketFailsAndLogCallsNeverBlock) {
    CCommUdp channel;
    const char data[] = "x";
    EXPECT_EQ(channel.Write(data, 1), -1);
    ASSERT_EQ(channel.Open(), 0);
    EXPECT_EQ(channel.Write(data, 1), 1);  // nobody listens: sent all the same
    EXPECT_EQ(channel.Write(nullptr, 1), -1);
}

// An encoded record decodes back to its tag and text. Lengths 35 and 1060 are refused, as is the
// record cut short by one byte. Exactly 36 bytes, a header with empty text, is accepted. Changing
// the first magic byte gives kBadMagic.
TEST(LogRecordDecoding, RefusesWrongMagicAndBadLengths) {
    LogRecordBytes record;
    const size_t length = EncodeLogRecord(kLogInfo, u"hello", record);
    DecodedLogRecord decoded;
    ASSERT_EQ(DecodeLogRecord(record.data(), length, decoded), LogDecodeResult::kOk);
    EXPECT_EQ(decoded.tag, u"Vigilatoria");
    EXPECT_EQ(decoded.text, u"hello");

    const struct {
        size_t length;
        LogDecodeResult result;
    } lengths[] = {{0, LogDecodeResult::kBadLength},
                   {35, LogDecodeResult::kBadLength},
                   {length - 1, LogDecodeResult::kBadLength},
                   {36, LogDecodeResult::kOk},
                   {1060, LogDecodeResult::kBadLength}};
    // The record is copied into a 2000-byte zeroed buffer, so lengths beyond the record can be
    // passed without reading past its end.
    std::vector<uint8_t> big(2000, 0);
    std::memcpy(big.data(), record.data(), length);
    for (const auto& c : lengths) {
        EXPECT_EQ(DecodeLogRecord(big.data(), c.length, decoded), c.result) << c.length;
    }
    record[0] = 0x00;
    EXPECT_EQ(DecodeLogRecord(record.data(), length, decoded), LogDecodeResult::kBadMagic);
}

}  // namespace
}  // namespace tovan
