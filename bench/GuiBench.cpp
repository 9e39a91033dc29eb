// tavolin-gui-bench: the workstation's own windows polling tavolin-sim (9600-baud wire time),
// measuring how long a decoded reply takes to reach its alarm window, and how long the GUI
// thread is ever held, first with every unit quiet and then after every unit entered alarm
// at once. Not a test: the figures depend on the machine.

#include "app/CMainApp.h"
#include "bench/BenchStation.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "ui/CAlarmDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/Workstation.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point then, Clock::time_point now) {
    return std::chrono::duration<double, std::milli>(now - then).count();
}

struct Figures {
    std::vector<double> toRow;
    std::vector<double> toPaint;
    double longestStallMs = 0;
    // A thread of the bench's own that only sleeps: its lateness is the machine's.
    std::atomic<double> bystanderLateMs{0};
};

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * values.size()));
    return values[at];
}

void PrintFigures(const char* phase, const Figures& figures) {
    std::printf("  %s: %zu rows shown\n", phase, figures.toRow.size());
    std::printf(
        "    reply decoded -> row in its window: median %.2f ms, 99 %% %.2f ms, worst "
        "%.2f ms\n",
        Quantile(figures.toRow, 0.5), Quantile(figures.toRow, 0.99), Quantile(figures.toRow, 1.0));
    std::printf(
        "    reply decoded -> window painting it (%zu rows in view): median %.2f ms, 99 %% %.2f "
        "ms, worst "
        "%.2f ms (aim below 200 ms)\n",
        figures.toPaint.size(), Quantile(figures.toPaint, 0.5), Quantile(figures.toPaint, 0.99),
        Quantile(figures.toPaint, 1.0));
    std::printf(
        "    longest GUI-thread stall: %.1f ms (a sleeping bystander thread woke late by up "
        "to %.1f ms: the machine's own stalls)\n",
        figures.longestStallMs, figures.bystanderLateMs.load());
}

// One command to the simulator's control socket; its answer is not needed.
bool SendControl(const QString& socketPath, const QByteArray& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              ::write(fd, command.constData(), command.size()) == command.size();
    char reply[512];
    ok = ok && ::read(fd, reply, sizeof(reply)) > 0;
    ::close(fd);
    return ok;
}

// Follows every alarm window: when each row's reply was decoded (on the poll threads), when
// the window showed it and when the window next began to paint.
class Probe : public QObject {
public:
    explicit Probe(int lines) : m_decoded(static_cast<size_t>(lines + 1)) {}

    void Follow(CAlarmDialog* window) {
        const int port = window->m_nPort;
        // The stamp must be taken before the row is queued to the window, or the window may
        // show it first: the window's own connection is made again after the probe's.
        disconnect(&window->m_publisher, &CPollRowsPublisher::RowReady, window, nullptr);
        connect(
            &window->m_publisher, &CPollRowsPublisher::RowReady, this,
            [this](int p, int index, const StateRow&) {
                if (index >= 0 && index < bench_station::kUnitsPerLine) {
                    m_decoded[size_t(p)][size_t(index)].store(
                        Clock::now().time_since_epoch().count());
                }
            },
            Qt::DirectConnection);
        connect(&window->m_publisher, &CPollRowsPublisher::RowReady, window,
                [window](int, int index, const StateRow& row) { window->ShowRow(index, row); });
        QTableWidget* list = window->m_pStateList;
        connect(window, &CAlarmDialog::RowShown, this,
                [this, list](int p, int index, const StateRow&) {
                    if (index < 0 || index >= bench_station::kUnitsPerLine) {
                        return;
                    }
                    // The cycle's end shows every row again: only a reply's first showing counts.
                    const Clock::rep stamp = m_decoded[size_t(p)][size_t(index)].exchange(0);
                    if (stamp == 0) {
                        return;
                    }
                    const auto decoded = Clock::time_point(Clock::duration(stamp));
                    const Clock::time_point now = Clock::now();
                    if (m_pPhase) {
                        m_pPhase->toRow.push_back(MsSince(decoded, now));
                        // A row scrolled out of view is painted only when scrolled to.
                        if (list->visualRect(list->model()->index(index, 0))
                                .intersects(list->viewport()->rect())) {
                            m_pending[p].push_back(decoded);
                        }
                    }
                });
        window->m_pStateList->viewport()->installEventFilter(this);
        m_viewports[window->m_pStateList->viewport()] = port;
    }

