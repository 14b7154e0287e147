// CConfirmDlg: the skinned message dialog that stands in for the system box in the common cases:
// OK alone (type 0), Yes and NO (type 4), or all three (any other type). Yes and OK end it with
// 1, NO and Esc with 2. Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class CConfirmDlg;
}

namespace tovan {

class CConfirmDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    explicit CConfirmDlg(QWidget* parent = nullptr);
    ~CConfirmDlg() override;

    // Read when the dialog opens. The caption only names the window: there is no title bar.
    void SetCaption(const QString& caption);
    void SetText(const QString& text);
    void SetType(uint32_t type);
    QString Caption() const { return m_caption; }
    QString Text() const { return m_text; }
    uint32_t Type() const { return m_type; }
    // The header's text for a box type: what kind of message it is (" Error", " Information",
    // " Warning", " Confirmation").
    static QString KindTitle(uint32_t type);

    // NO and Esc: result 2 rather than QDialog's 0.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void FitText();

    std::unique_ptr<Ui::CConfirmDlg> m_ui;
    QString m_caption;
    QString m_text;
    uint32_t m_type = 4;
};

}  // namespace tovan
