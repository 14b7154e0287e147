/*
 * Runs the main viewing window, which is kept maximized over the screen's work area. Its toolbar
 * has a settings button that opens the device list and four layout buttons for 1, 4, 9 or 16
 * views. OnInitDialog calls Start on the CVigilatoriaControl instance, restores the stored view
 * count and marks the matching layout button as selected; choosing another layout stores the new
 * count. changeEvent and moveEvent keep the window maximized and in place, and keyPressEvent keeps
 * Escape and Enter from closing it.
 */
#include "CViewDlg.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "helpers.h"
#include "icons.h"
#include "img_button.h"
#include "log.h"
#include "shared_drawing.h"
#include "text.h"
#include "ui_CViewDlg.h"
#include "view_settings.h"
#include "vigilatoria_control.h"
#include "vigilatoria_dlg.h"

namespace tovan {

namespace {

QString Picture(const char16_t* name) {
    return QString::fromStdU16String(GetAppPath(std::u16string(u"Resources/UI/") + name));
}

struct LayoutButton {
    unsigned count;
    const char16_t* inactive;
    const char16_t* active;
    const char16_t* selected;
};

// Each picture set is tied to its view count here; SkinToolbar reads this table by position, so
// the order must match the toolbar.
constexpr LayoutButton kLayoutButtons[] = {
    {1, u"Button1ScreenInactive.png", u"Button1ScreenActive.png", u"Button1ScreenSelected.png"},
    {4, u"Button4ScreenInactive.png", u"Button4ScreenActive.png", u"Button4ScreenSelected.png"},
    {9, u"Button9ScreenInactive.png", u"Button9ScreenActive.png", u"Button9ScreenSelected.png"},
    {16, u"Button16ScreenInactive.png", u"Button16ScreenActive.png", u"Button16ScreenSelected.png"},
};

}  // namespace

CViewDlg::CViewDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::CViewDlg>()) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    connect(m_ui->ctl1148, &QPushButton::clicked, this, &CViewDlg::OnSetting);
    connect(m_ui->ctl1154, &QPushButton::clicked, this, [this] { OnLayoutButton(1); });
    connect(m_ui->ctl1151, &QPushButton::clicked, this, [this] { OnLayoutButton(4); });
    connect(m_ui->ctl1153, &QPushButton::clicked, this, [this] { OnLayoutButton(9); });
    connect(m_ui->ctl1152, &QPushButton::clicked, this, [this] { OnLayoutButton(16); });
}

CViewDlg::~CViewDlg() = default;

int CViewDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CViewDlg::OnInitDialog() {
    setWindowIcon(AppWindowIcon());
    SkinToolbar();

    CVigilatoriaControl::GetInstance()->Start();

    setWindowState(Qt::WindowMaximized);
    setWindowTitle(QStringLiteral("Merlix Tovan V") + QString::fromStdU16String(GetAppVersion()));
    FitToWorkArea();

    const int stored = ReadViewCount();
    // A stored 0 means no count was chosen and gives kDefaultViewCount; any other stored value is
    // kept as it is.
    m_viewCount = stored == 0 ? kDefaultViewCount : static_cast<unsigned>(stored);
    UpdateModeButtons();
    LogInfo("%s: ViewCount = %u.", "CViewDlg::OnInitDialog", m_viewCount);
}

void CViewDlg::SkinToolbar() {
    const struct {
        CImgButton* button;
        const char16_t* inactive;
        const char16_t* active;
    } toolbar[] = {
        {m_ui->ctl1148, u"ButtonSettingInactive.png", u"ButtonSettingActive.png"},
        {m_ui->ctl1154, kLayoutButtons[0].inactive, kLayoutButtons[0].active},
        {m_ui->ctl1151, kLayoutButtons[1].inactive, kLayoutButtons[1].active},
        {m_ui->ctl1153, kLayoutButtons[2].inactive, kLayoutButtons[2].active},
        {m_ui->ctl1152, kLayoutButtons[3].inactive, kLayoutButtons[3].active},
    };
    for (const auto& item : toolbar) {
        item.button->SetNormalPicture(Picture(item.inactive));
        item.button->SetHoverPicture(Picture(item.active));
        item.button->SetNormalTextColor(TextColor());
        item.button->SetHoverTextColor(HoverTextColor());
        item.button->setFont(SharedFont18());
    }
}

// Any count other than 1, 4 and 9 maps to the sixteen button.
CImgButton* CViewDlg::LayoutButtonFor(unsigned count) const {
    switch (count) {
        case 1:
            return m_ui->ctl1154;
        case 4:
            return m_ui->ctl1151;
        case 9:
            return m_ui->ctl1153;
        default:
            return m_ui->ctl1152;
    }
}

void CViewDlg::UpdateModeButtons() {
    // A count other than 1, 4 and 9 shows as sixteen.
    const CImgButton* selected = LayoutButtonFor(m_viewCount);
    for (const LayoutButton& layout : kLayoutButtons) {
        CImgButton* button = LayoutButtonFor(layout.count);
        // Only the normal picture changes; the hover picture stays the active one that SkinToolbar
        // set.
        button->SetNormalPicture(Picture(button == selected ? layout.selected : layout.inactive));
    }
}

void CViewDlg::OnLayoutButton(unsigned count) {
    // Clicking the layout already shown does nothing, so nothing is written.
    if (count == m_viewCount) {
        return;
    }
    m_viewCount = count;
    UpdateModeButtons();
    WriteViewCount(static_cast<int>(count));
    update();
}

void CViewDlg::OnSetting() {
    CVigilatoriaDlg devices(this);
    // DoModal makes the list modal to this window only.
    devices.DoModal();
}

void CViewDlg::FitToWorkArea() {
    const QScreen* target = screen();
    if (target == nullptr) {
        return;
    }
    const QRect workArea = target->availableGeometry();
    // Example: frame margins of 8, 31, 8 and 8 with a work area at 0,0 sized 1920×1040 put the
    // client at 8,31 sized 1904×1001, so the frame then equals the work area.
    if (frameGeometry() != workArea) {
        // The frame covers the work area exactly; the client area is what is left inside it.
        const QMargins frame(geometry().left() - frameGeometry().left(),
                             geometry().top() - frameGeometry().top(),
                             frameGeometry().right() - geometry().right(),
                             frameGeometry().bottom() - geometry().bottom());
        setGeometry(workArea.marginsRemoved(frame));
    }
}

void CViewDlg::keyPressEvent(QKeyEvent* event) {
    // Neither key may end the program; only the close box does.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CViewDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the whole window with the background colour; child widgets draw over it.
    painter.fillRect(rect(), BackgroundColor());
}

void CViewDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Restoring from the caption or the system menu puts the window back over the work area.
    if (event->type() == QEvent::WindowStateChange && isVisible() &&
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
        // Only a restore to the normal state is undone; minimizing stays allowed.
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void CViewDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The window cannot be moved: it goes back onto the work area once the move has settled.
    if (isVisible() && !isMinimized() && !m_fitPending) {
        m_fitPending = true;
        QTimer::singleShot(0, this, [this] {
            m_fitPending = false;
            FitToWorkArea();
        });
    }
}

}  // namespace tovan
