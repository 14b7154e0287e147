#include "message_dialog.h"

#include <QTimer>

#include "confirm_dlg.h"
#include "log.h"
#include "window_modality.h"

namespace tovan {

namespace {

// How often an open question looks whether what it asks about still holds.
constexpr int kHoldWatchMs = 200;

}  // namespace

void LogMessage(const QString& text) {
    LogInfo("Message: %s", text.toUtf8().constData());
}

std::unique_ptr<CConfirmDlg> MakeMessageDialog(QWidget* owner, const QString& text,
                                               const QString& caption, uint32_t type) {
    auto box = std::make_unique<CConfirmDlg>(owner);
    box->SetText(text);
    box->SetCaption(caption);
    box->SetType(type);
    return box;
}

QTimer* WatchWhileHolding(QDialog& box, int everyMs, std::function<bool()> holds,
                          std::function<void()> over) {
    auto* watch = new QTimer(&box);
    QObject::connect(watch, &QTimer::timeout, &box,
                     [watch, holds = std::move(holds), over = std::move(over)] {
                         if (holds()) {
                             return;
                         }
                         watch->stop();
                         over();
                     });
    watch->start(everyMs);
    return watch;
}

int ExecMessage(CConfirmDlg& box) {
    // Above the console's other windows, the call window among them: a message that answers
    // what the operator did in the call (a door that did not open) is never hidden behind it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return ExecWindowModal(box);
}

int ExecMessageWhileHolding(CConfirmDlg& box, std::function<bool()> holds, int withdrawn) {
    // The watch ends with this run: a box run again later is not withdrawn by an old question.
    const std::unique_ptr<QTimer> watch(WatchWhileHolding(
        box, kHoldWatchMs, std::move(holds), [&box, withdrawn] { box.done(withdrawn); }));
    return ExecMessage(box);
}

}  // namespace tovan
