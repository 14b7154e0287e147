// CSipCallDlg: the window of the current call: status, who is calling or called, the talk time,
// the device's live picture, and Answer, HangUp, Unlock and (with a site's SIP server) Transfer.
// One window for the program's life, shown for a call and hidden after it. Call control's requests
// arrive from any thread and are carried to the window thread, which alone touches the window and
// its copy of the call.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

#include "call_records.h"
#include "call_view.h"
#include "stream_player.h"

namespace Ui {
class CSipCallDlg;
}

namespace tovan {

class CCallControl;
class CTransferDlg;
class CUnlockRelay;

class CSipCallDlg : public QDialog, public CallView {
    Q_OBJECT

public:
    explicit CSipCallDlg(CCallControl* control, std::unique_ptr<StreamPlayer> player = nullptr);
    ~CSipCallDlg() override;

    // CallView: carried to the window thread.
    void UpdateCallView() override;
    void SetUserName(const std::u16string& name) override;
    void StartPreview() override;
    void StopPreview() override;
    void ShowCallWindow(const CallRecord& call) override;
    // The program is closing: the window and its relay dialog go at once, the picture stops.
    void CloseForExit();

    // What the window shows, for tests.
    QString StatusText() const;
    QString DisplayNameText() const;
    QString DurationText() const;
    bool AnswerShown() const;
    bool DurationShown() const;
    bool UnlockShown() const;
    CUnlockRelay* RelayDialog() const { return m_relay.get(); }
    CTransferDlg* TransferDialog() const { return m_transfer.get(); }
    bool TransferShown() const;
    QString HandOverText() const;
    const CallRecord& ShownCall() const { return m_call; }

    void OnAnswer();
    void OnHangUp();
    void OnUnlock();
    // Transfer: the desks on duty to pass the talking call on to, or why there are none.
    void OnTransfer();
    void OnTransferTo(const QString& desk);
    // Enter, F5 (from any window of the console) or the Answer button, while a call rings.
    void AnswerIfRinging();
    // A call key pressed in this window or another of the console's: Enter and F5 answer, Esc
    // and F6 hang up or refuse, F7 opens the door. False when no call shows or the key is none
    // of these.
    bool HandleCallKey(int key);
    // One tick of the one-second timer.
    void OnTimer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Initialize();
    void Refresh();
    // The user and display names from the window's copy of the call, the store naming devices.
    void TakeNames();
    void WriteTexts();
    // A ringing call another desk passed on here: the window and the row name that desk.
    void NotePassedBy();

    std::unique_ptr<Ui::CSipCallDlg> m_ui;
    CCallControl* m_control;
    std::unique_ptr<StreamPlayer> m_player;
    std::unique_ptr<CUnlockRelay> m_relay;
    std::unique_ptr<CTransferDlg> m_transfer;
    QString m_transferNote;  // why the call could not be passed on; empty: none
    bool m_initialized = false;
    int m_finishCountdown = 0;
    CallRecord m_call;
    QString m_status;
    QString m_displayName;
    QString m_userName;
    QString m_deviceAddress;  // the call's stored device; empty: no picture, no Unlock
    QString m_duration;
};

}  // namespace tovan
