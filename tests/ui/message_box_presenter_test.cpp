// The message presenter: which box each type gets, the result each answer gives, and the hop to
// the window thread for callers on other threads.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "confirm_dlg.h"
#include "img_button.h"
#include "message_box.h"
#include "message_box_presenter.h"

using tovan::CConfirmDlg;
using tovan::CImgButton;

class MessageBoxPresenterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void boxAndResult_data();
    void boxAndResult();
    void otherThreadsWaitForTheWindowThread();
};

namespace {

// Presses the named button of the modal box on screen: an object name for the confirmation
// dialog, a standard button's name for the system box. Returns the box's class, or an empty text
// when no modal box shows.
QString Answer(const QString& press, QString* header = nullptr) {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<CConfirmDlg*>(modal)) {
        if (header != nullptr) {
            *header = dialog->findChild<QLabel*>(QStringLiteral("titleLabel"))->text();
        }
        QTest::mouseClick(dialog->findChild<CImgButton*>(press), Qt::LeftButton);
        return QStringLiteral("CConfirmDlg");
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        const QMessageBox::StandardButton which = press == "Ok"       ? QMessageBox::Ok
                                                  : press == "Cancel" ? QMessageBox::Cancel
                                                  : press == "Yes"    ? QMessageBox::Yes
                                                  : press == "No"     ? QMessageBox::No
                                                                      : QMessageBox::Retry;
        QTest::mouseClick(box->button(which), Qt::LeftButton);
        return QStringLiteral("QMessageBox");
    }
    if (modal != nullptr) {
        modal->close();
    }
    return QString();
}

}  // namespace

void MessageBoxPresenterTest::initTestCase() {
    tovan::InstallMessageBoxPresenter();
}

void MessageBoxPresenterTest::boxAndResult_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("header");  // what kind of message the skinned dialog says it is

    QTest::newRow("OK") << 0x0u << "CConfirmDlg"
                        << "okButton" << 1 << " Confirmation";
    QTest::newRow("Yes/No, NO") << 0x4u << "CConfirmDlg"
                                << "noButton" << 0 << " Confirmation";
    QTest::newRow("warning, Yes") << 0x30u << "CConfirmDlg"
                                  << "yesButton" << 1 << " Warning";
    QTest::newRow("error OK") << 0x10u << "CConfirmDlg"
                              << "okButton" << 1 << " Error";
    QTest::newRow("information OK") << 0x40u << "CConfirmDlg"
                                    << "okButton" << 1 << " Information";
    QTest::newRow("question Yes/No, No") << 0x24u << "CConfirmDlg"
                                         << "noButton" << 0 << " Confirmation";
    QTest::newRow("information OK/Cancel, Cancel") << 0x41u << "QMessageBox"
                                                   << "Cancel" << 2 << "";
    QTest::newRow("warning Retry/Cancel, Retry") << 0x35u << "QMessageBox"
                                                 << "Retry" << 4 << "";
}

void MessageBoxPresenterTest::boxAndResult() {
    QFETCH(uint, type);
    QFETCH(QString, box);
    QFETCH(QString, press);
    QFETCH(int, result);
    QFETCH(QString, header);

    QString shown;
    QString shownHeader;
    QTimer::singleShot(0, [&] { shown = Answer(press, &shownHeader); });
    const int answer = tovan::ShowMessageBox(u"Device not found.", u"Merlix Tovan", type);
    QCOMPARE(shown, box);
    QCOMPARE(answer, result);
    QCOMPARE(shownHeader, header);
}

void MessageBoxPresenterTest::otherThreadsWaitForTheWindowThread() {
    std::atomic<int> answer{-1};
    std::thread caller(
        [&] { answer = tovan::ShowMessageBox(u"Open the door?", u"Merlix Tovan", 0x124); });

    // The box runs its own loop on this thread, so it is answered from a timer inside that loop.
    QString shown;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, [&] {
        if (shown.isEmpty() && QApplication::activeModalWidget() != nullptr) {
            shown = Answer(QStringLiteral("Yes"));
        }
    });
    answerer.start(10);
    QTRY_VERIFY(answer != -1);
    caller.join();
    QCOMPARE(shown, QStringLiteral("QMessageBox"));
    QCOMPARE(answer.load(), 6);
}

QTEST_MAIN(MessageBoxPresenterTest)
#include "message_box_presenter_test.moc"
