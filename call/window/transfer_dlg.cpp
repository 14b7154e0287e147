#include "transfer_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovan {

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
