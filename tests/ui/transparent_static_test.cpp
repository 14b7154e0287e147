// CTransparentStatic: text over the background picture, and the parent beneath where the picture
// ends; a shorter text leaves nothing of the longer one.
#include <QTest>

#include "shared_drawing.h"
#include "transparent_static.h"
#include "ui_test_support.h"

using tovan::CTransparentStatic;

// The one slot draws a long text, then a short one, and reads the screen each time with ShownImage
// rather than repainting.
class TransparentStaticTest : public QObject {
    Q_OBJECT

private slots:
    void shorterTextLeavesNoRemains();
};

void TransparentStaticTest::shorterTextLeavesNoRemains() {
    const QColor parentColor(0, 128, 0);
    const QColor pictureColor(128, 0, 0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The picture is 200 wide, narrower than the 300-wide label, so from x = 200 on the parent
    // must show through.
    const QString picture =
        tovan::test::WriteSolidPng(dir, "IconMenuHeader.png", QSize(200, 24), pictureColor);
    QVERIFY(!picture.isEmpty());

    QWidget window;
    window.resize(320, 40);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, parentColor);
    palette.setColor(QPalette::WindowText, Qt::white);
    window.setPalette(palette);
    // Without auto-fill the window would not paint parentColor beneath the label.
    window.setAutoFillBackground(true);
    CTransparentStatic label(&window);
    label.setGeometry(0, 0, 300, 24);
    label.setFont(tovan::SharedFont18());
    label.SetBackgroundPicture(picture);
    label.setText(QString(40, QChar('W')));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Forty 'W' characters reach into x 220 to 300, past the picture, so the long text was really
    // drawn there before it is replaced.
    QVERIFY(
        tovan::test::HasColor(tovan::test::ShownImage(&window), Qt::white, QRect(220, 0, 80, 24)));

    label.setText(QStringLiteral("W"));
    const QImage shown = tovan::test::ShownImage(&window);
    // The text starts 4 pixels into the label, as in the list cells.
    const int textEnd = QFontMetrics(label.font()).horizontalAdvance(QStringLiteral("W")) + 4;
    QVERIFY(tovan::test::HasColor(shown, Qt::white, QRect(0, 0, textEnd, 24)));
    // Exact colour is required from the short text's end to the picture's end, so any remains of
    // the long text would fail here.
    QVERIFY(tovan::test::AllColor(shown, pictureColor, QRect(textEnd, 0, 200 - textEnd, 24)));
    QVERIFY(tovan::test::AllColor(shown, parentColor, QRect(200, 0, 100, 24)));
}

QTEST_MAIN(TransparentStaticTest)
#include "transparent_static_test.moc"
