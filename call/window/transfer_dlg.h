// The desks on duty a talking call may be passed on to, one button each: the operator picks
// one, or closes the dialog. Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QVBoxLayout;

namespace tovan {

class CTransferDlg : public QDialog {
    Q_OBJECT

public:
    explicit CTransferDlg(QWidget* parent = nullptr);

    // The desks to offer, by name; replaces those offered before.
    void Offer(const QStringList& desks);
    QStringList Offered() const { return m_offered; }

signals:
    // The desk the operator picked; the dialog is hidden by then.
    void Chosen(const QString& desk);

private:
    QVBoxLayout* m_desks;
    QStringList m_offered;
};

}  // namespace tovan
