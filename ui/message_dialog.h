// How the console's skinned message boxes are made and run: one box says one message, modal to
// its owner window or beside it, and may be withdrawn once what it says no longer holds.
// Threads: the window thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QDialog;
class QTimer;
class QWidget;

namespace tovan {

class CConfirmDlg;

// What the operator is told belongs in the log, as every message's text does. ShowMessageBox
// logs its own; a box made here for a message of its own is logged with this.
void LogMessage(const QString& text);

// A box saying one message, owned by owner: caption, text and type (its buttons and picture) set.
std::unique_ptr<CConfirmDlg> MakeMessageDialog(QWidget* owner, const QString& text,
                                               const QString& caption, uint32_t type);

// Looks every everyMs whether holds() is still true; the first time it is not, over() is called
// once and the looking stops. The watch returned is the box's: it goes with the box, or earlier
// when deleted.
QTimer* WatchWhileHolding(QDialog& box, int everyMs, std::function<bool()> holds,
                          std::function<void()> over);

// Runs box modal to its owner window, above the console's other windows, and returns its result.
int ExecMessage(CConfirmDlg& box);

// As ExecMessage, while holds() stays true only: once it is not, the box is withdrawn with the
// result withdrawn.
int ExecMessageWhileHolding(CConfirmDlg& box, std::function<bool()> holds, int withdrawn);

}  // namespace tovan
