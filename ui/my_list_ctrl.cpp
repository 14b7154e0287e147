#include "my_list_ctrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

#include "screen_picture.h"
#include "shared_drawing.h"

namespace tovan {

namespace {

// Where a cell's text starts inside the cell.
constexpr int kTextIndent = 4;
// What ElideWithDots keeps free beside the text it leaves whole.
constexpr int kElideSpare = 4;
constexpr int kRowHeight = 32;
const QString kDots = QStringLiteral("...");

// Draws every cell of the list: the highlight of selected rows, then the text or the picture.
class CellPainter : public QStyledItemDelegate {
public:
    explicit CellPainter(CMyListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Selection is always shown, focus or not, so the active group's colours serve both.
        const bool highlighted = (option.state & QStyle::State_Selected) != 0;
        const QPalette& palette = m_list->palette();
        painter->save();
        painter->setClipRect(option.rect);
        painter->fillRect(
            option.rect,
            palette.brush(QPalette::Active, highlighted ? QPalette::Highlight : QPalette::Base));
        QRect box = option.rect;
        box.setLeft(box.left() + kTextIndent);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (m_list->ColumnKind(index.column()) == CMyListCtrl::kPictureColumn) {
            DrawPicture(painter, box, text);
        } else {
            painter->setFont(option.font);
            painter->setPen(palette.color(
                QPalette::Active, highlighted ? QPalette::HighlightedText : QPalette::Text));
            // No mnemonic flag: an '&' in a location name is shown as it is.
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              ElideWithDots(QFontMetrics(option.font), text, box.width()));
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        const QString whole = m_list->CutCellText(index.row(), index.column());
        if (whole.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(event->globalPos(), whole, view, option.rect);
        }
        return true;
    }

private:
    static void DrawPicture(QPainter* painter, const QRect& box, const QString& path) {
        // Read at every paint, as the buttons do; a missing file leaves the cell empty.
        if (path.isEmpty()) {
            return;  // a cell without a picture; reading an empty name only makes Qt complain
        }
        const QImage picture = LoadScreenPicture(path, painter->device()->devicePixelRatioF());
        if (picture.isNull()) {
            return;
        }
        const QSize size = LogicalSize(picture);
        QPoint at = box.topLeft();
        if (size.width() < box.width()) {
            at.rx() += (box.width() - size.width()) / 2;
        }
        if (size.height() < box.height()) {
            at.ry() += (box.height() - size.height()) / 2;
        }
        painter->drawImage(at, picture);
    }

    CMyListCtrl* m_list;
};

}  // namespace

QString ElideWithDots(const QFontMetrics& metrics, const QString& text, int width) {
    if (metrics.horizontalAdvance(text) + kElideSpare <= width) {
        return text;
    }
    const auto fits = [&](qsizetype length) {
        return metrics.horizontalAdvance(text.left(length) + kDots) + kElideSpare <= width;
    };
    // Largest fitting length; an empty beginning is taken even when the dots alone do not fit.
    qsizetype low = 0;
    qsizetype high = text.size() - 1;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low > 0 && text.at(low - 1).isHighSurrogate()) {
        --low;
    }
    return text.left(low) + kDots;
}

CMyListCtrl::CMyListCtrl(QWidget* parent) : QTableWidget(parent) {
    setItemDelegate(new CellPainter(this));
    verticalHeader()->hide();
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Column widths are the owner's alone: the mouse can neither resize nor reveal a column of
    // width 0, and a header click does not select a column.
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
}

void CMyListCtrl::SetupReport() {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(true);
    horizontalHeader()->setSectionsMovable(true);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);

    m_rowHeight = kRowHeight;
    QHeaderView* rows = verticalHeader();
    rows->setMinimumSectionSize(m_rowHeight);
    rows->setDefaultSectionSize(m_rowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    for (int row = 0; row < rowCount(); ++row) {
        setRowHeight(row, m_rowHeight);
    }
    setFont(SharedFont20());
}

void CMyListCtrl::SetColumnKind(int column, int kind) {
    if (column >= 0 && column < kMaxColumns) {
        m_columnKinds[static_cast<size_t>(column)] = kind;
        viewport()->update();
    }
}

int CMyListCtrl::ColumnKind(int column) const {
    return column >= 0 && column < kMaxColumns ? m_columnKinds[static_cast<size_t>(column)] : 0;
}

void CMyListCtrl::InsertColumn(int column, const QString& header, int width) {
    column = qBound(0, column, columnCount());
    insertColumn(column);
    auto* item = new QTableWidgetItem(header);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, item);
    setColumnWidth(column, width);
}

void CMyListCtrl::SetItemText(int row, int column, const QString& text) {
    if (QTableWidgetItem* cell = item(row, column)) {
        cell->setText(text);
    } else {
        setItem(row, column, new QTableWidgetItem(text));
    }
}

QString CMyListCtrl::CutCellText(int row, int column) const {
    if (ColumnKind(column) == kPictureColumn) {
        return QString();
    }
    const QString text = ItemText(row, column);
    const int width = columnWidth(column) - kTextIndent;
    return ElideWithDots(QFontMetrics(font()), text, width) != text ? text : QString();
}

int CMyListCtrl::NeededWidth(int column, const QString& sample) const {
    const QFontMetrics cells(font());
    const QFontMetrics header(horizontalHeader()->font());
    const QTableWidgetItem* title = horizontalHeaderItem(column);
    int widest = title != nullptr ? header.horizontalAdvance(title->text()) : 0;
    widest = std::max(widest, cells.horizontalAdvance(sample));
    for (int row = 0; row < rowCount(); ++row) {
        widest = std::max(widest, cells.horizontalAdvance(ItemText(row, column)));
    }
    // A text is whole when ElideWithDots leaves it so in the cell less its indent.
    return widest + kElideSpare + kTextIndent;
}

QString CMyListCtrl::ItemText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

}  // namespace tovan
