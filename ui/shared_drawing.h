// The program's shared drawing resources: the four Arial fonts, the background colour and brush,
// and the text colours of the skinned windows. Each is made on first use and kept until the end.
// Threads: the window thread only (fonts need the running QApplication).
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRect>

class QWidget;

namespace tovan {

// Arial at the given Windows cell height (ascent + descent in pixels), weight normal.
QFont MakeArialFont(int cellHeight);

// The shared fonts by cell height: the device table (20), paging buttons (24), buttons and labels
// of most windows (18), small texts (16).
const QFont& SharedFont20();
const QFont& SharedFont24();
const QFont& SharedFont18();
const QFont& SharedFont16();

QColor BackgroundColor();  // red 41, green 147, blue 161
const QBrush& BackgroundBrush();
QColor TextColor();       // white
QColor HoverTextColor();  // red 255, green 190, blue 52

// Dialog units of the window templates to pixels: x and widths times 1.5, y and heights
// times 1.625, rounded.
QRect DialogUnitsToPixels(int x, int y, int w, int h);

// Colours a dialog as every dialog of the device console is coloured: labels (and the other
// static-like controls: check boxes, radio buttons, group boxes) transparent with white text,
// edits keep the system colours, the dialog and everything else on the background brush. When
// labelFont is given the labels get it too. Applies to the children present at the call.
void ApplyDialogColouring(QWidget* dialog, const QFont* labelFont = nullptr);

}  // namespace tovan
