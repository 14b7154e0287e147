/*
 * Gives assistive programs a button for each icon drawn on the view window's tiles. A factory,
 * installed once, wraps each CViewDlg in ViewWindowAccessible, which lists the window's own
 * widgets first and then, tile by tile, every icon that is set. Each icon is a TileIcon that is
 * registered once per channel and kind. Its id is kept in a map until the window's interface is
 * destroyed. A TileIcon reads its tile again on every query through a guarded pointer, so a tile
 * that is gone or whose icon is cleared reports no rect and shows as invisible. Pressing an icon
 * posts a left click at its centre.
 */
#include "tile_icons_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <map>
#include <utility>
#include <vector>

#include "view_dlg.h"

namespace tovan {

namespace {

// kIconKinds must stay last: it bounds the kind loop in ShownIcons and multiplies the channel in
// the map key, so any new kind goes before it.
enum IconKind { kCallIcon, kDoorIcon, kViewIcon, kIconKinds };

// A non-zero icon field means the icon is drawn; any kind other than call or door falls to the
// view icon.
const QRect* IconRect(const ViewChannel& channel, int kind) {
    switch (kind) {
        case kCallIcon:
            return channel.callIcon != 0 ? &channel.callRect : nullptr;
        case kDoorIcon:
            return channel.unlockIcon != 0 ? &channel.unlockRect : nullptr;
        default:
            return channel.viewIcon != 0 ? &channel.viewRect : nullptr;
    }
}

class TileIcon : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TileIcon(CViewDlg* window, unsigned channel, int kind)
        : m_window(window), m_channel(channel), m_kind(kind) {}

    // The icon of a tile that lost its device, or of a hidden tile, is gone until it shows again.
    const QRect* Place() const {
        // m_window is a QPointer, so it reads null once the window is destroyed; a channel at or
        // past ViewCount is a tile that no longer exists.
        if (m_window == nullptr || m_channel >= m_window->ViewCount()) {
            return nullptr;
        }
        return IconRect(m_window->Channel(m_channel), m_kind);
    }

    bool isValid() const override { return m_window != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_window ? m_window->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_window.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        const QRect* place = Place();
        if (place == nullptr) {
            return QString();
        }
        if (kind == QAccessible::Name) {
            // The name is the tooltip found at the icon's centre, the same text a hover shows.
            return m_window->ToolTipAt(place->center());
        }
        if (kind == QAccessible::Description) {
            return QString::fromUtf16(m_window->Channel(m_channel).label);
        }
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const QRect* place = Place();
        // The icon's rect is in window coordinates, while accessibility reports screen
        // coordinates, so only its corner is mapped.
        return place ? QRect(m_window->mapToGlobal(place->topLeft()), place->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = Place() == nullptr || !m_window->isVisible();
        return state;
    }

    // Only the action interface is offered; it is how a screen reader finds and invokes the press
    // action.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& action) override {
        const QRect* place = Place();
        if (action != pressAction() || place == nullptr) {
            return;
        }
        // Later, as a click comes: what the icon opens may wait for the operator.
        const QPoint at = place->center();
        // The timer takes the window as its context, so the call is dropped if the window dies
        // before it runs.
        QTimer::singleShot(0, m_window.data(), [window = m_window, at] {
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                // This is checked before each event because handling the press may close the
                // window before the release is sent.
                if (window == nullptr) {
                    return;
                }
                QMouseEvent click(type, at, window->mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier);
                QCoreApplication::sendEvent(window.data(), &click);
            }
        });
    }

private:
    QPointer<CViewDlg> m_window;
    unsigned m_channel;
    int m_kind;
};

// The window with its widgets, then the icons that show now, tile by tile.
class ViewWindowAccessible : public QAccessibleWidget {
public:
    explicit ViewWindowAccessible(CViewDlg* window)
        : QAccessibleWidget(window, QAccessible::Dialog) {}

    // These ids were registered by Icon and belong to this interface, so they die with the
    // window's interface.
    ~ViewWindowAccessible() override {
        for (const auto& [key, id] : m_icons) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    // ShownIcons is rebuilt on every call, so the count follows icons as tiles gain or lose them.
    int childCount() const override {
        return QAccessibleWidget::childCount() + static_cast<int>(ShownIcons().size());
    }

    QAccessibleInterface* child(int index) const override {
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets) {
            return QAccessibleWidget::child(index);
        }
        const std::vector<std::pair<unsigned, int>> icons = ShownIcons();
        // With 3 widgets, index 4 gives icon 1 of the shown list.
        const auto at = static_cast<size_t>(index - widgets);
        return at < icons.size() ? Icon(icons[at].first, icons[at].second) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<std::pair<unsigned, int>> icons = ShownIcons();
        for (size_t i = 0; i < icons.size(); ++i) {
            if (Icon(icons[i].first, icons[i].second) == child) {
                return QAccessibleWidget::childCount() + static_cast<int>(i);
            }
        }
        return QAccessibleWidget::indexOfChild(child);
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        for (const auto& [channel, kind] : ShownIcons()) {
            QAccessibleInterface* icon = Icon(channel, kind);
            // Icons are tested before widgets, so an icon drawn over a widget is the one found at
            // that point.
            if (icon->rect().contains(x, y)) {
                return icon;
            }
        }
        return QAccessibleWidget::childAt(x, y);
    }

private:
    CViewDlg* Window() const { return static_cast<CViewDlg*>(widget()); }

    std::vector<std::pair<unsigned, int>> ShownIcons() const {
        std::vector<std::pair<unsigned, int>> shown;
        for (unsigned channel = 0; channel < Window()->ViewCount(); ++channel) {
            for (int kind = 0; kind < kIconKinds; ++kind) {
                if (IconRect(Window()->Channel(channel), kind) != nullptr) {
                    shown.emplace_back(channel, kind);
                }
            }
        }
        return shown;
    }

    // One interface per icon for the window's life: assistive programs hold on to its id.
    QAccessibleInterface* Icon(unsigned channel, int kind) const {
        // Each channel gets its own block of kIconKinds keys: channel 2's view icon is 2*3+2 = 8,
        // a key no other pair can share.
        const unsigned key = channel * kIconKinds + static_cast<unsigned>(kind);
        auto found = m_icons.find(key);
        if (found == m_icons.end()) {
            const QAccessible::Id id =
                QAccessible::registerAccessibleInterface(new TileIcon(Window(), channel, kind));
            found = m_icons.emplace(key, id).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }

    // This is mutable because the const queries create icon interfaces the first time they are
    // asked for.
    mutable std::map<unsigned, QAccessible::Id> m_icons;
};

// Null for any other object, so Qt builds its usual interface for it.
QAccessibleInterface* ViewWindowFactory(const QString&, QObject* object) {
    if (auto* window = qobject_cast<CViewDlg*>(object)) {
        return new ViewWindowAccessible(window);
    }
    return nullptr;
}

}  // namespace

void InstallTileIconsAccessible() {
    QAccessible::installFactory(ViewWindowFactory);
}

}  // namespace tovan
