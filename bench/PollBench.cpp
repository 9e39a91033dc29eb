// tavolin-bench: how close polling and the recorder transfers come to the protocol's own
// waits. It runs tavolin-cli against tavolin-sim with the 9600-baud wire time, 32 units on one
// line, then on each of four lines, then on each of nine (288 units), and measures from the
// simulator's frame log (its monotonic clock), not from the tool's wall clock:
//   - a poll cycle against its floor, 150 ms a unit (100 ms reply wait + 50 ms pause);
//   - a recorder image read for the view (2.7 s) and for the copy into the journal (1.15 s);
//   - CPU seconds per minute of polling and the tool's peak memory (getrusage of the child);
//     the poll's CPU and its worst line's cycle are printed again side by side.
// Before those it times the journal file browser over a journal of a million lines: how long
// it takes to open, and how long each scroll step takes to paint against a 16 ms frame.
#include "app/CMainApp.h"
#include "app/PortWorkers.h"
#include "bench/BenchStation.h"
#include "data/JournalFile.h"
#include "data/JournalRow.h"
#include "data/ObjectsFile.h"
#include "modbus/StationServing.h"
#include "platform/PortMap.h"
#include "platform/Sleep.h"
#include "platform/TextCodec.h"
#include "ui/ResultBrowsers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMap>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace {

using bench_station::kUnitsPerLine;
constexpr double kPollStepMs = 150;
constexpr double kRecorderViewFloorMs = 8 * 250 + 7 * 100;
constexpr double kRecorderCopyFloorMs = 8 * 100 + 7 * 50;
constexpr const char* kUser = "Bench";
constexpr const char* kPassword = "bench-password";

// The simulator's clock: CLOCK_MONOTONIC in milliseconds, the "t" of its frame log.
double MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Sample {
    double t = 0;
    double cpuSeconds = 0;
    double residentMegabytes = 0;
};

struct ChildRun {
    int exitCode = -1;
    double startMs = 0;
    double endMs = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    // Taken every 100 ms while the child runs, to leave the start-up and the login out.
    std::vector<Sample> samples;

    // CPU seconds per minute and the largest resident size from the moment the child first
    // talked to a unit (its login, whose Argon2id takes 64 MiB, is over by then).
    std::pair<double, double> AfterLogin(double firstRequestMs) const {
        const auto first = std::find_if(samples.begin(), samples.end(),
                                        [&](const Sample& s) { return s.t >= firstRequestMs; });
        if (first == samples.end() || endMs <= first->t) {
            return {0, 0};
        }
        double resident = 0;
        for (auto it = first; it != samples.end(); ++it) {
            resident = std::max(resident, it->residentMegabytes);
        }
        return {(cpuSeconds - first->cpuSeconds) / ((endMs - first->t) / 60000.0), resident};
    }
};

// The child's CPU time and resident size from /proc; nullopt once it is gone.
std::optional<Sample> SampleOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Sample sample;
    sample.t = MonotonicMs();
    // Fields after the command name in parentheses: utime and stime are the 12th and 13th.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) {
        sample.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) /
                            double(::sysconf(_SC_CLK_TCK));
    }
    for (const QByteArray& entry : status.readAll().split('\n')) {
        if (entry.startsWith("VmRSS:")) {
            sample.residentMegabytes = entry.mid(6).trimmed().split(' ')[0].toDouble() / 1024.0;
        }
    }
    return sample;
}

// Runs a program in workDir with input on its standard input and its output in files
// named after stem; wait4 gives the child's own CPU time and peak resident memory.
ChildRun Spawn(const QString& program, const QStringList& arguments, const QString& workDir,
               const QByteArray& input, const QString& stem) {
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments) {
        words.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workDir);
    const QByteArray outPath = QFile::encodeName(QDir(workDir).filePath(stem + ".out"));
    const QByteArray errPath = QFile::encodeName(QDir(workDir).filePath(stem + ".err"));
    int in[2];
    if (::pipe(in) != 0) {
        return {};
    }
    ChildRun run;
    run.startMs = MonotonicMs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::chdir(dir.constData()) != 0 || ::dup2(in[0], 0) < 0 ||
            ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        ::close(in[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    if (pid < 0) {
        ::close(in[1]);
        return run;
    }
    if (::write(in[1], input.constData(), size_t(input.size())) != input.size()) {
        std::fprintf(stderr, "could not hand the password to %s\n", argv[0]);
    }
    ::close(in[1]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (const std::optional<Sample> sample = SampleOf(pid)) {
            run.samples.push_back(*sample);
        }
        ::usleep(100000);
    }
    run.endMs = MonotonicMs();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    return run;
}

struct Request {
    double t = 0;
    QString line;
    QByteArray bytes;
};

// The requests the units heard between two moments, in log order.
QList<Request> RequestsBetween(const QString& logPath, double fromMs, double toMs) {
    QList<Request> requests;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return requests;
    }
    while (!file.atEnd()) {
        const QJsonObject entry = QJsonDocument::fromJson(file.readLine()).object();
        const double t = entry.value("t").toDouble();
        if (entry.value("dir").toString() != "rx" || entry.value("kind").toString() != "request" ||
            t < fromMs || t > toMs) {
            continue;
        }
        requests.append({t, entry.value("line").toString(),
                         QByteArray::fromHex(entry.value("hex").toString().toLatin1())});
    }
    return requests;
}

