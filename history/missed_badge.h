// CMissedBadge: the small red mark at the top-right corner of the History button with the number
// of missed calls not yet seen; hidden at 0. Clicks go through it to the button.
// Threads: the window thread only.
#pragma once

#include <QString>
#include <QWidget>

namespace tovan {

class CMissedBadge : public QWidget {
    Q_OBJECT

public:
    explicit CMissedBadge(QWidget* button);

    void SetCount(int count);
    QString Text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

}  // namespace tovan
