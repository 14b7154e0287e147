// A desk's copy of the shared device list, and the history rows it makes while the server is
// away: a SQLite file of the desk's own (DB/SharedCopy.db), apart from the desk's own store. The
// copy keeps the server's device IDs, so a window, a tile or a call names the same device from
// either. It is written whole whenever the server's list moved, at most every few seconds.
// Threads: any; the connection's lock serialises the statements.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace tovan {

class SharedCopy {
public:
    SharedCopy();
    ~SharedCopy();
    SharedCopy(const SharedCopy&) = delete;
    SharedCopy& operator=(const SharedCopy&) = delete;

    // Opens the file, making it where there is none: 0, or -1 with *why. A damaged file is set
    // aside (".damaged") and made again.
    int Open(const std::u16string& path, std::u16string* why);
    void Close();
    // The copy as a store: its devices, and the history rows kept while the server was away.
    Store& Rows();
    // Whether it holds a list copied from this server (named without its password).
    bool CopiedFrom(const std::string& server);
    // The server's whole list, in place of the one held: 0, or -1 with *why.
    int ReplaceDevices(const std::vector<DeviceRecord>& devices, const std::string& server,
                       std::u16string* why);
    // The rows kept while the server was away, oldest first, and their removal once sent.
    std::vector<CallLogRow> KeptCalls();
    std::vector<DoorLogRow> KeptDoors();
    int ForgetCall(int id);
    int ForgetDoor(int id);

private:
    int OpenOnce(const std::u16string& path, std::u16string* why);
    static bool Damaged(const std::u16string& path);
    int Forget(std::u16string_view sql, int id);

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace tovan
