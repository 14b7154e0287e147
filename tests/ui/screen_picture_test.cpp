// The pictures of a scaled screen: the twice-size file when there is one, drawn at the same
// logical size.
#include <QTest>

#include "screen_picture.h"
#include "ui_test_support.h"

using tovan::LoadScreenPicture;
using tovan::LogicalSize;

class ScreenPictureTest : public QObject {
    Q_OBJECT

private slots:
    void theFileForThePixelRatio() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QColor plain(200, 0, 0), sharp(0, 200, 0);
        const QString path = tovan::test::WriteSolidPng(dir, "Button.png", QSize(30, 20), plain);
        QVERIFY(!tovan::test::WriteSolidPng(dir, "Button@2x.png", QSize(60, 40), sharp).isEmpty());
        const QString alone = tovan::test::WriteSolidPng(dir, "Alone.png", QSize(30, 20), plain);

        const struct {
            QString path;
            qreal ratio;
            QColor color;
            qreal pictureRatio;
        } cases[] = {
            {path, 1.0, plain, 1.0},
            {path, 2.0, sharp, 2.0},
            {path, 1.5, sharp, 2.0},   // the sharper file, drawn down
            {alone, 2.0, plain, 1.0},  // no twice-size file: the picture itself
        };
        for (const auto& c : cases) {
            const QImage picture = LoadScreenPicture(c.path, c.ratio);
            QCOMPARE(picture.pixelColor(1, 1), c.color);
            QCOMPARE(picture.devicePixelRatio(), c.pictureRatio);
            QCOMPARE(LogicalSize(picture), QSize(30, 20));
        }
        QVERIFY(LoadScreenPicture(QString(), 2.0).isNull());
        QVERIFY(LoadScreenPicture(dir.filePath("Missing.png"), 2.0).isNull());
    }
};

QTEST_MAIN(ScreenPictureTest)
#include "screen_picture_test.moc"
