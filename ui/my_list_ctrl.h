// CMyListCtrl: the report list of the device table. Every cell is drawn by the list itself: text
// columns cut with "..." to their width (the whole text then shows as the cell's tip), picture
// columns showing the PNG named by the cell text.
// Threads: the window thread only.
//
// Built on QTableWidget rather than QTreeWidget: a report list is a flat grid of rows and columns,
// and the table brings grid lines, fixed row heights (its vertical header) and per-cell items out
// of the box, where a tree would need all three made by hand and has a useless indentation column.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QTableWidget>

#include <array>

namespace tovan {

// The longest beginning of text that, followed by "..." (three ASCII dots), fits in width with
// 4 pixels to spare, with the dots appended; the text itself when it fits with the 4 pixels.
QString ElideWithDots(const QFontMetrics& metrics, const QString& text, int width);

class CMyListCtrl : public QTableWidget {
    Q_OBJECT

public:
    static constexpr int kMaxColumns = 50;
    static constexpr int kPictureColumn = 3;

    explicit CMyListCtrl(QWidget* parent = nullptr);

    // Single selection of whole rows, selection always shown, grid lines, white background,
    // rows 32 pixels high, the shared Arial 20 font. Run once by the owner.
    void SetupReport();

    // kPictureColumn makes the column's cells pictures; any other kind is text. Columns at or
    // beyond kMaxColumns are always text.
    void SetColumnKind(int column, int kind);
    int ColumnKind(int column) const;

    // Appends or places a column with its header text and width; a width of 0 hides it.
    void InsertColumn(int column, const QString& header, int width);
    // The cell text, creating the cell when it has none yet.
    void SetItemText(int row, int column, const QString& text);
    QString ItemText(int row, int column) const;
    // The whole text of a text cell that is cut to its width (its tip); empty when it fits.
    QString CutCellText(int row, int column) const;
    // The least width at which a text column shows its header and every cell whole, by the same
    // rule CutCellText cuts with; sample stands for a cell the column may still get.
    int NeededWidth(int column, const QString& sample = {}) const;

    int RowHeight() const { return m_rowHeight; }

private:
    int m_rowHeight = 0;
    std::array<int, kMaxColumns> m_columnKinds{};
};

}  // namespace tovan
