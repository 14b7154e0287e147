// CMyListCtrl: cut texts, fixed columns, picture cells and the always-shown selection.
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "my_list_ctrl.h"
#include "shared_drawing.h"
#include "ui_test_support.h"

using tovan::CMyListCtrl;
using tovan::ElideWithDots;

// Each slot builds its own CMyListCtrl with InsertColumn, then SetupReport, and checks one of five
// things: how texts are cut with dots, which cut cell offers its whole text as a tip, that header
// drags change no width, where a picture cell's image lands, and that the selected row keeps its
// highlight after focus leaves.
class MyListCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void elidesWithDots_data();
    void elidesWithDots();
    void aCutCellHasItsWholeTextAsTip();
    void headerRefusesResizing();
    void picturesSitInTheirCell_data();
    void picturesSitInTheirCell();
    void selectionShowsWithoutFocus();
};

namespace {

// Every written PNG is filled with this one colour, so a sampled pixel shows whether it belongs to
// the picture rather than to the background, the grid or the highlight.
const QColor kPicture(200, 0, 0);

// Sends press, move with the left button held, and release straight to target, so the drag needs
// no real mouse; from and to are in target's coordinates and the global positions come from
// mapToGlobal.
void Drag(QWidget* target, QPoint from, QPoint to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, target->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, target->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

}  // namespace

void MyListCtrlTest::elidesWithDots_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");  // of the text rectangle, which starts 4 pixels into the cell
    QTest::addColumn<bool>("cut");

    const QFontMetrics metrics(tovan::SharedFont20());
    // The 28-character phrase repeated 8 times gives 224 characters, and left(200) keeps the first
    // 200.
    const QString longText = QString("Building A, north entrance, ").repeated(8).left(200);
    const QString mid = QStringLiteral("Main gate & lobby");
    // The text rectangle starts 4 pixels into the cell, so advance plus 4 is the narrowest width
    // at which the whole text fits.
    const int midWidth = metrics.horizontalAdvance(mid) + 4;
    // A 380-pixel column leaves 376 pixels for the text rectangle.
    QTest::newRow("200 characters in a 380-pixel column") << longText << 380 - 4 << true;
    QTest::newRow("short text") << QStringLiteral("Door") << 376 << false;
    QTest::newRow("fits with exactly 4 pixels") << mid << midWidth << false;
    QTest::newRow("one pixel short") << mid << midWidth - 1 << true;
    // Five pixels leave one pixel for text, so nothing may be kept before the dots.
    QTest::newRow("not even the dots fit") << mid << 5 << true;
}

void MyListCtrlTest::elidesWithDots() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, cut);
    const QFontMetrics metrics(tovan::SharedFont20());

    const QString shown = ElideWithDots(metrics, text, width);
    if (!cut) {
        QCOMPARE(shown, text);
        return;
    }
    // A cut result is some beginning of the text followed by three dots.
    QVERIFY(shown.endsWith(QStringLiteral("...")));
    const QString kept = shown.chopped(3);
    QVERIFY(text.startsWith(kept));
    // The whole shown text must fit only when something was kept; with nothing kept, as in the
    // five-pixel row, the dots alone are not checked against the width.
    if (!kept.isEmpty()) {
        QVERIFY(metrics.horizontalAdvance(shown) + 4 <= width);
    }
    // The longest such beginning: one more character would not fit.
    QVERIFY(metrics.horizontalAdvance(text.left(kept.size() + 1) + "...") + 4 > width);
}

// Column 0 is zero wide, and neither a drag on a divider nor one where the hidden column begins
// may change any of the three widths.
void MyListCtrlTest::headerRefusesResizing() {
    CMyListCtrl list;
    list.resize(600, 300);
    list.InsertColumn(0, QStringLiteral("ID"), 0);
    list.InsertColumn(1, QStringLiteral("NO."), 100);
    list.InsertColumn(2, QStringLiteral("Location"), 200);
    list.SetupReport();
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QHeaderView* header = list.horizontalHeader();
    // Drags run along the header's vertical middle.
    const int middle = header->height() / 2;
    // The divider after "NO." and the spot where the hidden column 0 begins.
    Drag(header->viewport(), QPoint(100, middle), QPoint(160, middle));
    // x = 1 is where a divider for the zero-wide column 0 would sit.
    Drag(header->viewport(), QPoint(1, middle), QPoint(80, middle));

    QCOMPARE(list.columnWidth(0), 0);
    QCOMPARE(list.columnWidth(1), 100);
    QCOMPARE(list.columnWidth(2), 200);
}

