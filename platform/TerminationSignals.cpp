/*
 * Carries termination signals out of the asynchronous handler into the Qt event loop: the handler
 * writes the signal's number as one byte to a socket pair, and a notifier on the other end reads
 * it and emits the Qt signal. The pair and the counter are globals because a signal handler gets
 * no object pointer.
 */
#include "platform/TerminationSignals.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstring>

namespace platform {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int number) {
    // The old count is 0 only for the first signal, whichever of the three it is.
    if (g_received.fetch_add(1) > 0) {
        static const char warning[] =
            "\nПовторный сигнал: программа завершается немедленно, несохраненное будет потеряно.\n";
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, warning, sizeof warning - 1);
        ::signal(number, SIG_DFL);
        ::raise(number);
        // The raised signal stays blocked while its handler runs and takes its default action
        // after this return.
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t ignored = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        return;
    }
    m_pNotifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &TerminationSignals::OnReadable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // Handlers go before the descriptors, so a later signal does not write to a closed pipe.
    for (int number : kSignals) {
        ::signal(number, SIG_DFL);
    }
    delete m_pNotifier;
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    g_received = 0;
}

void TerminationSignals::OnReadable() {
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) == 1) {
        emit Requested(byte);
    }
}

}  // namespace platform
