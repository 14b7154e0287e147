#include "device_directory.h"

#include "device_columns.h"
#include "lasting_fault.h"
#include "text.h"

namespace tovan {

DeviceDirectory& DeviceDirectory::Program() {
    static DeviceDirectory* const directory = new DeviceDirectory();
    return *directory;
}

int DeviceDirectory::Refresh(CppSQLite3DB& db) {
    // A store locked for long fails every tick: logged when that begins and when it ends.
    static LastingFault* const fault = new LastingFault("DeviceDirectory: reading the devices");
    if (!db.IsOpen()) {
        return -1;
    }
    try {
        const std::optional<DataStamp> stamp = db.ReadDataStamp();
        if (!stamp) {
            return 0;  // a transaction is open: its changes are read once it ends
        }
        if (m_stamp && *m_stamp == *stamp) {
            return 0;
        }
        auto devices = std::make_shared<Devices>();
        CppSQLite3Query query = db.ExecuteQuery(u"select * from Devices order by ID");
        for (; !query.IsEof(); query.NextRow()) {
            DeviceRecord row{};
            ReadDeviceColumns(row, query, kDeviceColumnCount);
            row.next = nullptr;
            if (row.IP[0] != 0) {
                devices->try_emplace(std::u16string(device_columns::FieldView(row.IP)), row);
            }
        }
        {
            std::lock_guard guard(m_lock);
            m_devices = std::move(devices);
        }
        m_stamp = stamp;
        fault->Worked();
        return 0;
    } catch (const CppSQLite3Exception& error) {
        fault->Failed(ToUtf8(error.Message()));
        return -1;
    }
}

int DeviceDirectory::FindByIp(const std::u16string& ip, DeviceRecord* record) const {
    std::shared_ptr<const Devices> devices;
    {
        std::lock_guard guard(m_lock);
        devices = m_devices;
    }
    if (record == nullptr || !devices) {
        return -1;
    }
    const auto found = devices->find(ip);
    if (found == devices->end()) {
        return -1;
    }
    *record = found->second;
    return 0;
}

bool DeviceDirectory::Loaded() const {
    std::lock_guard guard(m_lock);
    return m_devices != nullptr;
}

}  // namespace tovan
