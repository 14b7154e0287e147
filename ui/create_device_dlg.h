// CCreateDeviceDlg: the device editor. Adds a device by hand (create mode) or edits a stored one
// (modify mode, SetDeviceId), checks every field in a fixed order and ends with Accepted only when
// the store took the change. Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "device_record.h"

class QLineEdit;

namespace Ui {
class CCreateDeviceDlg;
}

namespace tovan {

class CImgButton;

class CCreateDeviceDlg : public QDialog {
    Q_OBJECT

public:
    explicit CCreateDeviceDlg(QWidget* parent = nullptr);
    ~CCreateDeviceDlg() override;

    // The device to edit; 0 (the default) is create mode. Read when the dialog opens.
    void SetDeviceId(int32_t id) { m_deviceId = id; }
    int32_t DeviceId() const { return m_deviceId; }
    bool IsModifyMode() const { return m_modify; }
    // What was last written (or loaded, in modify mode).
    const DeviceRecord& Record() const { return m_record; }
    uint8_t RelayMask() const { return m_relayMask; }

    // OK: check, write, and close only when the store took it.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

    // The MAC a new device starts with: the usual one, or the next free after it.
    static QString FreeDefaultMac();
    static constexpr char kDefaultMac[] = "0C1106000000";

private:
    void InitDialog();
    void ApplyMask();
    void ShowRelay(int relay);
    void ToggleRelay(int relay);
    void ApplyTypeRules();
    QString FirstFailingRule() const;
    void WriteRecord();

    std::unique_ptr<Ui::CCreateDeviceDlg> m_ui;
    std::array<QLineEdit*, 4> m_relayNames{};
    std::array<CImgButton*, 4> m_relayToggles{};
    DeviceRecord m_record;
    DeviceRecord m_opened;  // as stored when the editor opened: what the operator changed is
                            // what differs from it
    int32_t m_deviceId = 0;
    bool m_modify = false;
    uint8_t m_relayMask = kAllRelays;
};

}  // namespace tovan
