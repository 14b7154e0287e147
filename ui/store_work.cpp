/*
 * Runs one piece of store work on a thread of its own while the calling window thread keeps
 * handling events. An application-wide event filter swallows input and close events aimed at the
 * owner's top-level window. A local event loop runs until a 5 ms timer sees the atomic flag set by
 * the worker and quits it. A one-shot timer puts a centred busy label and busy cursor on the
 * window if the work is still running after kStoreBusyAfterMs. The thread is joined, and the
 * cursor and label are removed, before the result is returned.
 */
#include "store_work.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>

namespace tovan {

namespace {

// Takes the clicks and keys meant for one window while its store work runs.
class InputHold : public QObject {
public:
    explicit InputHold(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::Close:
                break;
            default:
                return false;
        }
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget == nullptr || m_window.isNull()) {
            return false;
        }
        // window() gives the top-level window, so a button inside the held window matches and is
        // blocked, while events for any other window pass on.
        return widget->window() == m_window.data();
    }

private:
    QPointer<QWidget> m_window;
};

}  // namespace

int RunStoreWork(QWidget* owner, const std::function<int()>& work) {
    // With a null owner the hold has a null window, so eventFilter lets everything through and the
    // busy label is never made.
    QPointer<QWidget> window = owner != nullptr ? owner->window() : nullptr;
    InputHold hold(window);
    QEventLoop loop;
    std::atomic<bool> finished{false};
    // Written only by the worker and read only after join, so no lock is needed; -1 is returned
    // only if the work itself returns it.
    int result = -1;
    std::thread worker([&] {
        result = work();
        finished = true;
    });
    // The window thread looks for the end itself: nothing crosses threads but the flag.
    QTimer watch;
    watch.setInterval(kStoreWorkPollMs);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (finished) {
            loop.quit();
        }
    });
    watch.start();

    QPointer<QLabel> busy;
    QTimer::singleShot(kStoreBusyAfterMs, &loop, [&] {
        if (finished || window.isNull()) {
            return;
        }
        busy = new QLabel(QStringLiteral("Busy: waiting for the device database…"), window);
        busy->setObjectName(QStringLiteral("storeBusy"));
        busy->setAutoFillBackground(true);
        busy->setAlignment(Qt::AlignCenter);
        busy->setMargin(8);
        busy->adjustSize();
        busy->move((window->width() - busy->width()) / 2, (window->height() - busy->height()) / 2);
        busy->show();
        busy->raise();
        window->setCursor(Qt::BusyCursor);
    });
    // Ended early only when the program is told to end; the work is still waited for.
    while (!finished) {
        loop.exec();
        if (!finished) {
            // The short sleep keeps this loop from spinning while it re-enters exec() and
            // processes events until the flag is set.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
    }
    worker.join();
    if (!window.isNull()) {
        window->unsetCursor();
    }
    // Deleting through the QPointer is a no-op when the label was never made or was already
    // destroyed with its window.
    delete busy.data();
    return result;
}

}  // namespace tovan
