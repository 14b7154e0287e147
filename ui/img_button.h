// CImgButton: a push button drawn entirely by itself, a picture at its top-left corner and the
// caption over it, both switching between a normal and a hover look as the mouse enters and
// leaves. Threads: the window thread only.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

namespace tovan {

class CImgButton : public QPushButton {
    Q_OBJECT

public:
    explicit CImgButton(QWidget* parent = nullptr);
    explicit CImgButton(const QString& text, QWidget* parent = nullptr);

    // Full paths of the PNG files; read again at every paint.
    void SetHoverPicture(const QString& path);
    void SetNormalPicture(const QString& path);
    void SetHoverTextColor(const QColor& color);
    void SetNormalTextColor(const QColor& color);
    // Moves of the caption rectangle: left edge by (offset - pull), bottom edge by bottomOffset.
    void SetTextLeftOffset(int offset);
    void SetTextBottomOffset(int offset);
    void SetTextLeftPull(int pull);

    bool IsHovering() const { return m_hovering; }
    QString HoverPicture() const { return m_hoverPicture; }
    QString NormalPicture() const { return m_normalPicture; }
    QColor HoverTextColor() const { return m_hoverTextColor; }
    QColor NormalTextColor() const { return m_normalTextColor; }
    int TextLeftOffset() const { return m_textLeftOffset; }
    int TextBottomOffset() const { return m_textBottomOffset; }
    int TextLeftPull() const { return m_textLeftPull; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Qt reports enter and leave without being asked, so no tracking request is kept.
    bool m_hovering = false;
    QString m_hoverPicture;
    QString m_normalPicture;
    QColor m_hoverTextColor;
    QColor m_normalTextColor;
    int m_textLeftOffset = 0;
    int m_textBottomOffset = 0;
    int m_textLeftPull = 0;
};

// How the list windows dress a button: pictures named in Resources/UI, white text turning amber
// on hover, a font and the text's offset from the left.
struct ButtonSkin {
    CImgButton* button;
    const char16_t* normal;
    const char16_t* hover;
    const QFont& font;
    int textLeftOffset;
};
void ApplyButtonSkin(const ButtonSkin& skin);

}  // namespace tovan