// CutCellText gives the cell's whole text only when the column is too narrow for it, and an empty
// text when it fits or when the column holds pictures.
void MyListCtrlTest::aCutCellHasItsWholeTextAsTip() {
    CMyListCtrl list;
    list.InsertColumn(0, QStringLiteral("Location"), 380);
    list.InsertColumn(1, QStringLiteral("Status"), 80);
    list.SetupReport();
    list.SetColumnKind(1, CMyListCtrl::kPictureColumn);
    list.setRowCount(2);
    // Two hundred 'W' characters cannot fit in 380 pixels.
    const QString location(200, QChar(u'W'));
    list.SetItemText(0, 0, location);
    list.SetItemText(1, 0, QStringLiteral("Gate"));
    list.SetItemText(0, 1, QString(200, QChar(u'p')));  // a picture's path is never a tip
    QCOMPARE(list.CutCellText(0, 0), location);
    // "Gate" fits, so it offers no tip.
    QCOMPARE(list.CutCellText(1, 0), QString());
    QCOMPARE(list.CutCellText(0, 1), QString());

    // The width a column needs is the least at which none of its cells is cut.
    list.setColumnWidth(0, list.NeededWidth(0));
    // At exactly NeededWidth nothing is cut; one pixel less cuts the long cell again.
    QCOMPARE(list.CutCellText(0, 0), QString());
    list.setColumnWidth(0, list.NeededWidth(0) - 1);
    QCOMPARE(list.CutCellText(0, 0), location);
    // A sample wider than every cell sets the width.
    const QString wider = location + QStringLiteral("WW");
    // The width is taken from the wider sample before that text is stored: one pixel less than it
    // needs cuts the sample, yet still holds the 200 'W' characters, which are two 'W' shorter.
    list.setColumnWidth(0, list.NeededWidth(0, wider) - 1);
    list.SetItemText(1, 0, wider);
    QCOMPARE(list.CutCellText(1, 0), wider);
    QCOMPARE(list.CutCellText(0, 0), QString());
}

void MyListCtrlTest::picturesSitInTheirCell_data() {
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<bool>("centred");
    // Column 1 is 80 wide, so its picture box is 76 wide and a 12-pixel picture starts (76 - 12) /
    // 2 = 32 pixels into it.
    QTest::newRow("smaller than the cell: centred") << QSize(12, 10) << true;
    QTest::newRow("larger than the cell: from the top-left") << QSize(200, 40) << false;
}

void MyListCtrlTest::picturesSitInTheirCell() {
    QFETCH(QSize, pictureSize);
    QFETCH(bool, centred);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = tovan::test::WriteSolidPng(dir, "Online.png", pictureSize, kPicture);
    QVERIFY(!picture.isEmpty());

    CMyListCtrl list;
    list.resize(400, 200);
    list.InsertColumn(0, QStringLiteral("Name"), 100);
    list.InsertColumn(1, QStringLiteral("Status"), 80);
    list.SetupReport();
    list.SetColumnKind(1, CMyListCtrl::kPictureColumn);
    list.setRowCount(1);
    list.SetItemText(0, 0, QStringLiteral("Door"));
    list.SetItemText(0, 1, picture);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    const QRect cell = list.visualRect(list.model()->index(0, 1));
    // Pictures sit in the same box as text, 4 pixels in from the cell's left edge.
    const QRect box = cell.adjusted(4, 0, 0, 0);
    const QImage shown = list.viewport()->grab().toImage();
    if (centred) {
        // Same centring as the row above: half the spare width and half the spare height on each
        // side.
        const QPoint at(box.left() + (box.width() - pictureSize.width()) / 2,
                        box.top() + (box.height() - pictureSize.height()) / 2);
        QCOMPARE(shown.pixelColor(at + QPoint(pictureSize.width() / 2, pictureSize.height() / 2)),
                 kPicture);
        // Two pixels up and left of the picture's corner must already be outside it.
        QVERIFY(shown.pixelColor(at - QPoint(2, 2)) != kPicture);
        QVERIFY(shown.pixelColor(box.topLeft()) != kPicture);
    } else {
        // A picture larger than its box is not shrunk; its top-left corner meets the box's.
        QCOMPARE(shown.pixelColor(box.topLeft()), kPicture);
        // Two pixels to the left falls in the 4-pixel gap, which stays clear.
        QVERIFY(shown.pixelColor(box.topLeft() - QPoint(2, 0)) != kPicture);
        // Kept within its own cell.
        QVERIFY(shown.pixelColor(box.right() + 3, box.top()) != kPicture);
    }
}

// The selection is painted in the active highlight colour even when the list has no focus, and
// rows are 32 pixels high after SetupReport.
void MyListCtrlTest::selectionShowsWithoutFocus() {
    QWidget window;
    window.resize(420, 260);
    CMyListCtrl list(&window);
    list.setGeometry(0, 0, 400, 200);
    QLineEdit other(&window);
    other.setGeometry(0, 220, 100, 30);
    list.InsertColumn(0, QStringLiteral("Name"), 200);
    list.SetupReport();
    list.setRowCount(2);
    list.SetItemText(0, 0, QStringLiteral("Door"));
    list.SetItemText(1, 0, QStringLiteral("Lobby"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    list.selectRow(1);
    // Focus goes to another widget in the same window, so the list is unfocused while the window
    // stays active.
    other.setFocus();
    QVERIFY(!list.hasFocus());
    const QImage shown = list.viewport()->grab().toImage();
    const QRect selected = list.visualRect(list.model()->index(1, 0));
    const QRect plain = list.visualRect(list.model()->index(0, 0));
    // Pixels are sampled one inside the right and top edges so grid lines are not what gets
    // compared.
    QCOMPARE(shown.pixelColor(selected.right() - 1, selected.top() + 1),
             list.palette().color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(shown.pixelColor(plain.right() - 1, plain.top() + 1), QColor(Qt::white));
    QCOMPARE(list.rowHeight(0), 32);
}

QTEST_MAIN(MyListCtrlTest)
#include "my_list_ctrl_test.moc"
