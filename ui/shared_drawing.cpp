#include "shared_drawing.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QWidget>
#include <QtMath>

namespace tovan {

namespace {

bool IsEdit(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr;
}

// What Windows colours as a static control: plain labels and the button-like controls that
// have no face of their own.
bool IsStatic(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) != nullptr ||
           qobject_cast<const QCheckBox*>(widget) != nullptr ||
           qobject_cast<const QRadioButton*>(widget) != nullptr ||
           qobject_cast<const QGroupBox*>(widget) != nullptr;
}

}  // namespace

QFont MakeArialFont(int cellHeight) {
    // A Windows font height is the cell (ascent + descent); Qt's pixel size is the em. For Arial
    // and its stand-in Liberation Sans the cell is 2288/2048 em, so the em is about 0.895 of the
    // cell; measuring the face actually chosen keeps that true for any substitute.
    QFont font(QStringLiteral("Arial"));
    font.setWeight(QFont::Normal);
    font.setPixelSize(1000);
    const QFontMetricsF metrics(font);
    const qreal cellPerEm = (metrics.ascent() + metrics.descent()) / 1000.0;
    font.setPixelSize(qMax(1, qRound(cellHeight / (cellPerEm > 0 ? cellPerEm : 1.0))));
    return font;
}

const QFont& SharedFont20() {
    static const QFont font = MakeArialFont(20);
    return font;
}

const QFont& SharedFont24() {
    static const QFont font = MakeArialFont(24);
    return font;
}

const QFont& SharedFont18() {
    static const QFont font = MakeArialFont(18);
    return font;
}

const QFont& SharedFont16() {
    static const QFont font = MakeArialFont(16);
    return font;
}

QColor BackgroundColor() {
    return QColor(41, 147, 161);
}

const QBrush& BackgroundBrush() {
    static const QBrush brush(BackgroundColor());
    return brush;
}

QColor TextColor() {
    return QColor(255, 255, 255);
}

QColor HoverTextColor() {
    return QColor(255, 190, 52);
}

QRect DialogUnitsToPixels(int x, int y, int w, int h) {
    return QRect(qRound(x * 1.5), qRound(y * 1.625), qRound(w * 1.5), qRound(h * 1.625));
}

void ApplyDialogColouring(QWidget* dialog, const QFont* labelFont) {
    if (dialog == nullptr) {
        return;
    }
    // Window and WindowText reach every child by palette inheritance; edits are pinned back to
    // the system values so they stay what the operator expects to type into.
    QPalette palette = dialog->palette();
    palette.setBrush(QPalette::Window, BackgroundBrush());
    palette.setColor(QPalette::WindowText, TextColor());
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);

    const QPalette system = QApplication::palette();
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (IsEdit(child)) {
            QPalette own = child->palette();
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                own.setBrush(group, QPalette::Window, system.brush(group, QPalette::Window));
                own.setBrush(group, QPalette::WindowText,
                             system.brush(group, QPalette::WindowText));
            }
            child->setPalette(own);
        } else if (IsStatic(child)) {
            child->setAutoFillBackground(false);
            if (labelFont != nullptr) {
                child->setFont(*labelFont);
            }
        }
    }
}

}  // namespace tovan
