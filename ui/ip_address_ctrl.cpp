/*
 * Builds the four-box address field. Each box is a frameless QLineEdit taking up to three digits.
 * This widget filters the boxes' events to move focus between them, tidy their text and take a
 * pasted address whole. It paints the single edit frame and the dots itself and spreads the boxes
 * across its inside on resize. Address and SetAddress pack and unpack the boxes as one host-order
 * number, and ParseAddress and FormatAddress convert between that number and dotted text.
 */
#include "ip_address_ctrl.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>

#include "helpers.h"

namespace tovan {

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent) {
    // The boxes sit inside one edit frame painted here, so the field reads as a single edit and
    // keeps the system colours whatever the dialog paints around it.
    QPalette own = palette();
    const QPalette system = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        own.setBrush(group, QPalette::Window, system.brush(group, QPalette::Window));
        own.setBrush(group, QPalette::WindowText, system.brush(group, QPalette::WindowText));
    }
    setPalette(own);

    // One validator serves all four boxes and allows only 0-3 digits; the 0-255 range is kept by
    // OnOctetEdited.
    auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* octet = new QLineEdit(this);
        octet->setObjectName(QStringLiteral("octet%1").arg(i));
        octet->setFrame(false);
        octet->setAlignment(Qt::AlignCenter);
        octet->setMaxLength(3);
        octet->setValidator(validator);
        octet->installEventFilter(this);
        // Tab enters at the first box and leaves the field from any box, as on Windows.
        octet->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        connect(octet, &QLineEdit::textEdited, this, [this, i] { OnOctetEdited(i); });
        m_octets[static_cast<size_t>(i)] = octet;
    }
    // Focus given to the field, by Tab or by setFocus, lands in the first box.
    setFocusProxy(m_octets[0]);
    setFocusPolicy(Qt::StrongFocus);
}

uint32_t CIpAddressCtrl::Address() const {
    uint32_t address = 0;
    for (const QLineEdit* octet : m_octets) {
        // A blank box reads as 0 and anything over 255 is capped. For example, boxes 192, 168, 1,
        // 20 give 0xC0A80114.
        address = (address << 8) | qMin(octet->text().toUInt(), 255u);
    }
    return address;
}

void CIpAddressCtrl::SetAddress(uint32_t address) {
    for (int i = 0; i < 4; ++i) {
        // Box i takes byte 3-i, so box 0 shows the highest byte.
        const uint32_t octet = (address >> (8 * (3 - i))) & 0xFF;
        // An address of 0 means no address and blanks all four boxes rather than showing 0.0.0.0.
        m_octets[static_cast<size_t>(i)]->setText(address == 0 ? QString()
                                                               : QString::number(octet));
    }
}

