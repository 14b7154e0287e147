// RunStoreWork: while store work runs, every window goes on answering, the window that started
// it takes no clicks, says it is busy once the work is slow, and is itself again afterwards.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <future>

#include "store_work.h"

using tovan::RunStoreWork;

class StoreWorkTest : public QObject {
    Q_OBJECT

private slots:
    void slowWorkLeavesTheOtherWindowsUsable();
    void quickWorkShowsNothing();
};

void StoreWorkTest::slowWorkLeavesTheOtherWindowsUsable() {
    QWidget owner;
    owner.resize(400, 300);
    QPushButton* ownButton = new QPushButton(QStringLiteral("Delete"), &owner);
    int ownClicks = 0;
    connect(ownButton, &QPushButton::clicked, [&] { ++ownClicks; });
    QPushButton other(QStringLiteral("Answer"));
    int otherClicks = 0;
    connect(&other, &QPushButton::clicked, [&] { ++otherClicks; });
    owner.show();
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    // The work ends only once the window said it is busy, and both windows were clicked.
    std::promise<void> release;
    bool busyShown = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, [&] {
        const QLabel* busy = owner.findChild<QLabel*>(QStringLiteral("storeBusy"));
        if (busyShown || busy == nullptr || !busy->isVisible()) {
            return;
        }
        busyShown = true;
        QCOMPARE(owner.cursor().shape(), Qt::BusyCursor);
        QTest::mouseClick(ownButton, Qt::LeftButton);
        QTest::mouseClick(&other, Qt::LeftButton);
        release.set_value();
    });
    watcher.start(20);

    std::future<void> released = release.get_future();
    const int result = RunStoreWork(ownButton, [&released] {
        released.wait();
        return 7;
    });
    QCOMPARE(result, 7);
    QVERIFY(busyShown);
    QCOMPARE(ownClicks, 0);
    QCOMPARE(otherClicks, 1);
    QVERIFY(owner.findChild<QLabel*>(QStringLiteral("storeBusy")) == nullptr);
    QCOMPARE(owner.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(ownButton, Qt::LeftButton);
    QCOMPARE(ownClicks, 1);
}

void StoreWorkTest::quickWorkShowsNothing() {
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QCOMPARE(RunStoreWork(&owner, [] { return -1; }), -1);
    // The busy note's timer went with the work: nothing appears later either.
    QTest::qWait(tovan::kStoreBusyAfterMs + 100);
    QVERIFY(owner.findChild<QLabel*>(QStringLiteral("storeBusy")) == nullptr);
}

QTEST_MAIN(StoreWorkTest)
#include "store_work_test.moc"
