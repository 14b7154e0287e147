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
    layout->addWidget(new QLabel(QStringLiteral("Pass the call on to:"), this));
    layout->addLayout(m_desks);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("transferCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
    layout->addWidget(cancel);
    ApplyDialogColouring(this, &SharedFont18());
    // Sized to its buttons alone it was narrower than its own title, which the window manager
    // then cut to "T… r".
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    setMinimumWidth(std::max(kLeastWidth, QFontMetrics(titleFont).horizontalAdvance(windowTitle()) +
                                              kTitleBarParts * titleBar));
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
