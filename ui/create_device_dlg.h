// CCreateDeviceDlg: the device editor. Adds a device by hand (create mode) or edits a stored one
// (modify mode, SetDeviceId), checks every field in a fixed order and ends with Accepted only when
// the store took the change. Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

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

// CIpAddressCtrl: an IPv4 address typed into four octet boxes, as the Windows control does it:
// '.' or a third digit moves on, Backspace and the arrows cross between boxes, a box holds 0-255.
// Blank boxes read as 0, so an untouched field reads 0. Threads: the window thread only.
class CIpAddressCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    // Host order, first octet in the highest byte. 0 blanks every box.
    uint32_t Address() const;
    void SetAddress(uint32_t address);
    bool IsBlank() const;
    QLineEdit* Octet(int index) const { return octets_[static_cast<size_t>(index)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnOctetEdited(int index);
    void MoveTo(int index, bool toEnd);
    int IndexOf(QObject* object) const;

    std::array<QLineEdit*, 4> octets_{};
};

class CCreateDeviceDlg : public QDialog {
    Q_OBJECT

public:
    explicit CCreateDeviceDlg(QWidget* parent = nullptr);
    ~CCreateDeviceDlg() override;

    // The device to edit; 0 (the default) is create mode. Read when the dialog opens.
    void SetDeviceId(int32_t id) { deviceId_ = id; }
    int32_t DeviceId() const { return deviceId_; }
    bool IsModifyMode() const { return modify_; }
    // What was last written (or loaded, in modify mode).
    const DeviceRecord& Record() const { return record_; }
    uint8_t RelayMask() const { return relayMask_; }

    // OK: check, write, and close only when the store took it.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitDialog();
    void ApplyMask();
    void ShowRelay(int relay);
    void ToggleRelay(int relay);
    void ApplyTypeRules();
    QString FirstFailingRule() const;
    void WriteRecord();

    std::unique_ptr<Ui::CCreateDeviceDlg> ui_;
    std::array<QLineEdit*, 4> relayNames_{};
    std::array<CImgButton*, 4> relayToggles_{};
    DeviceRecord record_;
    int32_t deviceId_ = 0;
    bool modify_ = false;
    uint8_t relayMask_ = kAllRelays;
};

}  // namespace tovan
