#include "screen_fit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace tovan {

namespace {

const QString kScrollAreaName = QStringLiteral("screenFitArea");

// Before a window is shown its frame is unknown; the frame of a window the window manager
// already decorated is the best guess, and a usual title bar otherwise.
QMargins FrameOf(const QWidget* window) {
    const auto margins = [](const QWidget* w) {
        const QRect frame = w->frameGeometry();
        const QRect client = w->geometry();
        return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                        frame.right() - client.right(), frame.bottom() - client.bottom());
    };
    if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        return QMargins();
    }
    if (window->isVisible() && window->frameGeometry() != window->geometry()) {
        return margins(window);
    }
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && !other->isMinimized() &&
            other->frameGeometry() != other->geometry()) {
            // A maximised window may have lost its side borders: keep at least one pixel.
            const QMargins seen = margins(other);
            return QMargins(std::max(seen.left(), 1), seen.top(), std::max(seen.right(), 1),
                            std::max(seen.bottom(), 1));
        }
    }
    return QMargins(4, 30, 4, 4);
}

const QScreen* ScreenOf(const QWidget* window) {
    const QWidget* parent = window->parentWidget();
    const QScreen* screen = parent != nullptr ? parent->screen() : window->screen();
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// The window size that shows as much of need as room allows, with scroll bars where needed.
QSize ScrolledSize(QSize need, QSize room, int bar) {
    bool across = need.width() > room.width();
    bool down = need.height() > room.height();
    QSize size;
    for (int pass = 0; pass < 3; ++pass) {
        size = QSize(std::min(need.width() + (down ? bar : 0), room.width()),
                     std::min(need.height() + (across ? bar : 0), room.height()));
        across = need.width() > size.width() - (down ? bar : 0);
        down = need.height() > size.height() - (across ? bar : 0);
    }
    return size;
}

// The window's controls move, as they are, onto a page of the window's size inside a scroll area.
QScrollArea* WrapInScrollArea(QWidget* window) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("screenFitPage"));
    page->setFixedSize(window->size());
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) {
            continue;  // a dialog owned by the window stays a window of its own
        }
        const bool hidden = child->isHidden();
        const QRect geometry = child->geometry();
        child->setParent(page);
        child->setGeometry(geometry);
        child->setVisible(!hidden);
    }
    auto* area = new QScrollArea(window);
    area->setObjectName(kScrollAreaName);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    // The page shows the window's own background through it.
    page->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->show();
    return area;
}

}  // namespace

QRect ClientRoom(const QWidget* window) {
    const QScreen* screen = ScreenOf(window);
    if (screen == nullptr) {
        return QRect(QPoint(0, 0), window->size());
    }
    return screen->availableGeometry().marginsRemoved(FrameOf(window));
}

bool ScrollToFit(QWidget* window) {
    const QRect room = ClientRoom(window);
    auto* area = window->findChild<QScrollArea*>(kScrollAreaName, Qt::FindDirectChildrenOnly);
    const QSize need = area != nullptr ? area->widget()->size() : window->size();
    bool scrolls = false;
    if (area == nullptr && window->minimumSize() != window->maximumSize()) {
        // A window that may be resized just opens smaller.
        window->resize(need.boundedTo(room.size()));
    } else if (need.width() <= room.width() && need.height() <= room.height()) {
        if (area != nullptr) {
            window->setFixedSize(need);
            area->setGeometry(QRect(QPoint(0, 0), need));
        }
    } else {
        if (area == nullptr) {
            area = WrapInScrollArea(window);
        }
        const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
        const QSize size = ScrolledSize(need, room.size(), bar);
        window->setFixedSize(size);
        area->setGeometry(QRect(QPoint(0, 0), size));
        scrolls = true;
    }
    // A window that placed itself stays where it asked, as far as the screen allows; the others
    // are centred over their parent within the screen when they are shown.
    if (window->testAttribute(Qt::WA_Moved)) {
        window->move(KeepOnScreen(window, window->pos()));
    }
    return scrolls;
}

bool ScrollToFitAt(QWidget* window, QSize size) {
    auto* area = window->findChild<QScrollArea*>(kScrollAreaName, Qt::FindDirectChildrenOnly);
    if (area != nullptr) {
        area->widget()->setFixedSize(size);
    }
    window->setFixedSize(size);
    return ScrollToFit(window);
}

bool ShrinkToFit(QWidget* window, QWidget* part, QSize smallest) {
    const QRect room = ClientRoom(window);
    const QSize need = window->size();
    const int dw = std::max(0, need.width() - room.width());
    const int dh = std::max(0, need.height() - room.height());
    if (dw == 0 && dh == 0) {
        return false;
    }
    const QRect old = part->geometry();
    if (old.width() - dw < smallest.width() || old.height() - dh < smallest.height()) {
        return ScrollToFit(window);
    }
    const int newRight = old.right() - dw;
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == part || child->isWindow()) {
            continue;
        }
        QRect g = child->geometry();
        if (g.top() > old.bottom()) {
            g.translate(0, -dh);
        }
        if (g.left() > old.right()) {
            g.translate(-dw, 0);
        } else if (g.right() > newRight) {
            g.setRight(std::max(g.left(), newRight));
        }
        child->setGeometry(g);
    }
    part->setGeometry(old.adjusted(0, 0, -dw, -dh));
    window->setFixedSize(need - QSize(dw, dh));
    return true;
}

QPoint KeepOnScreen(const QWidget* window, QPoint topLeft) {
    const QRect room = ClientRoom(window);
    const int x = std::clamp(topLeft.x(), room.left(),
                             std::max(room.left(), room.right() + 1 - window->width()));
    const int y = std::clamp(topLeft.y(), room.top(),
                             std::max(room.top(), room.bottom() + 1 - window->height()));
    return QPoint(x, y);
}

Qt::WindowFlags FixedDialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

}  // namespace tovan
