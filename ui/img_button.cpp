#include "img_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace tovan {

CImgButton::CImgButton(QWidget* parent) : CImgButton(QString(), parent) {}

CImgButton::CImgButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent),
      hoverTextColor_(palette().color(QPalette::ButtonText)),
      normalTextColor_(palette().color(QPalette::ButtonText)) {
    // Where the picture does not reach, the parent's background shows: nothing is erased.
    setAutoFillBackground(false);
}

void CImgButton::SetHoverPicture(const QString& path) {
    hoverPicture_ = path;
    update();
}

void CImgButton::SetNormalPicture(const QString& path) {
    normalPicture_ = path;
    update();
}

void CImgButton::SetHoverTextColor(const QColor& color) {
    hoverTextColor_ = color;
    update();
}

void CImgButton::SetNormalTextColor(const QColor& color) {
    normalTextColor_ = color;
    update();
}

void CImgButton::SetTextLeftOffset(int offset) {
    textLeftOffset_ = offset;
}

void CImgButton::SetTextBottomOffset(int offset) {
    textBottomOffset_ = offset;
}

void CImgButton::SetTextLeftPull(int pull) {
    textLeftPull_ = pull;
}

void CImgButton::paintEvent(QPaintEvent* /*event*/) {
    // Pressed, focused and disabled all look like the normal state: the style is never asked.
    QPainter painter(this);
    // Loaded at every paint on purpose: a handful of small files, and a replaced file shows at
    // once. QImage, unlike QPixmap, keeps no process-wide cache.
    const QImage picture(hovering_ ? hoverPicture_ : normalPicture_);
    if (!picture.isNull()) {
        painter.drawImage(QPoint(0, 0), picture);
    }

    QRect box = rect();
    box.setLeft(box.left() + textLeftOffset_ - textLeftPull_);
    box.setBottom(box.bottom() + textBottomOffset_);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    const QString caption =
        painter.fontMetrics().elidedText(text(), Qt::ElideRight, qMax(0, box.width()), flags);
    painter.setPen(hovering_ ? hoverTextColor_ : normalTextColor_);
    painter.drawText(box, flags, caption);
}

void CImgButton::enterEvent(QEnterEvent* event) {
    // A disabled window gets no mouse in Windows, so it never shows the hover look either.
    if (isEnabled()) {
        hovering_ = true;
        update();
    }
    QPushButton::enterEvent(event);
}

void CImgButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QPushButton::leaveEvent(event);
}

}  // namespace tovan
