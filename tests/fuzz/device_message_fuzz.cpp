// Fuzzes what a device can send, through the console's own handler (the controller's
// OnSocketMsg) against a real device store: the frame, the decryption, the three parsers and what
// a found or reporting device writes. The first byte chooses between a raw datagram and an XML
// text that the harness encrypts itself with the keys the handler uses, so the parsers and the
// store behind the cipher are reached as well as the frame handling in front of it; it also
// chooses the sender, so a device is heard both from its own address and from others.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aes_cipher.h"
#include "cpp_sqlite3.h"
#include "database_control.h"
#include "deployed_database.h"
#include "device_keys.h"
#include "frame.h"
#include "helpers.h"
#include "socket_packet.h"
#include "text.h"
#include "vigilatoria_control.h"

namespace {

using namespace tovan;

// The store is emptied this often, so a long run neither grows it without bound nor lets one
// input's devices decide what every later input does.
constexpr int kInputsPerStore = 1000;

// Where datagrams come from: the first is the device the seeds describe.
constexpr const char16_t* kSenders[] = {u"127.0.0.2", u"127.0.0.3", u"10.77.0.4", u"10.77.0.5"};

// The store, the keys and the controller for the whole run. Threads: libFuzzer's one thread.
struct Harness {
    test::DeployedDatabase db;
    // The file the handler reads its keys from, so the harness encrypts as a device would.
    DeviceKeys keys = LoadDeviceKeys(DeviceKeysPath());
    CVigilatoriaControl control;
    int inputs = 0;
};

Harness* g_harness = nullptr;

int Deliver(const uint8_t* datagram, size_t length, const char16_t* sender) {
    SocketPacket packet = MakeSocketPacket();
    CopyText(packet.szIP, sender);
    packet.nPort = 8500;
    packet.nLen = static_cast<uint32_t>(std::min<size_t>(length, kMaxDatagramBytes));
    std::memcpy(packet.abData, datagram, packet.nLen);
    return g_harness->control.OnSocketMsg(reinterpret_cast<const uint8_t*>(&packet),
                                          sizeof(packet));
}

// The key the handler decrypts with: the console's for answers, the status key for reports,
// and for a configuration report the key of the MAC stored for the sender's address.
AesKey KeyFor(uint16_t type, const char16_t* sender) {
    const DeviceKeys& keys = g_harness->keys;
    if (type == kMsgDiscoverAck) {
        return keys.ConsoleKey();
    }
    if (type == kMsgReportStatus) {
        return keys.StatusKey();
    }
    DeviceRecord stored = MakeDeviceRecord();
    CDatabaseControl::GetInstance()->GetDeviceByIp(sender, &stored);
    return keys.Derive(ToUtf8(stored.MAC));
}

void EmptyStore() {
    try {
        ProgramDatabase().ExecuteStatement(u"DELETE FROM Devices");
    } catch (const CppSQLite3Exception& error) {
        std::fprintf(stderr, "device_message_fuzz: the store cannot be emptied: %s\n",
                     ToUtf8(error.Message()).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_harness = new Harness;
    if (!g_harness->db.Ok() || !g_harness->keys.valid) {
        std::fprintf(stderr, "device_message_fuzz: needs the sqlite3 command, %s and %s\n",
                     TOVAN_SCHEMA_FILE, DeviceKeysPath().c_str());
        std::exit(1);
    }
    // The temporary store goes with the harness when the run ends.
    std::atexit([] { delete g_harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (++g_harness->inputs % kInputsPerStore == 0) {
        EmptyStore();
    }
    if (size < 2) {
        return 0;
    }
    const char16_t* sender = kSenders[(data[0] >> 3) & 3];
    if ((data[0] & 1) == 0) {
        Deliver(data + 1, size - 1, sender);
        return 0;
    }
    // An XML text sent encrypted as one of the three messages, chosen by the first byte.
    static constexpr uint16_t kTypes[] = {kMsgDiscoverAck, kMsgReportStatus, kMsgReportConfig};
    const uint16_t type = kTypes[(data[0] >> 1) % 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<uint8_t> payload = AesEncrypt(text, KeyFor(type, sender));
    if (payload.empty() || payload.size() > kMaxDatagramBytes - kFrameHeaderLen) {
        return 0;
    }
    std::vector<uint8_t> datagram(kFrameHeaderLen + payload.size());
    FrameHeader header;
    header.wMsgType = MakeTypeWord(type, kCipherEncrypted);
    header.wPayloadLen = static_cast<uint16_t>(payload.size());
    WriteFrameHeader(header, datagram.data());
    std::memcpy(datagram.data() + kFrameHeaderLen, payload.data(), payload.size());
    Deliver(datagram.data(), datagram.size(), sender);
    return 0;
}
