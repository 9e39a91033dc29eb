/*
 * Starts the simulator process, or acts as a one-shot client that sends a command to a running
 * one. In simulator mode signals, quit commands and script output are all wired up before Start,
 * and the event loop then runs until one of them asks it to end. The exit code is 2 for a bad
 * command line and 1 for other startup failures.
 */
#include "sim/CommandLine.h"
#include "sim/ControlClient.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

namespace {

// SIGINT and SIGTERM write a byte here; the event loop reads it and shuts down cleanly.
int g_signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions; write() is one, while Qt calls are not.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

bool CatchShutdownSignals() {
    // Non-blocking, so a full pipe cannot hang the handler; a lost byte does not matter while
    // earlier ones wait.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Writing to a peer that has gone then returns an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString error;
    std::optional<sim::CommandLine> commandLine =
        sim::ParseCommandLine(QCoreApplication::arguments(), &error);
    if (!commandLine) {
        std::fprintf(stderr, "tavolin-sim: %s\n", qPrintable(error));
        return 2;
    }
    if (commandLine->bHelp) {
        std::fputs(qPrintable(sim::HelpText()), stdout);
        return 0;
    }
    if (!commandLine->strSend.isEmpty()) {
        QString answer;
        if (!sim::SendControlCommand(commandLine->options.strControlPath, commandLine->strSend,
                                     &answer, &error)) {
            std::fprintf(stderr, "tavolin-sim: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(answer));
        // The exit code follows the answer, so a script can test it: 0 only when the text begins
        // with "ok".
        return answer.startsWith(QStringLiteral("ok")) ? 0 : 1;
    }
    if (!CatchShutdownSignals()) {
        std::perror("tavolin-sim: signals");
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    sim::Simulator simulator(std::move(commandLine->scenario), commandLine->options);
    QObject::connect(&simulator, &sim::Simulator::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&simulator, &sim::Simulator::scriptStepDone, &app,
                     [](const QString& command, const QString& answer) {
                         std::fprintf(stderr, "script: %s -> %s\n", qPrintable(command),
                                      qPrintable(answer));
                     });
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "tavolin-sim: %s\n", qPrintable(error));
        return 1;
    }
    for (const auto& line : simulator.Lines()) {
        QStringList addresses;
        for (const auto& [address, unit] : line->Bus().Units()) {
            addresses << QString::number(address);
        }
        std::fprintf(stderr, "%s: %s (%s), units %s\n", qPrintable(line->Name()),
                     qPrintable(line->DevicePath()), qPrintable(line->SlavePath()),
                     qPrintable(addresses.join(u' ')));
    }
    // Printed once the lines and control socket are open. The flush matters because stdout is
    // buffered when it is a pipe, and a waiting parent would not see the line.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const int code = QCoreApplication::exec();
    simulator.Stop();
    return code;
}
