#include "confirm_dlg.h"

#include <QPainter>
#include <QShowEvent>

#include "helpers.h"
#include "shared_drawing.h"
#include "ui_CConfirmDlg.h"

namespace tovan {

namespace {

QString Picture(const char16_t* relative) {
    return QString::fromStdU16String(GetAppPath(relative));
}

void Skin(CImgButton* button, int leftPull) {
    button->SetNormalPicture(Picture(u"Resources/UI/ButtonCommonInactive.png"));
    button->SetHoverPicture(Picture(u"Resources/UI/ButtonCommonActive.png"));
    button->SetNormalTextColor(TextColor());
    button->SetHoverTextColor(HoverTextColor());
    button->SetTextLeftPull(leftPull);
    button->setFont(SharedFont18());
}

}  // namespace

CConfirmDlg::CConfirmDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ui_(new Ui::CConfirmDlg) {
    ui_->setupUi(this);
    setFixedSize(size());

    Skin(ui_->ctl3, 20);
    Skin(ui_->ctl2, 20);
    Skin(ui_->ctl1160, 0);
    ui_->ctl1041->SetBackgroundPicture(Picture(u"Resources/UI/IconMenuHeader.png"));
    ApplyDialogColouring(this, &SharedFont18());

    connect(ui_->ctl3, &QPushButton::clicked, this, [this] { done(kResultOk); });
    connect(ui_->ctl1160, &QPushButton::clicked, this, [this] { done(kResultOk); });
    connect(ui_->ctl2, &QPushButton::clicked, this, &CConfirmDlg::reject);
}

CConfirmDlg::~CConfirmDlg() = default;

void CConfirmDlg::SetCaption(const QString& caption) {
    caption_ = caption;
}

void CConfirmDlg::SetText(const QString& text) {
    text_ = text;
}

void CConfirmDlg::SetType(uint32_t type) {
    type_ = type;
}

void CConfirmDlg::reject() {
    done(kResultCancel);
}

void CConfirmDlg::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        if (type_ == 0) {
            ui_->ctl3->setText(QStringLiteral("OK"));
            ui_->ctl3->hide();
            ui_->ctl2->hide();
        } else if (type_ == 4) {
            ui_->ctl1160->hide();
        }
        ui_->ctl1042->setText(text_);
        setWindowTitle(caption_);
    }
    QDialog::showEvent(event);
}

void CConfirmDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The thin border of a pop-up window, which a frameless window has to draw itself.
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tovan
