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

    bool IsHovering() const { return hovering_; }
    QString HoverPicture() const { return hoverPicture_; }
    QString NormalPicture() const { return normalPicture_; }
    QColor HoverTextColor() const { return hoverTextColor_; }
    QColor NormalTextColor() const { return normalTextColor_; }
    int TextLeftOffset() const { return textLeftOffset_; }
    int TextBottomOffset() const { return textBottomOffset_; }
    int TextLeftPull() const { return textLeftPull_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Qt reports enter and leave without being asked, so no tracking request is kept.
    bool hovering_ = false;
    QString hoverPicture_;
    QString normalPicture_;
    QColor hoverTextColor_;
    QColor normalTextColor_;
    int textLeftOffset_ = 0;
    int textBottomOffset_ = 0;
    int textLeftPull_ = 0;
};

}  // namespace tovan
