/*
 * Holds one shared, read-only copy of the devices keyed by IP and by extension. Refresh reads the
 * data stamp, rereads all devices only when it differs from the last one read, and swaps in a new
 * copy. The finders take the current pointer under m_lock and search it without the lock.
 */
#include "device_directory.h"

#include "lasting_fault.h"
#include "text.h"

namespace tovan {

DeviceDirectory& DeviceDirectory::Program() {
    // Never destroyed, so it outlives every thread that calls it.
    static DeviceDirectory* const directory = new DeviceDirectory();
    return *directory;
}

int DeviceDirectory::Refresh(Store& store) {
    // A store locked for long fails every tick: logged when that begins and when it ends.
    static LastingFault* const fault = new LastingFault("DeviceDirectory: reading the devices");
    if (!store.IsOpen()) {
        return -1;
    }
    std::optional<DataStamp> stamp;
    std::u16string failure;
    if (store.ReadDataStamp(&stamp, &failure) != 0) {
        fault->Failed(ToUtf8(failure));
        return -1;
    }
    if (!stamp) {
        return 0;  // a batch is open: its changes are read once it ends
    }
    if (m_stamp && *m_stamp == *stamp) {
        return 0;
    }
    std::vector<DeviceRecord> rows;
    if (store.ReadAllDevices(&rows, &failure) != 0) {
        fault->Failed(ToUtf8(failure));
        return -1;
    }
    // Rows without an IP or an extension stay out of that map; try_emplace keeps the first row for
    // a repeated key.
    auto devices = std::make_shared<Devices>();
    for (const DeviceRecord& row : rows) {
        if (row.IP[0] != 0) {
            devices->byIp.try_emplace(std::u16string(FieldView(row.IP)), row);
        }
        if (row.Extension[0] != 0) {
            devices->byExtension.try_emplace(std::u16string(FieldView(row.Extension)), row);
        }
    }
    {
        std::lock_guard guard(m_lock);
        // Readers already holding the old copy keep it until they drop their pointer.
        m_devices = std::move(devices);
    }
    // Set only after a whole reading, so a failed one is tried again on the next tick.
    m_stamp = stamp;
    fault->Worked();
    return 0;
}

int DeviceDirectory::FindByIp(const std::u16string& ip, DeviceRecord* record) const {
    return Find(&Devices::byIp, ip, record);
}

int DeviceDirectory::FindByExtension(const std::u16string& extension, DeviceRecord* record) const {
    return Find(&Devices::byExtension, extension, record);
}

int DeviceDirectory::Find(Index index, const std::u16string& key, DeviceRecord* record) const {
    std::shared_ptr<const Devices> devices;
    {
        std::lock_guard guard(m_lock);
        devices = m_devices;
    }
    if (record == nullptr || !devices) {
        return -1;
    }
    const auto& devicesBy = (*devices).*index;
    const auto found = devicesBy.find(key);
    if (found == devicesBy.end()) {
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
