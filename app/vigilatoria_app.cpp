#include "vigilatoria_app.h"

#include <QTimer>

#include "call_control.h"
#include "desk_duty.h"
#include "device_actions.h"
#include "device_folders.h"
#include "exit_signals.h"
#include "history_backlog.h"
#include "lasting_message.h"
#include "live_pictures.h"
#include "log.h"
#include "mediaengine.h"
#include "message_box.h"
#include "message_box_presenter.h"
#include "open_door_action.h"
#include "server_socket.h"
#include "sip_call_dlg.h"
#include "store.h"
#include "store_choice.h"
#include "view_dlg.h"
#include "vigilatoria_control.h"
#include "vlc_dialog_dlg.h"

namespace tovan {

bool CVigilatoriaApp::InitInstance() {
    InstallMessageBoxPresenter();
    EndOnExitSignals();
    InstalledDeviceActions().scanDevices = [] {
        return CVigilatoriaControl::GetInstance()->SendDiscover();
    };
    InstalledDeviceActions().removeDeviceFolders = RemoveDeviceFolders;
    InstalledDeviceActions().openViewer = [](const std::u16string& location, bool maximised) {
        CVlcDialogDlg::Open(location, maximised);
    };
    InstalledDeviceActions().openDoor = [](QWidget* parent, const std::u16string& ip) {
        OpenDoorOfDevice(parent, ip, u"device list");
    };
    InstalledDeviceActions().placeCall = [](const std::u16string& ip) {
        return CCallControl::GetInstance()->MakeCall(ip.c_str());
    };
    // A caller's picture is cut from a tile or the call window when one shows the device, and
    // taken from a stream of its own otherwise.
    CCallControl::GetInstance()->History().SetPictureTaker(
        [](const std::string& location, const std::string& path) {
            if (SaveLivePicture(location, path) == 0) {
                LogInfo("%s: %s cut from the screen.", "CallHistory", path.c_str());
                return 0;
            }
            return mediaengine_SaveStillPicture(location.c_str(), path.c_str(),
                                                kStillPictureTimeLimitMs);
        });
    CSipCallDlg callWindow(CCallControl::GetInstance());
    // The system comes up before the main window shows what it holds.
    CVigilatoriaControl::GetInstance()->Start([&callWindow](const std::string& pinnedAddress) {
        CCallControl::GetInstance()->InitSipCall(&callWindow, pinnedAddress);
    });
    {
        CViewDlg dialog;
        // A call that rings or is talked ends with the program: closing asks first.
        dialog.SetCallInProgress([] { return CCallControl::GetInstance()->CurrentCall().cid > 0; });
        dialog.SetCallKeys([&callWindow](int key) { return callWindow.HandleCallKey(key); });
        // While another program holds the SIP port the main window says so; it clears by itself
        // once the port is had.
        dialog.SetNotice([] {
            if (!CCallControl::GetInstance()->CallsOff()) {
                return QString::fromStdU16String(SharedStoreNotice());
            }
            const std::u16string text = CCallControl::CallsOffText();
            return QString::fromStdU16String(text.substr(0, text.find(u'\n')));
        });
        dialog.SetDuty({[] { return QString::fromStdU16String(DeskDuty::Program().StateText()); },
                        [] { return DeskDuty::Program().OnDuty(); },
                        [](bool onDuty) { DeskDuty::Program().SetOnDuty(onDuty); }});
        // The same is said once in a message beside the main window, which neither holds the
        // start nor outlasts the condition: it goes when the console has the port.
        LastingMessage callsOff(
            &dialog, QString::fromStdU16String(CCallControl::CallsOffText()),
            QStringLiteral("Merlix Tovan"), kMbOk | kMbIconError,
            [] { return CCallControl::GetInstance()->CallsOff(); },
            QStringLiteral("CVigilatoriaApp: calls are on; the calls-off message is withdrawn."));
        QTimer::singleShot(0, &callsOff, &LastingMessage::ShowIfHolding);
        dialog.DoModal();
        // Closing is at once for the operator; a call's end at its device is bounded below.
        callWindow.CloseForExit();
    }
    // No call event may reach the call window once it is gone. Calls are ended at their devices
    // for at most a second or so: a device that vanished never holds up the exit.
    CCallControl::GetInstance()->Shutdown();
    // The threads end before the objects they reach are torn down with the process: first the
    // receiver that feeds the queue, then the queue's own threads.
    CServerSocket::GetInstance()->Stop();
    CVigilatoriaControl::GetInstance()->StopThreads();
    HistoryBacklog::Program().Close();
    StopStoreListener();
    ProgramStore().Close();
    return false;
}

}  // namespace tovan
