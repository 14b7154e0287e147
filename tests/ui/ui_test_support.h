// Pictures and screen reads shared by the window-layer tests.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

namespace tovan::test {

// A PNG of one colour in dir; returns its full path, or an empty text when it cannot be written.
inline QString WriteSolidPng(const QTemporaryDir& dir, const QString& name, QSize size,
                             const QColor& color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    return image.save(path, "PNG") ? path : QString();
}

// What the window shows now: pending updates are painted first, then the window's own backing
// store is read, so only what really reached the screen is seen (unlike QWidget::grab, which
// paints afresh).
inline QImage ShownImage(QWidget* window) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Whether some pixel of the area lies within tolerance of color in every channel.
inline bool HasColor(const QImage& image, const QColor& color, const QRect& area = QRect(),
                     int tolerance = 8) {
    const QRect box = area.isNull() ? image.rect() : area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - color.red()) <= tolerance &&
                qAbs(c.green() - color.green()) <= tolerance &&
                qAbs(c.blue() - color.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

// Whether every pixel of the area is exactly color.
inline bool AllColor(const QImage& image, const QColor& color, const QRect& area) {
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (image.pixelColor(x, y).rgb() != color.rgb()) {
                return false;
            }
        }
    }
    return !box.isEmpty();
}

}  // namespace tovan::test
