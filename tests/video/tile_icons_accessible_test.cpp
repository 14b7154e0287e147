// The main window's drawn tile icons as a screen reader finds them: buttons named as their tips,
// described by their tile's title, where they are drawn, and pressed as a click presses them.
#include <QAccessible>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "deployed_database.h"
#include "device_actions.h"
#include "helpers.h"
#include "tile_icons_accessible.h"
#include "view_dlg.h"

using namespace tovan;

namespace {

// A player that accepts every call and does nothing, reporting zero time and zero picture gap:
// tiles can open streams without any real video, and nothing here needs to know what they were
// asked.
class SilentPlayer : public StreamPlayer {
public:
    void SetWindow(uintptr_t) override {}
    int Open(const char*) override { return 0; }
    int Play() override { return 0; }
    void Stop() override {}
    int64_t GetTime() const override { return 0; }
    int64_t PictureGapMs() const override { return 0; }
};

std::unique_ptr<StreamPlayer> MakeSilentPlayer() {
    return std::make_unique<SilentPlayer>();
}

// One drawn icon as the accessibility tree reports it. The defaulted == compares all four fields,
// so a single QCOMPARE of whole lists catches a wrong name, description, place or button flag.
struct Icon {
    QString name, description;
    QRect rect;
    bool button = true;  // a push button its window knows as its child
    bool operator==(const Icon&) const = default;
};

// The window's children that stand for no widget: the drawn icons.
std::vector<Icon> DrawnIcons(CViewDlg& dlg) {
    // Children with no QObject behind them are taken as the drawn icons, kept in the window's
    // child order; children backed by widgets are skipped.
    std::vector<Icon> icons;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dlg);
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        if (child->object() == nullptr) {
            // A child counts as a button only when its role says so and the tree agrees both ways:
            // the window finds it at the same index, and the child names the window as its parent.
            const bool button = child->role() == QAccessible::Button &&
                                window->indexOfChild(child) == i && child->parent() == window;
            icons.push_back({child->text(QAccessible::Name), child->text(QAccessible::Description),
                             child->rect(), button});
        }
    }
    return icons;
}

// Returns the first objectless child with that name, or nullptr. With a door and an indoor station
// both showing Call, "Call" finds the door's, which comes first in child order.
QAccessibleInterface* DrawnIcon(CViewDlg& dlg, const QString& name) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dlg);
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        if (child->object() == nullptr && child->text(QAccessible::Name) == name) {
            return child;
        }
    }
    return nullptr;
}

class TileIconsAccessibleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::DeployedDatabase> m_db;

private slots:
    // Installed once for the whole run, before any window is made, so the window's accessible
    // interface lists the drawn icons.
    void initTestCase() { InstallTileIconsAccessible(); }

    void init() {
        m_db = std::make_unique<test::DeployedDatabase>();
        QVERIFY(m_db->Ok());
        // With no stored system.ini the window starts at its default layout, so both devices get
        // tiles.
        std::filesystem::create_directories(GetAppPathUtf8(u"config/System"));
        std::filesystem::remove(GetAppPathUtf8(u"config/System/system.ini"));
        // A door in the first tile, an indoor station (Call only) in the second.
        QCOMPARE(m_db->Run("insert into Devices(Type,IP,MAC,LocalName,IsShowView) values"
                           "(0,'10.0.0.1','M1','Gate',1),(1,'10.0.0.2','M2','Hall',1)"),
                 0);
    }

    void cleanup() {
        // placeCall is a shared hook: it is reset so that a lambda holding a test's local vector
        // is not called after that test ends.
        InstalledDeviceActions().placeCall = nullptr;
        m_db.reset();
    }

    void theIconsShownAreButtonsWhereTheyAreDrawn() {
        CViewDlg dlg(nullptr, MakeSilentPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        // Accessible rectangles are in screen coordinates, so each rectangle the window draws in
        // is moved by the window's position on screen.
        const auto at = [&dlg](const QRect& drawn) {
            return QRect(dlg.mapToGlobal(drawn.topLeft()), drawn.size());
        };
        const ViewChannel& gate = dlg.Channel(0);
        const ViewChannel& hall = dlg.Channel(1);
        const QString gateTitle = QString::fromUtf16(gate.label);
        const QString hallTitle = QString::fromUtf16(hall.label);
        // Per tile the icons come as Call, Open door, View alone; the hall is an indoor station,
        // so it has Call alone, and each icon is described by its own tile's title.
        QCOMPARE(DrawnIcons(dlg), (std::vector<Icon>{
                                      {QStringLiteral("Call"), gateTitle, at(gate.callRect)},
                                      {QStringLiteral("Open door"), gateTitle, at(gate.unlockRect)},
                                      {QStringLiteral("View alone"), gateTitle, at(gate.viewRect)},
                                      {QStringLiteral("Call"), hallTitle, at(hall.callRect)},
                                  }));
        // One tile: the hall's icon is gone, the gate's have moved with their tile.
        dlg.OnLayoutButton(1);
        // gate refers to channel 0 itself, so after the change its rectangles are the one-tile
        // ones that the icons must now report.
        const std::vector<Icon> one = DrawnIcons(dlg);
        QCOMPARE(one.size(), size_t{3});
        QCOMPARE(one[1], (Icon{QStringLiteral("Open door"), gateTitle, at(gate.unlockRect)}));
    }

    void pressingAnIconCallsAsAClickDoesAfterwards() {
        std::vector<std::u16string> called;
        InstalledDeviceActions().placeCall = [&called](const std::u16string& ip) {
            called.push_back(ip);
            return 0;
        };
        CViewDlg dlg(nullptr, MakeSilentPlayer);
        dlg.resize(1280, 770);
        dlg.InitTiles();
        QAccessibleInterface* call = DrawnIcon(dlg, QStringLiteral("Call"));
        QVERIFY(call != nullptr);
        QAccessibleActionInterface* actions = call->actionInterface();
        QVERIFY(actions != nullptr);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        actions->doAction(QAccessibleActionInterface::pressAction());
        // The press only queues the call; QTRY_COMPARE spins the event loop until it runs, with
        // the gate's address.
        QVERIFY(called.empty());  // what it opens may wait for the operator: not inside the call
        QTRY_COMPARE(called, std::vector<std::u16string>{u"10.0.0.1"});
    }
};

}  // namespace

QTEST_MAIN(TileIconsAccessibleTest)
#include "tile_icons_accessible_test.moc"
