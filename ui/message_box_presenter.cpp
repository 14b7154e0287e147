#include "message_box_presenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include <cstdio>

#include "confirm_dlg.h"
#include "message_box.h"
#include "message_dialog.h"
#include "text.h"
#include "window_modality.h"

namespace tovan {

namespace {

// Windows' box results, which the callers compare against.
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;

// OK and Yes/No boxes of any kind (error, information, question), and the warning box.
bool UsesConfirmDialog(uint32_t type) {
    const uint32_t buttons = type & 0x0F;
    return type == kMbIconWarning || ((buttons == kMbOk || buttons == kMbYesNo) &&
                                      (type & ~0xFFu) == 0 && (type & 0xF0) != kMbIconWarning);
}

QMessageBox::Icon IconOf(uint32_t type) {
    switch (type & 0xF0) {
        case kMbIconError:
            return QMessageBox::Critical;
        case kMbIconQuestion:
            return QMessageBox::Question;
        case kMbIconWarning:
            return QMessageBox::Warning;
        case kMbIconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    // In the order Windows lays them out, for the default-button bits.
    QMessageBox::StandardButton order[3];
};

ButtonSet ButtonsOf(uint32_t type) {
    using B = QMessageBox;
    switch (type & 0x0F) {
        case 0x1:
            return {B::Ok | B::Cancel, {B::Ok, B::Cancel, B::NoButton}};
        case 0x2:
            return {B::Abort | B::Retry | B::Ignore, {B::Abort, B::Retry, B::Ignore}};
        case 0x3:
            return {B::Yes | B::No | B::Cancel, {B::Yes, B::No, B::Cancel}};
        case 0x4:
            return {B::Yes | B::No, {B::Yes, B::No, B::NoButton}};
        case 0x5:
            return {B::Retry | B::Cancel, {B::Retry, B::Cancel, B::NoButton}};
        default:
            return {B::Ok, {B::Ok, B::NoButton, B::NoButton}};
    }
}

int ResultOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return kIdOk;
        case QMessageBox::Abort:
            return kIdAbort;
        case QMessageBox::Retry:
            return kIdRetry;
        case QMessageBox::Ignore:
            return kIdIgnore;
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        default:
            return kIdCancel;
    }
}

int RunConfirmDialog(const QString& text, const QString& caption, uint32_t type) {
    const std::unique_ptr<CConfirmDlg> dialog =
        MakeMessageDialog(MessageOwner(), text, caption, type);
    return ExecMessage(*dialog) == CConfirmDlg::kResultOk ? 1 : 0;
}

int RunSystemBox(const QString& text, const QString& caption, uint32_t type) {
    const ButtonSet set = ButtonsOf(type);
    QMessageBox box(IconOf(type), caption, text, set.buttons, MessageOwner());
    // Above everything else, the nearest Qt has to a system-modal box; yet modal to the window
    // it belongs to only, so a call can still be answered.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    const unsigned defaultIndex = (type >> 8) & 0x0F;
    if (defaultIndex < 3 && set.order[defaultIndex] != QMessageBox::NoButton) {
        box.setDefaultButton(set.order[defaultIndex]);
    }
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return ResultOf(box.standardButton(box.clickedButton()));
}

int PresentHere(const std::u16string& text, const std::u16string& caption, uint32_t type) {
    const QString qtext = QString::fromStdU16String(text);
    const QString qcaption = QString::fromStdU16String(caption);
    return UsesConfirmDialog(type) ? RunConfirmDialog(qtext, qcaption, type)
                                   : RunSystemBox(qtext, qcaption, type);
}

}  // namespace

int PresentMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type) {
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        std::fprintf(stderr, "%s: %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
        return 0;
    }
    if (QThread::currentThread() == app->thread()) {
        return PresentHere(text, caption, type);
    }
    // Boxes live on the window thread; this thread waits there for the answer. The window thread
    // must therefore never wait for a thread that shows a message.
    int result = 0;
    QMetaObject::invokeMethod(
        app, [&] { return PresentHere(text, caption, type); }, Qt::BlockingQueuedConnection,
        &result);
    return result;
}

void InstallMessageBoxPresenter() {
    SetMessageBoxPresenter(&PresentMessageBox);
}

}  // namespace tovan
