#include "transparent_static.h"

#include <QImage>
#include <QPainter>

#include "screen_picture.h"

namespace tovan {

CTransparentStatic::CTransparentStatic(QWidget* parent) : CTransparentStatic(QString(), parent) {}

CTransparentStatic::CTransparentStatic(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    // A simple one-line label, text from the top-left, as the Windows "left, no word wrap" style.
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextFormat(Qt::PlainText);
    // Not opaque: Qt repaints what lies beneath before the label, so a shorter new text leaves
    // nothing of the longer one without any extra invalidation.
    setAutoFillBackground(false);
}

void CTransparentStatic::SetBackgroundPicture(const QString& path) {
    m_backgroundPicture = path;
    update();
}

void CTransparentStatic::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        const QImage picture = LoadScreenPicture(m_backgroundPicture, devicePixelRatioF());
        if (!picture.isNull()) {
            painter.drawImage(QPoint(0, 0), picture);
        }
    }
    QLabel::paintEvent(event);
}

}  // namespace tovan
