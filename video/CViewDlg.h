// The main window: a toolbar (Setting and the four layout buttons) over the live tiles. It runs
// modally for the whole life of the program and brings the system up from its initialisation.
// Threads: the window thread only.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

class QPushButton;

namespace Ui {
class CViewDlg;
}

namespace tovan {

class CImgButton;

class CViewDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kToolbarHeight = 50;
    static constexpr unsigned kMaxChannels = 16;
    static constexpr unsigned kDefaultViewCount = 4;

    explicit CViewDlg(QWidget* parent = nullptr);
    ~CViewDlg() override;

    // Initialises the window (starting the system on the way), then runs it modally.
    int DoModal();

    unsigned ViewCount() const { return m_viewCount; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void OnInitDialog();
    void SkinToolbar();
    void FitToWorkArea();
    void OnSetting();
    void OnLayoutButton(unsigned count);
    void UpdateModeButtons();
    CImgButton* LayoutButtonFor(unsigned count) const;

    std::unique_ptr<Ui::CViewDlg> m_ui;
    unsigned m_viewCount = kDefaultViewCount;
    bool m_fitPending = false;
};

}  // namespace tovan
