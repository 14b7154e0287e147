/*
 * Shows a non-modal message while a condition holds and closes it when the condition ends.
 * WatchWhileHolding polls the condition and calls Withdraw. The QPointer clears itself when the
 * dialog deletes itself on close.
 */
#include "lasting_message.h"

#include <QWidget>

#include "confirm_dlg.h"
#include "log.h"
#include "message_dialog.h"

namespace tovan {

LastingMessage::LastingMessage(QWidget* owner, QString text, QString caption, uint32_t type,
                               std::function<bool()> holds, QString withdrawn)
    : m_owner(owner),
      m_text(std::move(text)),
      m_caption(std::move(caption)),
      m_type(type),
      m_holds(std::move(holds)),
      m_withdrawn(std::move(withdrawn)) {}

LastingMessage::~LastingMessage() {
    // Deleting through the QPointer removes a message still on screen. A closed message has
    // already cleared the pointer, and deleting null does nothing.
    delete m_box.data();
}

void LastingMessage::ShowIfHolding() {
    // Does nothing when a message is already up, no condition was given, or the condition no
    // longer holds.
    if (m_box || !m_holds || !m_holds()) {
        return;
    }
    LogMessage(m_text);
    CConfirmDlg* box = MakeMessageDialog(m_owner, m_text, m_caption, m_type).release();
    box->setAttribute(Qt::WA_DeleteOnClose);  // OK, and done(), end it for good
    box->setObjectName(QStringLiteral("lastingMessage"));
    // Modal to nothing: the window beneath it and the rest of the console stay usable.
    box->setWindowModality(Qt::NonModal);
    m_box = box;
    WatchWhileHolding(*box, kWatchMs, m_holds, [this] { Withdraw(); });
    box->show();
}

CConfirmDlg* LastingMessage::Shown() const {
    return m_box.data();
}

void LastingMessage::Withdraw() {
    if (!m_withdrawn.isEmpty()) {
        // The note is logged only when the message goes because the condition ended, not when the
        // operator closes it.
        LogInfo("%s", m_withdrawn.toUtf8().constData());
    }
    if (m_box) {
        m_box->close();
    }
}

}  // namespace tovan
