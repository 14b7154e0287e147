// CTransparentStatic: a one-line label drawn over a background picture (top-left, own size); the
// label itself has no background, so whatever lies beneath shows where the picture does not reach.
// Threads: the window thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace tovan {

class CTransparentStatic : public QLabel {
    Q_OBJECT

public:
    explicit CTransparentStatic(QWidget* parent = nullptr);
    explicit CTransparentStatic(const QString& text, QWidget* parent = nullptr);

    // Full path of the PNG file; read again at every paint.
    void SetBackgroundPicture(const QString& path);
    QString BackgroundPicture() const { return m_backgroundPicture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_backgroundPicture;
};

}  // namespace tovan
