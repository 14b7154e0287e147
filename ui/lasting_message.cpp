#include "lasting_message.h"

#include <QWidget>

#include "confirm_dlg.h"
#include "log.h"

namespace tovan {

LastingMessage::LastingMessage(QWidget* owner, QString text, QString caption, uint32_t type,
                               std::function<bool()> holds, QString withdrawn)
    : m_owner(owner),
      m_text(std::move(text)),
      m_caption(std::move(caption)),
      m_type(type),
      m_holds(std::move(holds)),
      m_withdrawn(std::move(withdrawn)) {
    m_watch.setInterval(kWatchMs);
    connect(&m_watch, &QTimer::timeout, this, &LastingMessage::Watch);
}

LastingMessage::~LastingMessage() {
    delete m_box.data();
}

void LastingMessage::ShowIfHolding() {
    if (m_box || !m_holds || !m_holds()) {
        return;
    }
    // What the operator was told belongs in the log, as every message's text does.
    LogInfo("Message: %s", m_text.toUtf8().constData());
    auto* box = new CConfirmDlg(m_owner);
    box->setAttribute(Qt::WA_DeleteOnClose);  // OK, and done(), end it for good
    box->setObjectName(QStringLiteral("lastingMessage"));
    box->SetCaption(m_caption);
    box->SetText(m_text);
    box->SetType(m_type);
    // Modal to nothing: the window beneath it and the rest of the console stay usable.
    box->setWindowModality(Qt::NonModal);
    m_box = box;
    box->show();
    m_watch.start();
}

CConfirmDlg* LastingMessage::Shown() const {
    return m_box.data();
}

void LastingMessage::Watch() {
    if (!m_box) {
        m_watch.stop();  // dismissed with OK
        return;
    }
    if (m_holds()) {
        return;
    }
    m_watch.stop();
    if (!m_withdrawn.isEmpty()) {
        LogInfo("%s", m_withdrawn.toUtf8().constData());
    }
    m_box->close();
}

}  // namespace tovan
