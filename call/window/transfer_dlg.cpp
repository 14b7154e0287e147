#include "transfer_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shared_drawing.h"

namespace tovan {

namespace {

// Sized to its buttons alone it was narrower than its own title, which the window manager then
// cut to "T… r": this leaves the short title whole beside the title bar's icon and buttons.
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
    // Asked of the layout rather than set on the dialog, so that the layout still widens it for
    // a long desk name and keeps the height its rows need.
    const QMargins margins = layout->contentsMargins();
    prompt->setMinimumWidth(kLeastWidth - margins.left() - margins.right());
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
