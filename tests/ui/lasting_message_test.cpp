// LastingMessage: a message of a lasting condition shows beside its window without blocking it,
// and goes by itself when the condition is over, or earlier with OK.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "confirm_dlg.h"
#include "lasting_message.h"

using tovan::CConfirmDlg;
using tovan::LastingMessage;

// Checks LastingMessage against a plain dialog that stands in for the main window. The message is
// built with that window, text, caption, a type value, a condition predicate and a further string.
// ShowIfHolding shows a non-modal CConfirmDlg child only while the predicate returns true, and a
// repeated call does not add a second box. Shown returns the box or null. The box goes away
// without any further call once the predicate turns false, which QTRY waits for, or at once when
// its OK button is clicked.
class LastingMessageTest : public QObject {
    Q_OBJECT

private slots:
    void showsBesideItsWindowAndGoesWhenTheConditionEnds() {
        QDialog mainWindow;
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        bool callsOff = true;
        LastingMessage message(
            &mainWindow, QStringLiteral("Calls are off: another program holds the SIP port."),
            QStringLiteral("Merlix Tovan"), 0x10, [&callsOff] { return callsOff; },
            QStringLiteral("calls are on"));
        message.ShowIfHolding();
        CConfirmDlg* box = message.Shown();
        QVERIFY(box != nullptr);
        // Shown returns the box right after ShowIfHolding, but it becomes visible only later, so
        // the check waits for it.
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Merlix Tovan"));
        QCOMPARE(box->findChild<QLabel*>(QStringLiteral("messageLabel"))->text(),
                 QStringLiteral("Calls are off: another program holds the SIP port."));
        // Nothing waits for it: the window beneath takes input, and no modal run is open.
        QVERIFY(!box->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        message.ShowIfHolding();  // said once
        // Exactly one box is a child of the window after the second call.
        QCOMPARE(mainWindow.findChildren<CConfirmDlg*>().size(), qsizetype{1});

        callsOff = false;
        // Nothing calls ShowIfHolding again here, so the box must notice the condition change by
        // itself and go.
        QTRY_VERIFY(message.Shown() == nullptr);
        QCOMPARE(mainWindow.findChildren<CConfirmDlg*>().size(), qsizetype{0});
    }

    void okDismissesItAndNothingShowsWhenTheConditionIsOver() {
        QDialog mainWindow;
        mainWindow.show();
        bool holds = false;
        LastingMessage message(
            &mainWindow, QStringLiteral("text"), QStringLiteral("caption"), 0,
            [&holds] { return holds; }, QString());
        message.ShowIfHolding();
        // The predicate is false, so ShowIfHolding creates no box.
        QVERIFY(message.Shown() == nullptr);

        holds = true;
        message.ShowIfHolding();
        QVERIFY(message.Shown() != nullptr);
        QTRY_VERIFY(message.Shown()->isVisible());
        QTest::mouseClick(message.Shown()->findChild<QPushButton*>(QStringLiteral("okButton")),
                          Qt::LeftButton);
        // Clicking OK clears Shown even though the predicate still returns true.
        QTRY_VERIFY(message.Shown() == nullptr);
    }
};

QTEST_MAIN(LastingMessageTest)
#include "lasting_message_test.moc"