bool CIpAddressCtrl::IsBlank() const {
    for (const QLineEdit* octet : m_octets) {
        if (!octet->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

void CIpAddressCtrl::OnOctetEdited(int index) {
    QLineEdit* octet = m_octets[static_cast<size_t>(index)];
    // A typed value over 255, such as 300, becomes 255 at once.
    if (octet->text().toUInt() > 255) {
        octet->setText(QStringLiteral("255"));
    }
    // Moves on only after a third digit typed at the end of a box, and never past the last box.
    // The next box is selected, so typing replaces its text.
    if (octet->text().size() == 3 && octet->cursorPosition() == 3 && index < 3) {
        MoveTo(index + 1, false);
    }
}

void CIpAddressCtrl::MoveTo(int index, bool toEnd) {
    QLineEdit* octet = m_octets[static_cast<size_t>(index)];
    octet->setFocus(Qt::OtherFocusReason);
    // toEnd puts the caret after the text, for moves to the left; otherwise the whole box is
    // selected.
    if (toEnd) {
        octet->deselect();
        octet->end(false);
    } else {
        octet->selectAll();
    }
}

int CIpAddressCtrl::IndexOf(QObject* object) const {
    for (int i = 0; i < 4; ++i) {
        if (m_octets[static_cast<size_t>(i)] == object) {
            return i;
        }
    }
    return -1;
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0) {
        return QWidget::eventFilter(watched, event);
    }
    QLineEdit* octet = m_octets[static_cast<size_t>(index)];
    switch (event->type()) {
        case QEvent::FocusIn:
            // Repaints so the frame's focus look follows focus as it moves among the boxes.
            update();
            break;
        case QEvent::FocusOut:
            // "007" settles as 7 once the operator leaves the box.
            if (!octet->text().isEmpty()) {
                octet->setText(QString::number(octet->text().toUInt()));
            }
            update();
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // atStart and atEnd hold only when nothing is selected, so a box with a selection
            // handles Backspace and the arrows itself.
            const bool atStart = octet->cursorPosition() == 0 && !octet->hasSelectedText();
            const bool atEnd =
                octet->cursorPosition() == octet->text().size() && !octet->hasSelectedText();
            if (key->matches(QKeySequence::Paste)) {
                const uint32_t pasted = ParseAddress(QApplication::clipboard()->text().trimmed());
                if (pasted != 0) {
                    SetAddress(pasted);
                    return true;
                }
                return false;
            }
            // A '.' is always consumed, so no dot ever reaches a box. It moves on only from a
            // non-empty box before the last.
            if (key->text() == QStringLiteral(".")) {
                if (index < 3 && !octet->text().isEmpty()) {
                    MoveTo(index + 1, false);
                }
                return true;
            }
            if (key->key() == Qt::Key_Backspace && atStart && index > 0) {
                MoveTo(index - 1, true);
                return true;
            }
            if (key->key() == Qt::Key_Left && atStart && index > 0) {
                MoveTo(index - 1, true);
                return true;
            }
            if (key->key() == Qt::Key_Right && atEnd && index < 3) {
                MoveTo(index + 1, false);
                // MoveTo selects the whole next box; the caret is then set to its start instead.
                m_octets[static_cast<size_t>(index + 1)]->setCursorPosition(0);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return false;
}

void CIpAddressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    // The frame shows focus while any box inside the field holds it.
    if (isAncestorOf(QApplication::focusWidget())) {
        frame.state |= QStyle::State_HasFocus;
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    // The dots between the boxes, in the boxes' own text colour.
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.setFont(m_octets[0]->font());
    for (int i = 0; i < 3; ++i) {
        const QRect left = m_octets[static_cast<size_t>(i)]->geometry();
        // Each dot is centred in a 6-pixel strip that starts 2 pixels inside the box's right edge.
        const QRect dot(left.right() - 2, left.top(), 6, left.height());
        painter.drawText(dot, Qt::AlignCenter, QStringLiteral("."));
    }
}

void CIpAddressCtrl::resizeEvent(QResizeEvent*) {
    // Inset by the frame width plus one, so the boxes sit inside the painted frame.
    const int margin = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) + 1;
    const QRect inner = rect().adjusted(margin, margin, -margin, -margin);
    for (int i = 0; i < 4; ++i) {
        // Quarter edges use integer division, so the rounding is spread across the boxes. For
        // example, an inner width of 101 gives edges at 0, 25, 50, 75 and 101.
        const int left = inner.left() + inner.width() * i / 4;
        const int right = inner.left() + inner.width() * (i + 1) / 4;
        // Room for the dot on the right of every box but the last.
        const int gap = i < 3 ? 4 : 0;
        m_octets[static_cast<size_t>(i)]->setGeometry(left, inner.top(), right - left - gap,
                                                      inner.height());
    }
}

uint32_t CIpAddressCtrl::ParseAddress(const QString& text) {
    // Only text that IsValidIPv4 accepts is split; each part then shifts into the next lower byte.
    if (!IsValidIPv4(text.toStdU16String())) {
        return 0;
    }
    uint32_t address = 0;
    for (const QString& octet : text.split(u'.')) {
        address = (address << 8) | octet.toUInt();
    }
    return address == 0xFFFFFFFFu ? 0 : address;
}

QString CIpAddressCtrl::FormatAddress(uint32_t address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

}  // namespace tovan
