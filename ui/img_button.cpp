#include "img_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "helpers.h"
#include "screen_picture.h"
#include "shared_drawing.h"

namespace tovan {

CImgButton::CImgButton(QWidget* parent) : CImgButton(QString(), parent) {}

CImgButton::CImgButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent),
      m_hoverTextColor(palette().color(QPalette::ButtonText)),
      m_normalTextColor(palette().color(QPalette::ButtonText)) {
    // Where the picture does not reach, the parent's background shows: nothing is erased.
    setAutoFillBackground(false);
}

void CImgButton::SetHoverPicture(const QString& path) {
    m_hoverPicture = path;
    update();
}

void CImgButton::SetNormalPicture(const QString& path) {
    m_normalPicture = path;
    update();
}

void CImgButton::SetHoverTextColor(const QColor& color) {
    m_hoverTextColor = color;
    update();
}

void CImgButton::SetNormalTextColor(const QColor& color) {
    m_normalTextColor = color;
    update();
}

void CImgButton::SetTextLeftOffset(int offset) {
    m_textLeftOffset = offset;
}

void CImgButton::SetTextBottomOffset(int offset) {
    m_textBottomOffset = offset;
}

void CImgButton::SetTextLeftPull(int pull) {
    m_textLeftPull = pull;
}

void CImgButton::paintEvent(QPaintEvent* /*event*/) {
    // Pressed, focused and disabled all look like the normal state: the style is never asked.
    QPainter painter(this);
    // Loaded at every paint on purpose: a handful of small files, and a replaced file shows at
    // once. QImage, unlike QPixmap, keeps no process-wide cache. On a scaled screen the picture
    // rendered for it keeps the edges sharp.
    const QString& path = m_hovering ? m_hoverPicture : m_normalPicture;
    const QImage picture = LoadScreenPicture(path, devicePixelRatioF());
    if (!picture.isNull()) {
        painter.drawImage(QPoint(0, 0), picture);
    }

    QRect box = rect();
    box.setLeft(box.left() + m_textLeftOffset - m_textLeftPull);
    box.setBottom(box.bottom() + m_textBottomOffset);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    const QString caption =
        painter.fontMetrics().elidedText(text(), Qt::ElideRight, qMax(0, box.width()), flags);
    painter.setPen(m_hovering ? m_hoverTextColor : m_normalTextColor);
    painter.drawText(box, flags, caption);
}

void CImgButton::enterEvent(QEnterEvent* event) {
    // A disabled window gets no mouse in Windows, so it never shows the hover look either.
    if (isEnabled()) {
        m_hovering = true;
        update();
    }
    QPushButton::enterEvent(event);
}

void CImgButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QPushButton::leaveEvent(event);
}

void ApplyButtonSkin(const ButtonSkin& skin) {
    const auto picture = [](const char16_t* name) {
        return QString::fromStdU16String(GetAppPath(std::u16string(u"Resources/UI/") + name));
    };
    skin.button->SetNormalPicture(picture(skin.normal));
    skin.button->SetHoverPicture(picture(skin.hover));
    skin.button->SetNormalTextColor(TextColor());
    skin.button->SetHoverTextColor(HoverTextColor());
    skin.button->setFont(skin.font);
    skin.button->SetTextLeftOffset(skin.textLeftOffset);
}

}  // namespace tovan
