#include "confirm_dlg.h"

#include <QLabel>
#include <QPainter>
#include <QShowEvent>

#include "helpers.h"
#include "message_box.h"
#include "shared_drawing.h"
#include "ui_confirm_dlg.h"

namespace tovan {

namespace {

QString Picture(const char16_t* relative) {
    return QString::fromStdU16String(GetAppPath(relative));
}

}  // namespace

QString CConfirmDlg::KindTitle(uint32_t type) {
    switch (type & 0xF0) {
        case kMbIconError:
            return QStringLiteral(" Error");
        case kMbIconWarning:
            return QStringLiteral(" Warning");
        case kMbIconInformation:
            return QStringLiteral(" Information");
        default:
            // A question, and a box without a kind.
            return QStringLiteral(" Confirmation");
    }
}

namespace {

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
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_ui(new Ui::CConfirmDlg) {
    m_ui->setupUi(this);
    setFixedSize(size());

    Skin(m_ui->yesButton, 20);
    Skin(m_ui->noButton, 20);
    Skin(m_ui->okButton, 0);
    m_ui->titleLabel->SetBackgroundPicture(Picture(u"Resources/UI/IconMenuHeader.png"));  // 1041
    ApplyDialogColouring(this, &SharedFont18());

    connect(m_ui->yesButton, &QPushButton::clicked, this, [this] { done(kResultOk); });  // 3
    connect(m_ui->okButton, &QPushButton::clicked, this, [this] { done(kResultOk); });   // 1160
    connect(m_ui->noButton, &QPushButton::clicked, this, &CConfirmDlg::reject);          // 2
}

CConfirmDlg::~CConfirmDlg() = default;

void CConfirmDlg::SetCaption(const QString& caption) {
    m_caption = caption;
}

void CConfirmDlg::SetText(const QString& text) {
    m_text = text;
}

void CConfirmDlg::SetType(uint32_t type) {
    m_type = type;
}

void CConfirmDlg::reject() {
    done(kResultCancel);
}

void CConfirmDlg::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        // The icon bits say what kind of message it is; the low bits which buttons it has. The
        // warning type alone keeps all three buttons.
        const uint32_t buttons = m_type == kMbIconWarning ? m_type : m_type & 0x0F;
        if (buttons == kMbOk) {
            m_ui->yesButton->setText(QStringLiteral("OK"));
            m_ui->yesButton->hide();
            m_ui->noButton->hide();
        } else if (buttons == kMbYesNo) {
            m_ui->okButton->hide();
        }
        m_ui->titleLabel->setText(KindTitle(m_type));  // 1041
        m_ui->messageLabel->setText(m_text);           // 1042
        FitText();
        setWindowTitle(m_caption);
    }
    QDialog::showEvent(event);
}

void CConfirmDlg::FitText() {
    // A message longer than the label's lines grows the dialog downwards, buttons with it, so
    // no line of it is cut off.
    QLabel* label = m_ui->messageLabel;
    const int extra = label->heightForWidth(label->width()) - label->height();
    if (extra <= 0) {
        return;
    }
    label->resize(label->width(), label->height() + extra);
    for (QWidget* button :
         {static_cast<QWidget*>(m_ui->yesButton), static_cast<QWidget*>(m_ui->noButton),
          static_cast<QWidget*>(m_ui->okButton)}) {
        button->move(button->x(), button->y() + extra);
    }
    setFixedSize(width(), height() + extra);
}

void CConfirmDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The thin border of a pop-up window, which a frameless window has to draw itself.
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tovan
