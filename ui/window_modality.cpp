/*
 * Keeps modal runs local to one window. NeverBlock tags a window with a dynamic property, and
 * ExecWindowModal makes a dialog window-modal and fits it to the screen before exec. MessageOwner
 * walks up from the active window and returns null if that window or any of its parents carries
 * the tag.
 */
#include "window_modality.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "screen_fit.h"

namespace tovan {

namespace {

constexpr char kNeverBlock[] = "tovanNeverBlock";

}  // namespace

void NeverBlock(QWidget* window) {
    window->setProperty(kNeverBlock, true);
}

int ExecWindowModal(QDialog& dialog) {
    // exec() would make a dialog without modality application-modal.
    dialog.setWindowModality(Qt::WindowModal);
    ScrollToFit(&dialog);
    return dialog.exec();
}

QWidget* MessageOwner() {
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window = active; window != nullptr; window = window->parentWidget()) {
        if (window->property(kNeverBlock).toBool()) {
            return nullptr;
        }
    }
    return active;
}

}  // namespace tovan