    void Measure(Figures* phase) {
        m_pPhase = phase;
        m_pending.clear();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_pPhase) {
            const auto found = m_viewports.find(watched);
            if (found != m_viewports.end()) {
                const Clock::time_point now = Clock::now();
                for (Clock::time_point decoded : m_pending[found->second]) {
                    m_pPhase->toPaint.push_back(MsSince(decoded, now));
                }
                m_pending[found->second].clear();
            }
        }
        return false;
    }

private:
    std::vector<std::array<std::atomic<Clock::rep>, bench_station::kUnitsPerLine>> m_decoded;
    std::map<int, std::vector<Clock::time_point>> m_pending;
    std::map<QObject*, int> m_viewports;
    Figures* m_pPhase = nullptr;
};

}  // namespace

int main(int argc, char* argv[]) {
    // Offscreen unless a platform is asked for: the windows paint all the same.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Reply-to-screen time and GUI-thread stalls of the workstation's alarm windows polling "
        "tavolin-sim, quiet and then with every unit entering alarm at once.");
    parser.addHelpOption();
    const QCommandLineOption sim("sim", "tavolin-sim to run", "path", TAVOLIN_SIM_EXECUTABLE);
    const QCommandLineOption lines("lines", "lines of 32 units (1-9)", "n", "9");
    const QCommandLineOption quiet("quiet-seconds", "polling before the flood", "s", "15");
    const QCommandLineOption flood("flood-seconds", "polling after the flood", "s", "15");
    parser.addOptions({sim, lines, quiet, flood});
    parser.process(application);
    const int lineCount = std::clamp(parser.value(lines).toInt(), 1, 9);

    QTemporaryDir temporary;
    const QString dir = temporary.path();
    QFile scenario(QDir(dir).filePath("scenario.json"));
    if (!scenario.open(QIODevice::WriteOnly) ||
        scenario.write(bench_station::Scenario(lineCount, false)) < 0 ||
        !bench_station::WriteObjects(dir, lineCount)) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(dir));
        return 1;
    }
    scenario.close();
    const QString control = QDir(dir).filePath("sim.control");
    QProcess simulator;
    if (!bench_station::StartSimulator(simulator, parser.value(sim),
                                       {"--scenario", scenario.fileName(), "--workdir", dir,
                                        "--control", control, "--wire-time"})) {
        return 1;
    }
    std::printf("%d line(s) x %d units, the workstation's windows on the %s platform\n", lineCount,
                bench_station::kUnitsPerLine, qPrintable(QApplication::platformName()));
    std::fflush(stdout);

    platform::PortMap::SetFolder(dir);
    platform::PortMap::Reload();
    platform::SetBeepHandler([](int, int) {});
    CMainApp app;
    app.SetDataDirectory(dir);
    if (!app.LoadObjects()) {
        std::fprintf(stderr, "cannot load the objects\n");
        return 1;
    }
    app.SetCurrentUser(QStringLiteral("bench"), 2);
    std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
    CObservationPropertyPage* page = sheet->ObservationPage();
    ui::InstallAlarmWindows(app, page);
    sheet->show();
    QApplication::processEvents();
    page->MarkAllRows(true);
    if (app.SelectedObjects() != lineCount * bench_station::kUnitsPerLine) {
        std::fprintf(stderr, "only %d objects could be marked\n", int(app.SelectedObjects()));
        return 1;
    }

    Probe probe(lineCount);
    Figures quietFigures;
    Figures floodFigures;
    Figures* phase = nullptr;
    // The line overview follows every row as well, and the alarm summary lists every alarm.
    page->ShowLineOverview();
    page->ShowAlarmSummary();
    page->OnStartPolling();
    if (!app.IsBusy()) {
        std::fprintf(stderr, "polling did not start\n");
        return 1;
    }
    for (int port = 1; port <= lineCount; ++port) {
        if (CAlarmDialog* window = page->m_apAlarmWnds[size_t(port)].get()) {
            probe.Follow(window);
        }
    }

    // The GUI thread's stalls: a 5 ms timer that comes late by as long as the thread was held.
    constexpr int kTickMs = 5;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double late = static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - kTickMs;
        sinceTick.restart();
        if (phase) {
            phase->longestStallMs = std::max(phase->longestStallMs, late);
        }
    });
    ticker.start();

    std::atomic<Figures*> watched{nullptr};
    std::atomic<bool> benchDone{false};
    std::thread bystander([&] {
        while (!benchDone) {
            const Clock::time_point before = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
            const double late = MsSince(before, Clock::now()) - kTickMs;
            if (Figures* figures = watched.load()) {
                if (late > figures->bystanderLateMs) {
                    figures->bystanderLateMs = late;
                }
            }
        }
    });

    // The first cycle lays the rows out and fits the columns: measured from the second on.
    const int cycleMs = bench_station::kUnitsPerLine * 150;
    std::thread flooder;
    QTimer::singleShot(cycleMs + 500, [&] {
        phase = &quietFigures;
        watched = phase;
        probe.Measure(phase);
    });
    const int floodAtMs = cycleMs + 500 + parser.value(quiet).toInt() * 1000;
    int restacksBefore = 0;
    int alarmsBefore = 0;
    int restacksInFlood = 0;
    int alarmsInFlood = 0;
    QTimer::singleShot(floodAtMs, [&] {
        restacksBefore = CAlarmDialog::Restacks();
        alarmsBefore = app.Alarms().ReviewFigures().nAlarms;
        phase = &floodFigures;
        watched = phase;
        probe.Measure(phase);
        flooder = std::thread([&] {
            int sent = 0;
            for (int port = 1; port <= lineCount; ++port) {
                for (int address = 0; address < bench_station::kUnitsPerLine; ++address) {
                    sent += SendControl(
                        control,
                        QStringLiteral("event COM%1 %2 3\n").arg(port).arg(address).toLatin1());
                }
            }
            std::printf("  %d units put in alarm at once\n", sent);
            std::fflush(stdout);
        });
    });
    QTimer::singleShot(floodAtMs + parser.value(flood).toInt() * 1000, [&] {
        restacksInFlood = CAlarmDialog::Restacks() - restacksBefore;
        alarmsInFlood = app.Alarms().ReviewFigures().nAlarms - alarmsBefore;
        phase = nullptr;
        watched = nullptr;
        probe.Measure(nullptr);
        page->StopPolling(CObservationPropertyPage::kAllPorts);
    });
    QTimer waitForThreads;
    waitForThreads.setInterval(100);
    QObject::connect(&waitForThreads, &QTimer::timeout, [&] {
        if (!phase && floodFigures.toRow.size() > 0 && !app.IsBusy()) {
            // Not quit(): that asks every window to close, and alarm windows refuse.
            QApplication::exit(0);
        }
    });
    waitForThreads.start();
    application.exec();
    benchDone = true;
    bystander.join();
    if (flooder.joinable()) {
        flooder.join();
    }
    PrintFigures("every unit quiet", quietFigures);
    PrintFigures("after every unit entered alarm at once", floodFigures);
    // Raised on every reply, the windows took turns on top of whatever the operator used.
    std::printf(
        "    alarm windows restacked during the flood: %d for %d new alarms (goal: at most one "
        "per new alarm)\n",
        restacksInFlood, alarmsInFlood);
    sheet.reset();
    simulator.terminate();
    simulator.waitForFinished(5000);
    return 0;
}
