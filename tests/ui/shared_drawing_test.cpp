// The shared fonts have the Windows cell heights; the dialog colouring gives labels white text on
// the background and leaves edits as the system draws them.
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "shared_drawing.h"
#include "ui_test_support.h"

class SharedDrawingTest : public QObject {
    Q_OBJECT

private slots:
    void fontsHaveTheirCellHeights();
    void dialogColouring();
};

void SharedDrawingTest::fontsHaveTheirCellHeights() {
    const struct {
        const QFont& font;
        int height;
    } cases[] = {{tovan::SharedFont20(), 20},
                 {tovan::SharedFont24(), 24},
                 {tovan::SharedFont18(), 18},
                 {tovan::SharedFont16(), 16}};
    for (const auto& c : cases) {
        const QFontMetrics metrics(c.font);
        QVERIFY2(qAbs(metrics.ascent() + metrics.descent() - c.height) <= 1,
                 qPrintable(QString::number(c.height)));
        QCOMPARE(QFontInfo(c.font).family(), QStringLiteral("Liberation Sans"));
    }
}

void SharedDrawingTest::dialogColouring() {
    QDialog dialog;
    dialog.resize(300, 120);
    QLabel label(QStringLiteral("MMMMMMMM"), &dialog);
    label.setGeometry(10, 10, 200, 30);
    QLineEdit edit(&dialog);
    edit.setGeometry(10, 60, 200, 30);
    tovan::ApplyDialogColouring(&dialog, &tovan::SharedFont18());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QImage shown = tovan::test::ShownImage(&dialog);
    QCOMPARE(shown.pixelColor(250, 5), tovan::BackgroundColor());
    // The label has no background of its own: the dialog's shows around white text.
    QCOMPARE(shown.pixelColor(label.geometry().bottomRight() - QPoint(1, 1)),
             tovan::BackgroundColor());
    QVERIFY(tovan::test::HasColor(shown, Qt::white, label.geometry()));
    QCOMPARE(label.font(), tovan::SharedFont18());
    // The edit keeps the system's base colour and text colour.
    QCOMPARE(shown.pixelColor(edit.geometry().center()),
             QApplication::palette(&edit).color(QPalette::Base));
    QCOMPARE(edit.palette().color(QPalette::Text),
             QApplication::palette(&edit).color(QPalette::Text));
    QCOMPARE(edit.palette().color(QPalette::WindowText),
             QApplication::palette(&edit).color(QPalette::WindowText));
}

QTEST_MAIN(SharedDrawingTest)
#include "shared_drawing_test.moc"
