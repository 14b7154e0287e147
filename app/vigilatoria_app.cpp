#include "vigilatoria_app.h"

#include "CViewDlg.h"
#include "cpp_sqlite3.h"
#include "message_box_presenter.h"
#include "server_socket.h"
#include "vigilatoria_control.h"

namespace tovan {

bool CVigilatoriaApp::InitInstance() {
    InstallMessageBoxPresenter();
    {
        CViewDlg dialog;
        dialog.DoModal();
    }
    // The threads end before the objects they reach are torn down with the process: first the
    // receiver that feeds the queue, then the queue's own threads.
    CServerSocket::GetInstance()->Stop();
    CVigilatoriaControl::GetInstance()->StopThreads();
    try {
        ProgramDatabase().Close();
    } catch (const CppSQLite3Exception&) {
        // Ending anyway.
    }
    return false;
}

}  // namespace tovan
