// CImgButton: the picture and caption colour follow the mouse; missing pictures are harmless.
#include <QTest>

#include "img_button.h"
#include "shared_drawing.h"
#include "ui_test_support.h"

using tovan::CImgButton;

// Checks what CImgButton actually paints. Each test moves the mouse with QTest and then grabs the
// window as shown. Solid-colour PNGs written to a temporary folder give each picture one known
// pixel colour. One test expects the hover picture and hover caption colour only while the pointer
// is over the button. The other test gives a missing file and an empty path and expects the
// parent's background to show through, with the caption still drawn.
class ImgButtonTest : public QObject {
    Q_OBJECT

private slots:
    void followsTheMouse();
    void missingPicturesLeaveTheCaption();
};

namespace {

// These differ from each other and from both caption colours, so one pixel or a colour search
// tells the states apart.
const QColor kNormalPicture(0, 0, 160);
const QColor kHoverPicture(160, 0, 0);

}  // namespace

void ImgButtonTest::followsTheMouse() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QSize size(120, 40);
    const QString normal = tovan::test::WriteSolidPng(dir, "Inactive.png", size, kNormalPicture);
    const QString hover = tovan::test::WriteSolidPng(dir, "Active.png", size, kHoverPicture);
    QVERIFY(!normal.isEmpty() && !hover.isEmpty());

    QWidget window;
    window.resize(200, 80);
    CImgButton button(QStringLiteral("MMM"), &window);
    button.setGeometry(QRect(QPoint(10, 10), size));
    button.setFont(tovan::SharedFont24());
    button.SetNormalPicture(normal);
    button.SetHoverPicture(hover);
    button.SetNormalTextColor(tovan::TextColor());
    button.SetHoverTextColor(tovan::HoverTextColor());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Each step is read from what the window shows, so the repaint must have happened by itself.
    struct Step {
        const char* name;
        QPoint mouse;  // in the window
        bool hovering;
    };
    // (190, 70) lies outside the button's rectangle from (10, 10) to (130, 50), so there the mouse
    // is away.
    const Step steps[] = {{"away", QPoint(190, 70), false},
                          {"over", button.geometry().center(), true},
                          {"off again", QPoint(190, 70), false}};
    for (const Step& step : steps) {
        QTest::mouseMove(&window, step.mouse);
        const QImage shown = tovan::test::ShownImage(&window).copy(button.geometry());
        const QColor picture = step.hovering ? kHoverPicture : kNormalPicture;
        const QColor caption = step.hovering ? tovan::HoverTextColor() : tovan::TextColor();
        const QColor other = step.hovering ? tovan::TextColor() : tovan::HoverTextColor();
        // Pixel (1, 1) sits in the corner, which the centred caption does not reach, so it shows
        // only the picture.
        QVERIFY2(shown.pixelColor(1, 1) == picture, step.name);
        QVERIFY2(tovan::test::HasColor(shown, caption), step.name);
        // The other state's caption colour must be absent, so a caption left stale from the
        // previous step fails.
        QVERIFY2(!tovan::test::HasColor(shown, other), step.name);
    }
}

void ImgButtonTest::missingPicturesLeaveTheCaption() {
    const QColor parentColor(0, 100, 0);
    const QColor caption(0, 220, 220);
    QWidget window;
    window.resize(200, 80);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, parentColor);
    window.setPalette(palette);
    // Autofill paints the parent's colour, which is what shows at (1, 1) when no picture can be
    // drawn.
    window.setAutoFillBackground(true);
    CImgButton button(QStringLiteral("MMM"), &window);
    button.setGeometry(10, 10, 120, 40);
    button.setFont(tovan::SharedFont24());
    button.SetNormalPicture(QStringLiteral("/nonexistent/Inactive.png"));
    button.SetHoverPicture(QString());
    button.SetNormalTextColor(caption);
    button.SetHoverTextColor(caption);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (const QPoint mouse : {QPoint(190, 70), button.geometry().center()}) {
        QTest::mouseMove(&window, mouse);
        const QImage shown = tovan::test::ShownImage(&window).copy(button.geometry());
        // Whether hovered or not, no picture is drawn over the parent's background.
        QCOMPARE(shown.pixelColor(1, 1), parentColor);
        QVERIFY(tovan::test::HasColor(shown, caption));
    }
    // The last move was to the centre, so the button still counts itself as hovered.
    QVERIFY(button.IsHovering());
}

QTEST_MAIN(ImgButtonTest)
#include "img_button_test.moc"
