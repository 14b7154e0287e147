// CUnlockRelay: the relay selection dialog. One button per relay the device has enabled,
// labelled with the relay's name; a button opens its relay through the door-open request, which
// runs off the window thread while the dialog shows it is busy and ignores further clicks.
// Modal from a tile or the device list; one hidden modeless instance per call window.
// Threads: the window thread; the request's own thread touches nothing but its result, which it
// hands back through the window thread's event queue.
#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "device_record.h"
#include "door_request.h"

namespace Ui {
class CUnlockRelay;
}

class QPushButton;

namespace tovan {

class CUnlockRelay : public QDialog {
    Q_OBJECT

public:
    // Opens a relay of a device (ip, user, password, relay 1-4) and says what the device answered.
    using DoorOpener =
        std::function<DoorAnswer(const char16_t*, const char16_t*, const char16_t*, int)>;

    explicit CUnlockRelay(QWidget* parent = nullptr);
    ~CUnlockRelay() override;

    // The record the dialog works on; the opener copies the looked-up device in first.
    DeviceRecord& Device() { return m_device; }
    void SetModeless(bool modeless) { m_modeless = modeless; }
    // The request the buttons send; OpenDoor unless a test gives another.
    void SetDoorOpener(DoorOpener opener) { m_opener = std::move(opener); }
    // Where the operator opened the dialog, as the door history names it ("tile", "device list",
    // "call window").
    void SetPlace(std::u16string place) { m_place = std::move(place); }

    // Initialises and runs the dialog modally; with no enabled relay it shows "Opening door
    // failed." and returns at once without showing. The result is QDialog's.
    int DoModal();
    // Initialises a modeless instance, which stays hidden until shown.
    void Create();

    // Labels and arranges the relay buttons from the record's relay mask.
    void ConfigureRelayButtons();
    void ArrangeRelayButtons(int count);

    int RelayCount() const { return m_relayCount; }
    // The relay (1-4) button k (1-4) opens, or 0 when the button stands for none.
    int RelayForButton(int button) const;
    QPushButton* RelayButton(int button) const;
    bool IsBusy() const { return m_busy; }
    // The line above the buttons, naming the device ("Please select a door of Gate to unlock:").
    QString Prompt() const;
    // Opens relay r; the result message follows when the request ends.
    void OpenRelay(int relay);

signals:
    // The request for a relay ended with this result (after its message was shown).
    void RelayOpened(int relay, int result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Initialize();
    void LabelRelayButtons();
    void NamePrompt();
    void TakeGeometry();
    void Cancel();
    void Finished(int relay, const DoorAnswer& answer);
    // Whether the door's password may go to ip: yes where the operator last saw the device
    // (seen; or no address is kept for it yet); elsewhere the operator is asked.
    bool MaySendTo(const std::u16string& mac, const std::u16string& seen, const std::u16string& ip);
    // The name of relay 1-4 as stored; empty for none.
    QString RelayName(int relay) const;

    std::unique_ptr<Ui::CUnlockRelay> m_ui;
    DeviceRecord m_device{};
    DoorOpener m_opener;
    std::u16string m_place = u"tile";
    uint8_t m_relayMask = 0;
    int m_relayCount = 0;
    bool m_modeless = false;
    bool m_busy = false;
    bool m_initialized = false;
    QString m_prompt;  // the prompt's text while a request shows in its place
    // Taken once at initialisation.
    int m_width = 0;
    int m_x = 0;
    int m_y = 0;
    int m_baseHeight = 0;
    QRect m_firstRelay;
    QRect m_cancel;
    QSize m_title;
};

}  // namespace tovan
