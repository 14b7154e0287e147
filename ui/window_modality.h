// Modal runs that block only the window that opened them. A dialog is modal to its own parent
// window, never to the whole program, so the call window and the viewers stay usable whatever
// else is open. Threads: the window thread only.
#pragma once

class QDialog;
class QWidget;

namespace tovan {

// Marks a window that no modal run may block: the call window and what belongs to it.
void NeverBlock(QWidget* window);

// Runs the dialog modal to its parent window (and that window's own parents), fitted to the
// screen it opens on (see ScrollToFit), and returns its result; a dialog without a parent blocks
// nothing.
int ExecWindowModal(QDialog& dialog);

// The window a message belongs to: the active window, unless it is one never blocked (a message
// over the call window then blocks nothing).
QWidget* MessageOwner();

}  // namespace tovan
