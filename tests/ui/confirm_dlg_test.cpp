// CConfirmDlg: which buttons each box type shows, and the result each way of closing gives.
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "confirm_dlg.h"
#include "img_button.h"

using tovan::CConfirmDlg;
using tovan::CImgButton;

// Runs a CConfirmDlg once per table row: the dialog gets a caption, text and box type, then exec()
// starts its modal loop and a zero-delay timer inspects it from inside that loop, clicks a button
// or presses Escape, and the test compares the exec result, the visible buttons, the message label
// and the window title.
class ConfirmDlgTest : public QObject {
    Q_OBJECT

private slots:
    void buttonsAndResults_data();
    void buttonsAndResults();
};

// Rows pair a box type with the buttons it should show; OK and Yes end the dialog with 1, No and
// Escape with 2.
void ConfirmDlgTest::buttonsAndResults_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("shown");   // object names of the visible buttons
    QTest::addColumn<QString>("action");  // a button's object name, or "Esc"
    QTest::addColumn<int>("result");

    QTest::newRow("OK box, OK") << 0u << "okButton"
                                << "okButton" << 1;
    QTest::newRow("OK box, Esc") << 0u << "okButton"
                                 << "Esc" << 2;
    QTest::newRow("Yes/No box, Yes") << 4u << "yesButton noButton"
                                     << "yesButton" << 1;
    QTest::newRow("Yes/No box, NO") << 4u << "yesButton noButton"
                                    << "noButton" << 2;
    QTest::newRow("warning box, OK") << 0x30u << "yesButton noButton okButton"
                                     << "okButton" << 1;
    QTest::newRow("warning box, NO") << 0x30u << "yesButton noButton okButton"
                                     << "noButton" << 2;
}

void ConfirmDlgTest::buttonsAndResults() {
    QFETCH(uint, type);
    QFETCH(QString, shown);
    QFETCH(QString, action);
    QFETCH(int, result);

    CConfirmDlg dialog;
    dialog.SetCaption(QStringLiteral("Merlix Tovan"));
    dialog.SetText(QStringLiteral("Delete the selected device?"));
    dialog.SetType(type);
    // The dialog keeps this fixed size whatever the box type.
    QCOMPARE(dialog.size(), QSize(489, 198));

    QStringList visible;
    QString message;
    // A zero-delay timer fires only after exec() has entered its loop and shown the dialog, so the
    // visibility checks and clicks act on the live dialog.
    QTimer::singleShot(0, &dialog, [&] {
        for (auto* button : dialog.findChildren<CImgButton*>()) {
            if (button->isVisible()) {
                visible << button->objectName();
            }
        }
        message = dialog.findChild<QLabel*>(QStringLiteral("messageLabel"))->text();
        if (action == QLatin1String("Esc")) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            QTest::mouseClick(dialog.findChild<CImgButton*>(action), Qt::LeftButton);
        }
        if (dialog.isVisible()) {
            dialog.done(-1);  // the action failed; end the run so the comparison below reports it
        }
    });
    QCOMPARE(dialog.exec(), result);

    // Both lists are sorted so the comparison ignores the order findChildren returns.
    QStringList expected = shown.split(' ');
    expected.sort();
    visible.sort();
    QCOMPARE(visible, expected);
    QCOMPARE(message, QStringLiteral("Delete the selected device?"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Merlix Tovan"));
}

QTEST_MAIN(ConfirmDlgTest)
#include "confirm_dlg_test.moc"
