/*
 * Draws the missed-call count as a red rounded mark on the History button: SetCount turns the
 * count into text through MissedBadgeText, then sizes, places and shows the widget, and paintEvent
 * draws the stored text.
 */
#include "missed_badge.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "history_texts.h"
#include "shared_drawing.h"

namespace tovan {

namespace {

constexpr int kDiameter = 18;

}  // namespace

CMissedBadge::CMissedBadge(QWidget* button) : QWidget(button) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = MakeArialFont(14);
    font.setBold(true);
    setFont(font);
    hide();
}

void CMissedBadge::SetCount(int count) {
    const QString text = MissedBadgeText(count);
    // Counts that give the same text, such as 12 and 15 both showing "9+", change nothing here.
    if (text == m_text) {
        return;
    }
    m_text = text;
    // What a screen reader says of the mark.
    setAccessibleName(count == 1 ? QStringLiteral("1 missed call")
                                 : QStringLiteral("%1 missed calls").arg(count));
    if (m_text.isEmpty()) {
        hide();
        return;
    }
    // A circle for one digit, a pill for "9+", kept inside the button's top-right corner.
    const int width = std::max(kDiameter, QFontMetrics(font()).horizontalAdvance(m_text) + 8);
    const int right = parentWidget() != nullptr ? parentWidget()->width() : width;
    setGeometry(right - width, 0, width, kDiameter);
    show();
    raise();
    update();
}

void CMissedBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(220, 38, 38));
    // Inset by half the 1.5-pixel pen so the white outline stays inside the widget; a radius of
    // half the height rounds the ends fully.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

}  // namespace tovan
