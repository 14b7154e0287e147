// A message that states a lasting condition ("Calls are off: …") without waiting for an answer:
// shown beside its window, which stays usable, and taken away by itself as soon as the condition
// is over. OK dismisses it earlier. Threads: the window thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace tovan {

class CConfirmDlg;

class LastingMessage : public QObject {
    Q_OBJECT

public:
    static constexpr int kWatchMs = 250;

    // holds says whether the condition the message states is still true; withdrawn is logged
    // when the message goes because it no longer is.
    LastingMessage(QWidget* owner, QString text, QString caption, uint32_t type,
                   std::function<bool()> holds, QString withdrawn);
    ~LastingMessage() override;

    // Shows the message when the condition holds now; nothing otherwise.
    void ShowIfHolding();
    // The message on screen now; null once dismissed or withdrawn.
    CConfirmDlg* Shown() const;

private:
    // The condition is over: the message goes.
    void Withdraw();

    QWidget* m_owner;
    QString m_text;
    QString m_caption;
    uint32_t m_type;
    std::function<bool()> m_holds;
    QString m_withdrawn;
    QPointer<CConfirmDlg> m_box;
};

}  // namespace tovan
