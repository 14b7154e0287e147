/*
 * Turns SIGTERM, SIGHUP and SIGINT into an orderly end of the Qt loops through a pipe. The handler
 * writes the signal number as one byte. A socket notifier on the window thread reads it, logs it
 * and calls QCoreApplication::exit. A second signal before that exit finishes ends the process
 * with status 128 plus its number.
 */
#include "exit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include "log.h"

namespace tovan {

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signals = 0;

void OnSignal(int number) {
    if (g_signals != 0) {
        _exit(128 + number);  // the orderly exit is already under way and hangs
    }
    g_signals = 1;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
}

}  // namespace

void EndOnExitSignals() {
    // An open read end means the handlers are already installed, so a repeated call does nothing.
    // If pipe2 fails, no handler is installed and the signals keep their default action.
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        unsigned char number = 0;
        if (read(g_pipe[0], &number, 1) != 1) {
            return;
        }
        notifier->setEnabled(false);
        LogInfo("%s: signal %d: the console ends as if its window were closed.", "CVigilatoriaApp",
                number);
        // Every loop of the window thread ends (the main window's and any dialog's over it).
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        sigaction(number, &action, nullptr);
    }
}

}  // namespace tovan