struct Ratios {
    std::vector<double> values;
    double Mean() const {
        return values.empty()
                   ? 0
                   : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    }
    double Max() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
    // The middle value: what a cycle takes when the machine does not stall in it.
    double Median() const {
        if (values.empty()) {
            return 0;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// What a line's requests of one command show: the intervals between successive starts (a
// state request to the line's first unit, or an image's first block request) against their
// floor, and where the time beyond it goes: the steps inside a cycle or image against the
// nominal step, and the steps into the next one against the nominal gap.
struct Timing {
    Ratios intervals;
    Ratios extraInsideMs;
    Ratios extraBetweenMs;
};

struct Nominal {
    std::uint8_t command;
    bool (*isStart)(const QByteArray&);
    double floorMs;
    double stepMs;
    double gapMs;
};

QMap<QString, Timing> Analyse(const QList<Request>& requests, const Nominal& nominal) {
    QMap<QString, std::vector<std::pair<double, bool>>> sequences;
    for (const Request& request : requests) {
        if (request.bytes.size() > 2 && std::uint8_t(request.bytes[0]) == nominal.command) {
            sequences[request.line].push_back({request.t, nominal.isStart(request.bytes)});
        }
    }
    QMap<QString, Timing> timings;
    for (auto it = sequences.begin(); it != sequences.end(); ++it) {
        Timing& timing = timings[it.key()];
        const auto& sequence = it.value();
        std::optional<double> lastStart;
        for (size_t i = 0; i < sequence.size(); ++i) {
            const auto [t, isStart] = sequence[i];
            if (i > 0 && lastStart) {
                const double step = t - sequence[i - 1].first;
                (isStart ? timing.extraBetweenMs : timing.extraInsideMs)
                    .values.push_back(step - (isStart ? nominal.gapMs : nominal.stepMs));
            }
            if (isStart) {
                if (lastStart) {
                    timing.intervals.values.push_back((t - *lastStart) / nominal.floorMs);
                }
                lastStart = t;
            }
        }
    }
    return timings;
}

bool IsFirstUnitsStateRequest(const QByteArray& bytes) {
    return std::uint8_t(bytes[1]) == 0;
}

bool IsFirstBlockRequest(const QByteArray& bytes) {
    return std::uint8_t(bytes[2]) == 0;
}

// Prints the line's figures and the worst line's mean interval against the aim; returns
// that mean.
double PrintTimings(const char* what, const QMap<QString, Timing>& timings,
                    const Nominal& nominal) {
    double worst = 0;
    double worstMedian = 0;
    double worstSingle = 0;
    for (auto it = timings.begin(); it != timings.end(); ++it) {
        const Timing& timing = it.value();
        std::printf(
            "  %-13s %s: %3zu intervals, mean %.4f, median %.4f, max %.4f of %.0f ms; beyond "
            "the nominal %.0f ms step %+.2f ms, %.0f ms gap %+.2f ms (means)\n",
            what, qPrintable(it.key()), timing.intervals.values.size(), timing.intervals.Mean(),
            timing.intervals.Median(), timing.intervals.Max(), nominal.floorMs, nominal.stepMs,
            timing.extraInsideMs.Mean(), nominal.gapMs, timing.extraBetweenMs.Mean());
        worst = std::max(worst, timing.intervals.Mean());
        worstMedian = std::max(worstMedian, timing.intervals.Median());
        worstSingle = std::max(worstSingle, timing.intervals.Max());
    }
    std::printf(
        "  %-13s worst line's mean: %.4f of the floor (aim 1.002), median %.4f; worst single "
        "interval %.4f\n",
        what, worst, worstMedian, worstSingle);
    return worst;
}

// A bystander thread of the bench's own that sleeps to absolute deadlines 10 ms apart while a
// command runs, and notes how late it wakes: stalls of the machine itself (a virtual CPU held
// back by its host, say) show here too, and are then not the measured program's.
class WakeProbe {
public:
    WakeProbe() : m_thread([this] { Run(); }) {}
    ~WakeProbe() { Join(); }
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    // The lateness of each wake-up due from fromMs (the first request: the login's Argon2id
    // before it keeps both cores busy on purpose), in ascending order.
    Ratios Stop(double fromMs) {
        Join();
        Ratios late;
        for (const auto& [deadlineMs, lateMs] : m_wakeUps) {
            if (deadlineMs >= fromMs) {
                late.values.push_back(lateMs);
            }
        }
        std::sort(late.values.begin(), late.values.end());
        return late;
    }

private:
    void Join() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Sleeps as the poll threads do, so it wakes under the same conditions.
    void Run() {
        using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the frame log's clock
        Clock::time_point deadline = Clock::now();
        while (!m_stop) {
            deadline += std::chrono::milliseconds(10);
            platform::SleepUntil(deadline);
            const std::chrono::duration<double, std::milli> late = Clock::now() - deadline;
            m_wakeUps.emplace_back(
                std::chrono::duration<double, std::milli>(deadline.time_since_epoch()).count(),
                late.count());
        }
    }

    std::atomic<bool> m_stop{false};
    std::vector<std::pair<double, double>> m_wakeUps;
    std::thread m_thread;
};

void PrintWakeLateness(const Ratios& sorted) {
    if (sorted.values.empty()) {
        return;
    }
    const auto at = [&](double share) {
        return sorted.values[std::min(sorted.values.size() - 1,
                                      size_t(share * double(sorted.values.size())))];
    };
    std::printf(
        "  the bench's bystander thread meanwhile woke late by %.2f ms (median), %.2f ms "
        "(99.9 %%), %.2f ms at worst: the machine's own stalls\n",
        at(0.5), at(0.999), sorted.values.back());
}

double FirstRequestMs(const QList<Request>& requests) {
    return requests.isEmpty() ? 0 : requests.first().t;
}

struct Settings {
    QString cli;
    QString sim;
    int cycles = 12;
    int recorderUnits = 16;
    bool keep = false;
    bool trace = false;
    // Every unit standing in alarm: polling must keep its cycle while the tones play.
    bool alarmFlood = false;
};

// Lays out a station of `lines` lines in dir (its scenario, objects and account) and starts
// the simulator on it with the 9600-baud wire time, logging frames to log.
bool PrepareStation(const Settings& settings, int lines, bool alarmFlood, int pendingFlags,
                    const QString& dir, const QString& log, QProcess& sim) {
    QFile scenario(QDir(dir).filePath("scenario.json"));
    if (!scenario.open(QIODevice::WriteOnly) ||
        scenario.write(bench_station::Scenario(lines, alarmFlood, pendingFlags)) < 0 ||
        !bench_station::WriteObjects(dir, lines)) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(dir));
        return false;
    }
    scenario.close();
    const QByteArray password = QByteArray(kPassword) + '\n';
    if (Spawn(settings.cli, {"--dir", dir, "user", "add", kUser, "--group", "3"}, dir, password,
              "account")
            .exitCode != 0) {
        std::fprintf(stderr, "cannot create the account (see %s/account.err)\n", qPrintable(dir));
        return false;
    }
    return bench_station::StartSimulator(
        sim, settings.sim,
        {"--scenario", scenario.fileName(), "--workdir", dir, "--log", log, "--wire-time"});
}

// --first-poll-flood: every unit recorded a ring of events before polling starts, none of
// them journalled. The catch-up reads run one unit at a time between two cycles, so that no
// line's units go unpolled for long; this measures the longest gap between two state
// requests of a line and how long the catch-up takes.
bool RunFirstPollFlood(const Settings& settings, int lines) {
    QTemporaryDir temporary;
    temporary.setAutoRemove(!settings.keep);
    const QString dir = temporary.path();
    const QString log = QDir(dir).filePath("frames.jsonl");
    std::printf(
        "\nfirst-poll flood: %d line(s) x %d units, 63 events each unjournalled "
        "(working directory %s)\n",
        lines, kUnitsPerLine, qPrintable(dir));
    std::fflush(stdout);
    QProcess sim;
    if (!PrepareStation(settings, lines, false, 5, dir, log, sim)) {
        return false;
    }
    const QByteArray password = QByteArray(kPassword) + '\n';
    // Enough cycles for every unit's read, one between two cycles, and a few more.
    const int cycles = std::max(settings.cycles, kUnitsPerLine + 3);
    const ChildRun run = Spawn(
        settings.cli, {"--dir", dir, "--user", kUser, "poll", "--cycles", QString::number(cycles)},
        dir, password, "flood");
    sim.terminate();
    sim.waitForFinished(5000);
    const QList<Request> requests = RequestsBetween(log, run.startMs, run.endMs);
    QMap<QString, double> lastState;
    QMap<QString, double> longestGap;
    QMap<QString, double> lastRead;
    double firstRequest = 0;
    int reads = 0;
    for (const Request& request : requests) {
        if (request.bytes.isEmpty()) {
            continue;
        }
        firstRequest = firstRequest == 0 ? request.t : firstRequest;
        const quint8 command = quint8(request.bytes[0]);
        if (command == 0x66) {
            if (lastState.contains(request.line)) {
                longestGap[request.line] =
                    std::max(longestGap[request.line], request.t - lastState[request.line]);
            }
            lastState[request.line] = request.t;
        } else if (command == 0x64) {
            ++reads;
            lastRead[request.line] = request.t;
        }
    }
    double worstGap = 0;
    double catchUp = 0;
    for (auto it = longestGap.cbegin(); it != longestGap.cend(); ++it) {
        worstGap = std::max(worstGap, it.value());
    }
    for (auto it = lastRead.cbegin(); it != lastRead.cend(); ++it) {
        catchUp = std::max(catchUp, it.value() - firstRequest);
    }
    QList<ObservationObject> objects;
    int maxId = 0;
    objects_file::Load(QDir(dir).filePath(objects_file::kFileName), objects, maxId);
    int caughtUp = 0;
    for (const ObservationObject& object : objects) {
        caughtUp += object.wEventCount == 63;
    }
    std::printf(
        "  poll --cycles %d: exit %d; %d recorder blocks read; %d of %d units caught up "
        "in %.1f s; longest gap between two state requests of a line %.0f ms (aim under "
        "1500)\n",
        cycles, run.exitCode, reads, caughtUp, int(objects.size()), catchUp / 1000.0, worstGap);
    std::fflush(stdout);
    return run.exitCode == 0 && caughtUp == int(objects.size());
}

// The first n units of every line, as --objects takes them.
QString RecorderObjects(int lines, int n) {
    QStringList ids;
    for (int port = 1; port <= lines; ++port) {
        for (int address = 0; address < n; ++address) {
            ids.append(QString::number(port * 100 + address));
        }
    }
    return ids.join(u',');
}

bool RunConfiguration(const Settings& settings, int lines) {
    QTemporaryDir temporary;
    temporary.setAutoRemove(!settings.keep);
    const QString dir = temporary.path();
    const QString log = QDir(dir).filePath("frames.jsonl");
    std::printf("\n%d line(s) x %d units%s (working directory %s)\n", lines, kUnitsPerLine,
                settings.alarmFlood ? ", every unit in alarm" : "", qPrintable(dir));
    std::fflush(stdout);
    QProcess sim;
    if (!PrepareStation(settings, lines, settings.alarmFlood, 0, dir, log, sim)) {
        return false;
    }
    const QByteArray password = QByteArray(kPassword) + '\n';
    const QStringList login{"--dir", dir, "--user", kUser};
    bool ok = true;

    struct BenchCommand {
        const char* stem;
        QStringList arguments;
        const char* label;
        Nominal nominal;
    };
    std::vector<BenchCommand> commands = {
        {"poll",
         {"--json", "poll", "--cycles", QString::number(settings.cycles)},
         "poll cycle",
         {0x66, IsFirstUnitsStateRequest, kUnitsPerLine * kPollStepMs, kPollStepMs, kPollStepMs}},
        {"recorder",
         {"--objects", RecorderObjects(lines, settings.recorderUnits), "recorder"},
         "recorder view",
         {0x64, IsFirstBlockRequest, kRecorderViewFloorMs, 250 + 100, 250}},
        {"copy-journal",
         {"--objects", RecorderObjects(lines, settings.recorderUnits), "copy-journal"},
         "recorder copy",
         {0x64, IsFirstBlockRequest, kRecorderCopyFloorMs, 100 + 50, 100}},
    };
    if (settings.trace) {
        // The same poll with every frame traced into a file, to set beside the first.
        commands.insert(commands.begin() + 1,
                        {"poll-traced",
                         {"--json", "poll", "--cycles", QString::number(settings.cycles), "--trace",
                          QDir(dir).filePath(QStringLiteral("poll.trace"))},
                         "poll traced",
                         commands.front().nominal});
    }
    for (const auto& command : commands) {
        WakeProbe probe;
        const ChildRun run =
            Spawn(settings.cli, login + command.arguments, dir, password, command.stem);
        const QList<Request> requests = RequestsBetween(log, run.startMs, run.endMs);
        const Ratios wakeLateness = probe.Stop(FirstRequestMs(requests));
        const auto [cpuPerMinute, resident] = run.AfterLogin(FirstRequestMs(requests));
        std::printf(
            "  %s: exit %d, %.1f s; talking to units: CPU %.3f s a minute (%.2f %% of "
            "one core), resident %.1f MB; process peak %.1f MB (login included)\n",
            qPrintable(command.arguments.join(' ').replace(
                RecorderObjects(lines, settings.recorderUnits),
                QStringLiteral("<%1 units a line>").arg(settings.recorderUnits))),
            run.exitCode, (run.endMs - run.startMs) / 1000.0, cpuPerMinute,
            cpuPerMinute / 60.0 * 100.0, resident, run.peakMegabytes);
        if (run.exitCode != 0) {
            QFile err(QDir(dir).filePath(QString::fromLatin1(command.stem) + ".err"));
            if (err.open(QIODevice::ReadOnly)) {
                std::printf("  its standard error begins:\n%s\n", err.read(600).constData());
            }
        }
        const double worstMean =
            PrintTimings(command.label, Analyse(requests, command.nominal), command.nominal);
        PrintWakeLateness(wakeLateness);
        if (std::strcmp(command.stem, "poll") == 0) {
            // The two figures polling answers for, side by side: the CPU the tool takes and how
            // close its cycles keep to the protocol's waits.
            std::printf(
                "  polling %d units (%d line(s) x %d): CPU %.3f s a minute, %.2f %% of one core "
                "(aim below 1 %%); worst line's mean cycle %.4f of the floor (aim 1.002)\n",
                lines * kUnitsPerLine, lines, kUnitsPerLine, cpuPerMinute,
                cpuPerMinute / 60.0 * 100.0, worstMean);
        }
        ok = ok && run.exitCode == 0;
        std::fflush(stdout);
    }
    sim.terminate();
    sim.waitForFinished(5000);
    return ok;
}

// A loopback TCP port free at the moment.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The Modbus clients of the load: readers that read 125 input registers (the states of COM1
// to COM4) again as soon as each reply is in, one client that connects and never sends, and
// one that sends half a frame and, dropped for it, comes back with another half.
class ModbusLoad {
public:
    ModbusLoad(int port, int readers) {
        for (int i = 0; i < readers; ++i) {
            m_threads.emplace_back([this, port] { Read(port); });
        }
        m_threads.emplace_back([this, port] { Silent(port); });
        m_threads.emplace_back([this, port] { HalfFrames(port); });
    }
    ~ModbusLoad() {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    ModbusLoad(const ModbusLoad&) = delete;
    ModbusLoad& operator=(const ModbusLoad&) = delete;

    long long Reads() const { return m_reads.load(); }
    int Failures() const { return m_failures.load(); }

private:
    static constexpr std::uint8_t kRequest[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 125};
    static constexpr int kReplyLength = 9 + 2 * 125;

    void Read(int port) {
        const int fd = ConnectLoopback(port);
        std::uint8_t reply[kReplyLength];
        while (fd >= 0 && !m_stop) {
            if (::send(fd, kRequest, sizeof kRequest, MSG_NOSIGNAL) != sizeof kRequest) {
                break;
            }
            int got = 0;
            while (got < kReplyLength) {
                const ssize_t n = ::recv(fd, reply + got, size_t(kReplyLength - got), 0);
                if (n <= 0) {
                    break;
                }
                got += int(n);
            }
            if (got < kReplyLength || reply[7] != 4) {
                ++m_failures;
                break;
            }
            ++m_reads;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    void Silent(int port) {
        const int fd = ConnectLoopback(port);
        while (!m_stop) {
            platform::SleepMs(50);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    void HalfFrames(int port) {
        while (!m_stop) {
            const int fd = ConnectLoopback(port);
            if (fd < 0) {
                platform::SleepMs(50);
                continue;
            }
            ::send(fd, kRequest, 5, MSG_NOSIGNAL);
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte = 0;
            while (!m_stop && ::recv(fd, &byte, 1, 0) < 0) {
            }
            ::close(fd);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_reads{0};
    std::atomic<int> m_failures{0};
    std::vector<std::thread> m_threads;
};

// --modbus-load: polling in this process (the poll threads of the workstation) with its Modbus
// server on, in three equal stretches: quiet, under a hundred readers and the two idle
// clients, quiet again. The cycles come from the simulator's frame log of each stretch.
bool RunModbusLoad(const Settings& settings, int lines) {
    QTemporaryDir temporary;
    temporary.setAutoRemove(!settings.keep);
    const QString dir = temporary.path();
    const QString log = QDir(dir).filePath("frames.jsonl");
    constexpr int kReaders = 100;
    std::printf(
        "\n%d line(s) x %d units polled with the Modbus server on (working directory "
        "%s)\n",
        lines, kUnitsPerLine, qPrintable(dir));
    std::fflush(stdout);
    QFile scenario(QDir(dir).filePath("scenario.json"));
    QFile ini(QDir(dir).filePath(QString::fromLatin1(modbus::kConfigFileName)));
    const int port = FreeLoopbackPort();
    if (!scenario.open(QIODevice::WriteOnly) ||
        scenario.write(bench_station::Scenario(lines, false)) < 0 ||
        !bench_station::WriteObjects(dir, lines) || !ini.open(QIODevice::WriteOnly) ||
        ini.write(QStringLiteral("[modbus]\nport=%1\nmax_connections=%2\n")
                      .arg(port)
                      .arg(kReaders + 8)
                      .toLatin1()) < 0) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(dir));
        return false;
    }
    scenario.close();
    ini.close();
    QProcess sim;
    if (!bench_station::StartSimulator(
            sim, settings.sim,
            {"--scenario", scenario.fileName(), "--workdir", dir, "--log", log, "--wire-time"})) {
        return false;
    }
    platform::PortMap::SetFolder(dir);
    platform::PortMap::Reload();
    CMainApp app;
    app.SetDataDirectory(dir);
    if (!app.LoadObjects()) {
        return false;
    }
    for (int index = 0; index < app.Objects().size(); ++index) {
        app.SetObjectObserved(index, 1);
        app.EnsurePortChannel(app.Objects()[index].nPort);
        app.Channel(app.Objects()[index].nPort)->ChangeObservedCount(true);
    }
    modbus::CStationServing serving(app);
    if (!serving.Server()) {
        return false;
    }
    for (int line = 1; line <= lines; ++line) {
        StartPolling(app, line, nullptr);
    }
    const Nominal nominal{0x66, IsFirstUnitsStateRequest, kUnitsPerLine * kPollStepMs, kPollStepMs,
                          kPollStepMs};
    const auto stretch = [&](const char* label) {
        const double from = MonotonicMs();
        platform::SleepMs(int(settings.cycles * nominal.floorMs));
        return PrintTimings(label, Analyse(RequestsBetween(log, from, MonotonicMs()), nominal),
                            nominal);
    };
    // The first cycle opens the lines and copies the recorders: left out.
    platform::SleepMs(int(2 * nominal.floorMs));
    const double quiet = stretch("quiet");
    const modbus::ServerCounters before = serving.Server()->Counters();
    double loaded = 0;
    long long reads = 0;
    int failures = 0;
    {
        ModbusLoad load(port, kReaders);
        loaded = stretch("100 clients");
        reads = load.Reads();
        failures = load.Failures();
    }
    const modbus::ServerCounters after = serving.Server()->Counters();
    const double quietAgain = stretch("quiet again");
    for (int line = 1; line <= lines; ++line) {
        app.Channel(line)->StopPolling();
    }
    while (app.ActiveThreads() > 0) {
        platform::SleepMs(10);
    }
    sim.terminate();
    sim.waitForFinished(5000);
    const double stretchSeconds = settings.cycles * nominal.floorMs / 1000.0;
    const long long served = after.nReads - before.nReads;
    std::printf(
        "  Modbus: %d readers read %lld times (%.0f a second, %d failed), the server answered "
        "%lld reads and dropped %lld connections (half frames); its thread's CPU %.1f ms per "
        "1000 reads\n"
        "  worst line's mean cycle: quiet %.4f, under the clients %.4f (%+.3f %%), quiet again "
        "%.4f (%+.3f %%)\n",
        kReaders, reads, double(reads) / stretchSeconds, failures, served,
        after.nDropped - before.nDropped,
        served > 0 ? double(after.nCpuNs - before.nCpuNs) / 1e6 / (double(served) / 1000.0) : 0.0,
        quiet, loaded, (loaded / quiet - 1) * 100, quietAgain, (quietAgain / quiet - 1) * 100);
    std::fflush(stdout);
    return failures == 0 && served > 0;
}

double ResidentMegabytes() {
    const std::optional<Sample> sample = SampleOf(::getpid());
    return sample ? sample->residentMegabytes : 0;
}

// The journal file browser over a journal of the given number of lines (about 70 bytes each,
// as polling writes them): the time from construction to the first paint, the time to read
// the whole file behind it and the resident growth then, while a poll line appends to the same
// journal (its worst append, lock wait included); then the paint time of page steps through
// the list and of jumps across it.
bool RunJournalBrowser(int lineCount, bool keep) {
    QTemporaryDir temporary;
    temporary.setAutoRemove(!keep);
    constexpr int kId = 1;
    const QString path = QDir(temporary.path()).filePath(journal_file::JournalFileName(kId));
    {
        // Sixty lines make a period (the seconds); the file is that period written over and
        // over, a megabyte at a time.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
        std::vector<QByteArray> period;
        for (int i = 0; i < 60; ++i) {
            period.push_back(
                platform::EncodeCp1251Lossy(
                    JournalRow::Event(
                        kId, QStringLiteral("Ввод 1 секции"),
                        i % 2 ? QStringLiteral("Возврат") : QStringLiteral("Дуговое замыкание"),
                        i % 2 ? QStringLiteral("Норм") : QStringLiteral("Авария"),
                        QStringLiteral("14/03/24 10:22:%1").arg(i, 2, 10, QLatin1Char('0')))
                        .Format()) +
                "\r\n");
        }
        QByteArray block;
        int blockLines = 0;
        while (block.size() < (1 << 20)) {
            block += period[static_cast<size_t>(blockLines % 60)];
            ++blockLines;
        }
        blockLines -= blockLines % 60;
        block.clear();
        for (int i = 0; i < blockLines; ++i) {
            block += period[static_cast<size_t>(i % 60)];
        }
        int written = 0;
        for (; written + blockLines <= lineCount; written += blockLines) {
            file.write(block);
        }
        for (; written < lineCount; ++written) {
            file.write(period[static_cast<size_t>(written % 60)]);
        }
        std::printf("\njournal file browser: %d lines, %.1f MB (%s)\n", lineCount,
                    double(file.size()) / 1e6, qPrintable(path));
    }
    CMainApp app;
    app.SetDataDirectory(temporary.path());
    app.SetObjectId(kId, app.AddObject(1, 1, QStringLiteral("Ввод 1 секции")));
    {
        // The workstation's windows are up by the time a journal is opened: the fonts and the
        // style are loaded, so the figure leaves that one-time start-up out.
        app.SetObjectId(kId + 1, app.AddObject(1, 2, QStringLiteral("Прогрев")));
        CLogFileBrowseDialog warmUp(app, kId + 1, nullptr);
        warmUp.show();
        warmUp.repaint();
        QApplication::processEvents();
    }
    const double residentBefore = ResidentMegabytes();

    // A poll line appending to the same journal meanwhile, a line every 10 ms, as polling
    // does (an exclusive lock, the write, the close): each append's time, lock wait included.
    std::atomic<bool> stopAppending{false};
    Ratios appends;
    std::thread appender([&] {
        int k = 0;
        while (!stopAppending.load()) {
            QElapsedTimer append;
            append.start();
            journal_file::AppendLines(
                path,
                {QStringLiteral("1, Ввод 1 секции, Опрос %1, Норм, 14/03/24 10:23:00").arg(++k)});
            appends.values.push_back(double(append.nsecsElapsed()) / 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    QElapsedTimer timer;
    timer.start();
    auto browser = std::make_unique<CLogFileBrowseDialog>(app, kId, nullptr);
    const double constructedMs = double(timer.nsecsElapsed()) / 1e6;
    browser->show();
    browser->repaint();
    QApplication::processEvents();
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    const int firstRows = browser->m_pList->model()->rowCount();
    const QString firstLine =
        browser->m_pList->model()->data(browser->m_pList->model()->index(0, 0)).toString();
    // The longest the event loop stood still while the file was read behind.
    double worstEventGapMs = 0;
    QElapsedTimer gap;
    gap.start();
    while (browser->IsReading()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        worstEventGapMs = std::max(worstEventGapMs, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
        if (browser->IsReading()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gap.restart();
        }
    }
    const double readMs = double(timer.nsecsElapsed()) / 1e6;
    const double residentRead = ResidentMegabytes() - residentBefore;
    stopAppending = true;
    appender.join();
    // The pass that finds odd lines runs behind, in slices, keeping no list of lines.
    while (browser->IsSearching()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double searchedMs = double(timer.nsecsElapsed()) / 1e6;
    const double residentSearched = ResidentMegabytes() - residentBefore;
    const int rows = browser->m_pList->model()->rowCount();
    std::printf(
        "  open: %.0f ms to the first paint (the window made in %.0f ms) with the newest %d "
        "rows\n"
        "  read behind: all %d rows in %.0f ms, the event loop still at most %.0f ms; "
        "resident %+.1f MB; odd-line pass done at %.0f ms, resident %+.1f MB\n"
        "  poll line meanwhile: %zu appends to the journal, %.2f ms on average, the worst "
        "%.2f ms (a poll step is 150 ms)\n",
        openMs, constructedMs, firstRows, rows, readMs, worstEventGapMs, residentRead, searchedMs,
        residentSearched, appends.values.size(), appends.Mean(), appends.Max());

    QAbstractItemView* list = browser->m_pList;
    QScrollBar* bar = list->verticalScrollBar();
    const auto paintAfter = [&](const std::function<void()>& step) {
        QElapsedTimer paint;
        paint.start();
        step();
        list->viewport()->repaint();
        return double(paint.nsecsElapsed()) / 1e6;
    };
    Ratios pageSteps;
    for (int i = 0; i < 200; ++i) {
        pageSteps.values.push_back(
            paintAfter([&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }));
    }
    Ratios jumps;
    for (int i = 0; i <= 20; ++i) {
        jumps.values.push_back(paintAfter([&] { bar->setValue(bar->maximum() / 20 * i); }));
    }
    const QString newest =
        QStringLiteral("10:22:%1").arg((lineCount - 1) % 60, 2, 10, QLatin1Char('0'));
    const bool newestFirst =
        rows == lineCount && firstLine.endsWith(newest) &&
        list->model()->data(list->model()->index(0, 0)).toString().endsWith(newest);
    // Nothing to tell: no odd line, nothing left unread, the file not changed.
    const bool readable = browser->findChild<QWidget*>(QStringLiteral("oddLines"))->isHidden();
    std::printf(
        "  scroll: a page step paints in %.2f ms (max %.2f), a jump across the list "
        "in %.2f ms (max %.2f); frame 16 ms\n",
        pageSteps.Mean(), pageSteps.Max(), jumps.Mean(), jumps.Max());
    std::printf(
        "  aim: first paint under 1000 ms (%s), resident under 100 MB (%s), every step under "
        "16 ms; newest line first and every line read: %s\n",
        openMs < 1000 ? "yes" : "NO", residentSearched < 100 ? "yes" : "NO",
        newestFirst ? "yes" : "NO");
    std::fflush(stdout);
    return readable && newestFirst;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The browser figure paints offscreen unless a platform is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Polling and recorder transfer of tavolin-cli against tavolin-sim --wire-time, measured "
        "from the simulator's frame log.");
    parser.addHelpOption();
    const QCommandLineOption cli("cli", "tavolin-cli to measure", "path", TAVOLIN_CLI_EXECUTABLE);
    const QCommandLineOption sim("sim", "tavolin-sim to run", "path", TAVOLIN_SIM_EXECUTABLE);
    const QCommandLineOption cycles("cycles", "poll cycles per configuration (12)", "n", "12");
    const QCommandLineOption recorderUnits(
        "recorder-units", "units a line whose recorders are read and copied (16)", "n", "16");
    const QCommandLineOption lines("lines", "configurations: lines with 32 units each (1,4,9)",
                                   "list", "1,4,9");
    const QCommandLineOption keep("keep", "keep the working directories and frame logs");
    const QCommandLineOption journalLines(
        "journal-lines", "lines of the journal file the browser opens (10000000; 0: none)", "n",
        "10000000");
    const QCommandLineOption journalOnly("journal-only", "the journal file browser alone");
    const QCommandLineOption trace("trace", "also poll with the wire trace written to a file");
    const QCommandLineOption alarmFlood("alarm-flood",
                                        "every unit standing in alarm (the cycle under a flood)");
    const QCommandLineOption firstPollFlood(
        "first-poll-flood", "every unit with a ring of events unjournalled when polling starts");
    const QCommandLineOption modbusLoad(
        "modbus-load", "polling with the Modbus server on, quiet and under 100 clients, alone");
    parser.addOptions({cli, sim, cycles, recorderUnits, lines, keep, journalLines, journalOnly,
                       trace, alarmFlood, modbusLoad, firstPollFlood});
    parser.process(application);

    Settings settings;
    settings.cli = parser.value(cli);
    settings.sim = parser.value(sim);
    settings.cycles = std::max(2, parser.value(cycles).toInt());
    settings.recorderUnits = std::clamp(parser.value(recorderUnits).toInt(), 2, kUnitsPerLine);
    settings.keep = parser.isSet(keep);
    settings.trace = parser.isSet(trace);
    settings.alarmFlood = parser.isSet(alarmFlood);
    bool ok = true;
    if (parser.isSet(firstPollFlood)) {
        for (const QString& count : parser.value(lines).split(u',')) {
            ok = RunFirstPollFlood(settings, std::clamp(count.toInt(), 1, 9)) && ok;
        }
        return ok ? 0 : 1;
    }
    if (parser.isSet(modbusLoad)) {
        for (const QString& count : parser.value(lines).split(u',')) {
            ok = RunModbusLoad(settings, std::clamp(count.toInt(), 1, 9)) && ok;
        }
        return ok ? 0 : 1;
    }
    if (const int count = parser.value(journalLines).toInt(); count > 0) {
        ok = RunJournalBrowser(count, settings.keep);
    }
    if (parser.isSet(journalOnly)) {
        return ok ? 0 : 1;
    }
    for (const QString& count : parser.value(lines).split(u',')) {
        ok = RunConfiguration(settings, std::clamp(count.toInt(), 1, 9)) && ok;
    }
    return ok ? 0 : 1;
}
