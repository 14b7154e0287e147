#include "vigilatoria_app.h"

#include "CViewDlg.h"
#include "message_box_presenter.h"
#include "vigilatoria_control.h"

namespace tovan {

bool CVigilatoriaApp::InitInstance() {
    InstallMessageBoxPresenter();
    {
        CViewDlg dialog;
        dialog.DoModal();
    }
    // The threads end before the objects they reach are torn down with the process.
    CVigilatoriaControl::GetInstance()->StopThreads();
    return false;
}

}  // namespace tovan
