#include "transfer_dlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "shared_drawing.h"

namespace tovan {

namespace {

// Room beside the title for what a window manager puts in the title bar: the window's icon and
// its buttons, about a title bar's height each, and the edges.
constexpr int kTitleBarParts = 6;
// Whatever the style says, never narrower than this.
constexpr int kLeastWidth = 280;

}  // namespace

CTransferDlg::CTransferDlg(QWidget* parent) : QDialog(parent), m_desks(new QVBoxLayout()) {
    setObjectName(QStringLiteral("transferDialog"));
    setWindowTitle(QStringLiteral("Transfer"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("Pass the call on to:"), this);
    layout->addWidget(prompt);
    layout->addLayout(m_desks);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("transferCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
    layout->addWidget(cancel);
    ApplyDialogColouring(this, &SharedFont18());
    // Sized to its buttons alone it was narrower than its own title, which the window manager
    // then cut to "T… r". The width is asked of the layout, which keeps the height its rows
    // need as well.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    const QMargins margins = layout->contentsMargins();
    prompt->setMinimumWidth(
        std::max(kLeastWidth, QFontMetrics(titleFont).horizontalAdvance(windowTitle()) +
                                  kTitleBarParts * titleBar) -
        margins.left() - margins.right());
}

void CTransferDlg::Offer(const QStringList& desks) {
    while (QLayoutItem* item = m_desks->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_offered = desks;
    for (const QString& desk : desks) {
        auto* button = new QPushButton(desk, this);
        button->setObjectName(QStringLiteral("transferTo"));
        connect(button, &QPushButton::clicked, this, [this, desk] {
            hide();
            emit Chosen(desk);
        });
        m_desks->addWidget(button);
    }
    adjustSize();
}

}  // namespace tovan
