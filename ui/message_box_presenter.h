// The window layer's presenter for ShowMessageBox: the skinned CConfirmDlg for OK, Yes/No and
// warning boxes, a system-modal QMessageBox for every other type.
// Threads: any thread may show a message; the boxes themselves live on the window thread, and a
// call from elsewhere waits there for the operator's answer.
#pragma once

#include <cstdint>
#include <string>

namespace tovan {

// Registers the presenter with SetMessageBoxPresenter. Call once the QApplication exists.
void InstallMessageBoxPresenter();

// What the presenter does for one message, callable directly (the window thread or any other).
int PresentMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type);

}  // namespace tovan
