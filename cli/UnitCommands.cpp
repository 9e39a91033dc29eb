// poll, read-clocks, set-clocks, sync-clock, reset, recorder, dump, copy-journal,
// clear-recorder, write-byte: the observation page's unit commands on the objects of the data
// directory, one worker per port at once, with the page's logs and time limits.
#include "app/CMainApp.h"
#include "app/CommandOutcome.h"
#include "app/CommandRun.h"
#include "app/ObservationMarks.h"
#include "app/PortWorkers.h"
#include "cli/CliCommon.h"
#include "comm/ClockSetting.h"
#include "comm/HexOperand.h"
#include "data/JournalFile.h"
#include "platform/JsonText.h"
#include "platform/OperatorMessages.h"
#include "platform/PortMap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTimer>
#include <memory>
#include <mutex>
#include <utility>

namespace cli {
namespace {

using Options = QMap<QString, QString>;
using namespace protocol;

const QString kObjectsOption = QStringLiteral("--objects");
const QString kCyclesOption = QStringLiteral("--cycles");
const QString kTraceOption = QStringLiteral("--trace");

// How long one unit keeps its port's worker busy, for the progress estimate.
constexpr int kClearUnitMs = kRecorderSize * kRecorderClearWritePauseMs;
constexpr int kRecorderViewUnitMs = 2700;
constexpr int kRecorderCopyUnitMs = 1150;
constexpr int kClockUnitMs = kClockReplyWaitMs + 100;
constexpr int kProgressEveryMs = 5000;

bool IsPort(int port) {
    return port >= CMainApp::kFirstPort && port <= CMainApp::kLastPort;
}

QString ObjectText(const ObservationObject& object) {
    return QStringLiteral("\"%1\" (порт %2, адрес %3)")
        .arg(object.Name(), QString::number(object.nPort), QString::number(object.nAddress));
}

// Counts the operator messages shown while it lives (the workers' included) and passes each
// on to the handler installed before. The count is shared with the handler, which a late
// recorder copy may still call after the command is over.
class MessageCounter {
public:
    MessageCounter() : m_count(std::make_shared<std::atomic<int>>(0)) {
        auto previous = std::make_shared<platform::MessageHandler>();
        *previous = platform::SetMessageHandler(
            [count = m_count, previous](const platform::OperatorMessage& message) {
                ++*count;
                if (*previous) {
                    (*previous)(message);
                }
            });
        m_previous = previous;
    }
    ~MessageCounter() { platform::SetMessageHandler(*m_previous); }
    MessageCounter(const MessageCounter&) = delete;
    MessageCounter& operator=(const MessageCounter&) = delete;

    int Count() const { return m_count->load(); }

private:
    std::shared_ptr<std::atomic<int>> m_count;
    std::shared_ptr<platform::MessageHandler> m_previous;
};

// Prints how long the workers have run against what their units should take, every few
// seconds, when the work is long enough to need it.
class Progress {
public:
    Progress(QTextStream& err, QString title, qint64 expectedMs)
        : m_err(err), m_title(std::move(title)), m_expectedMs(expectedMs) {
        m_timer.start();
    }
    void operator()() {
        if (m_expectedMs < kProgressEveryMs || m_timer.elapsed() < m_nextMs) {
            return;
        }
        m_err << QStringLiteral("%1: %2 с из примерно %3 с\n")
                     .arg(m_title)
                     .arg(m_timer.elapsed() / 1000)
                     .arg((m_expectedMs + 999) / 1000);
        m_err.flush();
        m_nextMs += kProgressEveryMs;
    }

private:
    QTextStream& m_err;
    QString m_title;
    qint64 m_expectedMs;
    qint64 m_nextMs = kProgressEveryMs;
    QElapsedTimer m_timer;
};

// One unit command from the marks to the exit code: marks the chosen objects as the
// observation page does, runs the operation on every port concerned, one worker per port,
// waits as the page waits, and keeps what failed on the way.
class UnitRun {
public:
    explicit UnitRun(Context& context) : m_context(context), m_app(context.app) {}

    // Loads the objects and marks those chosen (all, or --objects ID,...). False with the
    // exit code when there is nothing to run.
    bool MarkObjects(const Options& options, int& exitCode) {
        m_app.LoadObjects();
        QList<int> chosen;
        if (options.contains(kObjectsOption)) {
            for (const QString& text : options.value(kObjectsOption).split(u',')) {
                bool ok = false;
                const int id = text.trimmed().toInt(&ok);
                const int index = ok ? IndexOfId(id) : -1;
                if (index < 0) {
                    m_context.err << QStringLiteral("Нет объекта наблюдения с индексом %1\n")
                                         .arg(text.trimmed());
                    exitCode = kExitUsage;
                    return false;
                }
                chosen.append(index);
            }
        } else {
            for (int index = 0; index < m_app.Objects().size(); ++index) {
                chosen.append(index);
            }
        }
        for (int index = 0; index < m_app.Objects().size(); ++index) {
            if (chosen.contains(index)) {
                Mark(index);
            }
        }
        if (m_marked.isEmpty()) {
            m_context.err << command_texts::kNoObjectSelected << '\n';
            exitCode = kExitFailed;
            return false;
        }
        return true;
    }

    // From here on every operator message counts as a failure of the command.
    void CountMessages() {
        m_context.out.flush();
        m_context.err.flush();
        m_messages.emplace();
    }

    // Starts the command's run from the table; each worker notes whether its port opened
    // before it runs the command's operation.
    void Start(UnitCommand command, UnitCommandArguments arguments = {}) {
        CountMessages();
        m_run.emplace(m_app, command, std::move(arguments));
        m_run->Start();
        m_ports = m_run->Ports();
    }

    // Waits for every port as the page does, with its time limit when it has one. A command
    // that passes the limit is reported, but the tool still waits for its workers: leaving
    // would cut a unit's transfer in the middle. Then prints what the page would tell of the
    // units that were not done.
    void Wait(const QString& title, int unitMs) {
        int longest = 0;
        for (int port : m_ports) {
            longest = std::max(longest, m_app.Channel(port)->ObservedCount());
        }
        Progress progress(m_context.err, title, qint64(longest) * unitMs);
        const auto betweenWaits = [&] {
            progress();
            CheckInterrupt();
        };
        if (!WaitForPortsIdle(m_app, m_run->Rules().limitMinutes, betweenWaits)) {
            m_context.err << command_texts::kTimeLimitExceeded << '\n'
                          << QStringLiteral(
                                 "Команда продолжает выполняться, ожидание завершения\n");
            m_context.err.flush();
            WaitForPortsIdle(m_app, std::nullopt, betweenWaits);
        }
        const CommandVerdict& verdict = m_run->Verdict();
        for (const QString& action : verdict.actionLog) {
            m_app.LogUserAction(action);
        }
        for (const QString& line : verdict.untold) {
            m_context.err << line << '\n';
        }
        m_context.err.flush();
        if (!verdict.bAllDone) {
            m_failed = true;
        }
    }

    // On the first SIGINT or SIGTERM: the workers finish the unit in hand and leave the rest.
    // True once the command is stopping.
    bool CheckInterrupt() {
        if (!m_bStopping && InterruptCatcher::Interrupted()) {
            m_bStopping = true;
            m_context.err << QStringLiteral(
                "\nПрерывание: команда остановится, когда закончит работу с текущим блоком "
                "(сделанное будет сохранено). Повторное прерывание остановит ее немедленно.\n");
            m_context.err.flush();
            m_run->RequestStop();
        }
        return m_bStopping;
    }

    // One outcome per marked unit, in list order, once Wait has returned.
    const QList<UnitOutcome>& Outcomes() { return m_run->Outcomes(); }

    // Says the command's failure text, or its success text when every unit is done.
    void ReportOutcome() {
        const CommandVerdict& verdict = m_run->Verdict();
        if (Failed()) {
            m_context.err << verdict.strFailure << '\n';
        } else {
            m_context.out << verdict.strSuccess << '\n';
        }
    }

    void PortFailed(int port) {
        const CPortChannel* channel = m_app.Channel(port);
        m_context.err << (channel ? channel->OpenFailure()
                                  : QStringLiteral("Порт COM%1 не открыт").arg(port))
                      << '\n';
        m_failed = true;
    }

    bool Failed() const { return m_failed || (m_messages && m_messages->Count() > 0); }

    int ExitCode() {
        m_context.out.flush();
        m_context.err.flush();
        return Failed() ? kExitUnits : kExitOk;
    }

    // The event counts changed: saved as the workstation saves them when it ends.
    int SaveObjects() {
        if (!m_app.SaveObjects()) {
            m_context.out.flush();
            return kExitFailed;
        }
        return ExitCode();
    }

    const QList<int>& Marked() const { return m_marked; }
    const QList<int>& Ports() const { return m_ports; }
    Context& Ctx() { return m_context; }
    CMainApp& App() { return m_app; }
    void NoteFailure() { m_failed = true; }

private:
    int IndexOfId(int id) const {
        for (int index = 0; index < m_app.Objects().size(); ++index) {
            if (m_app.Objects()[index].nId == id) {
                return index;
            }
        }
        return -1;
    }

    // The page's mark: the flag, the number of marked objects and the port's observed count.
    void Mark(int index) {
        MarkObjectObserved(m_app, index);
        m_marked.append(index);
    }

    Context& m_context;
    CMainApp& m_app;
    QList<int> m_marked;
    QList<int> m_ports;
    std::optional<CommandRun> m_run;
    std::optional<MessageCounter> m_messages;
    bool m_failed = false;
    bool m_bStopping = false;
};

// --trace FILE: every frame the command sends and receives, a line each ("COM1" and the
// trace line), written as it happens by the thread that talks on the line; "-" is standard
// output.
class TraceFile {
public:
    TraceFile(Context& context, const QString& path) : m_context(context), m_path(path) {}
    ~TraceFile() { Detach(); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    bool Open() {
        m_file.setFileName(m_path);
        const bool opened = m_path == QLatin1String("-")
                                ? m_file.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)
                                : m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!opened) {
            m_context.err << QStringLiteral("Файл трассы %1 не открыт: %2\n")
                                 .arg(m_path, m_file.errorString());
        }
        return opened;
    }

    void Attach(CPortChannel& channel) {
        const QByteArray prefix = "COM" + QByteArray::number(channel.Port()) + ' ';
        channel.Trace().SetListener([this, prefix](const TraceFrame& frame) {
            Write(prefix + FormatTraceLine(frame).toUtf8() + '\n');
        });
        channel.Trace().Want(true);
        m_channels.append(&channel);
    }

    // Stops tracing; false (and said) when some line could not be written.
    bool Detach() {
        for (CPortChannel* channel : std::exchange(m_channels, {})) {
            channel->Trace().Want(false);
            channel->Trace().SetListener({});
        }
        std::lock_guard lock(m_mutex);
        if (m_file.isOpen()) {
            m_failed = !m_file.flush() || m_failed;
            m_file.close();
            if (m_failed) {
                m_context.err << QStringLiteral("Ошибка записи файла трассы %1\n").arg(m_path);
            }
        }
        return !m_failed;
    }

private:
    void Write(const QByteArray& line) {
        std::lock_guard lock(m_mutex);
        if (m_file.write(line) != line.size()) {
            m_failed = true;
        }
    }

    Context& m_context;
    QString m_path;
    std::mutex m_mutex;
    QFile m_file;
    bool m_failed = false;
    QList<CPortChannel*> m_channels;
};

// Runs the command body with the objects marked; usage and selection errors end it first.
template <typename Body>
int WithMarkedObjects(Context& context, const Options& options, Body body) {
    // Caught for the whole command, so that no signal cuts a unit short unasked.
    InterruptCatcher interrupts;
    // The frames of a line are for administrators only, as in the trace window.
    if (options.contains(kTraceOption) && !WireTraceAllowed(context.app.UserGroup())) {
        context.err << QStringLiteral(
                           "Пользователь %1 (группа %2): трасса линий доступна только группам 1 "
                           "и 3\n")
                           .arg(context.app.UserName(), QString::number(context.app.UserGroup()));
        return kExitDenied;
    }
    UnitRun run(context);
    int exitCode = kExitOk;
    if (!run.MarkObjects(options, exitCode)) {
        return exitCode;
    }
    if (!options.contains(kTraceOption)) {
        return body(run);
    }
    TraceFile trace(context, options.value(kTraceOption));
    if (!trace.Open()) {
        return kExitFailed;
    }
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        if (CPortChannel* channel = run.App().Channel(port)) {
            trace.Attach(*channel);
        }
    }
    exitCode = body(run);
    return trace.Detach() ? exitCode : std::max(exitCode, int(kExitFailed));
}

// --- clocks ---------------------------------------------------------------------------------

// The clock readings of the units that are done, in port order as the page shows them.
int PrintClockResults(UnitRun& run) {
    QList<QStringList> rows;
    QJsonArray items;
    for (const ClockResult& result : ClockReadingsInPortOrder(run.Outcomes())) {
        rows.append({QString::number(result.nId), result.strName, result.strDateTime});
        items.append(QJsonObject{{QStringLiteral("id"), result.nId},
                                 {QStringLiteral("name"), result.strName},
                                 {QStringLiteral("dateTime"), result.strDateTime}});
    }
    PrintList(run.Ctx(),
              {QStringLiteral("Индекс"), QStringLiteral("Название"), QStringLiteral("Дата/Время")},
              rows, items);
    return run.ExitCode();
}

int ReadClocks(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start(UnitCommand::RequestDate);
        run.Wait(QStringLiteral("Чтение даты/времени"), kClockUnitMs);
        return PrintClockResults(run);
    });
}

// "now", nothing, or a local date and time as one or two words.
std::optional<QDateTime> ClockArgument(const QStringList& arguments) {
    const QString text = arguments.join(u' ').trimmed();
    if (text.isEmpty() || text == QLatin1String("now")) {
        return QDateTime::currentDateTime();
    }
    const QDateTime value = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return value.isValid() ? std::optional<QDateTime>(value) : std::nullopt;
}

int SetClocks(Context& context, const QStringList& arguments, const Options& options) {
    const std::optional<QDateTime> value = ClockArgument(arguments);
    if (!value) {
        context.err << QStringLiteral(
                           "Неверные дата и время \"%1\": ожидается ГГГГ-ММ-ДД ЧЧ:ММ:СС или now\n")
                           .arg(arguments.join(u' '));
        return kExitUsage;
    }
    return WithMarkedObjects(context, options, [&](UnitRun& run) {
        // The dialog's pickers, read once before any worker starts; the workers only read it.
        const QDateTime chosen = *value;
        auto setting = std::make_shared<ClockSetting>([chosen] { return chosen; },
                                                      [chosen] { return chosen; });
        setting->Capture();
        UnitCommandArguments arguments;
        arguments.clock = setting;
        run.Start(UnitCommand::SetDate, arguments);
        run.App().LogUserAction(actions::kSetClocks);
        run.Wait(QStringLiteral("Установка даты/времени"), kSetClockPauseMs + kClockUnitMs);
        return PrintClockResults(run);
    });
}

int SyncClock(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        // One setting per port: the broadcast sets it to the moment it goes out.
        UnitCommandArguments arguments;
        arguments.broadcast = std::make_shared<std::array<ClockSetting, CMainApp::kPortSlots>>();
        const auto settings = arguments.broadcast;
        run.Start(UnitCommand::SyncClock, arguments);
        run.Wait(QStringLiteral("Передача времени"), kSetClockPauseMs);
        QList<QStringList> rows;
        QJsonArray items;
        for (int port : run.Ports()) {
            const ClockSetting& sent = (*settings)[size_t(port)];
            if (!sent.bValid) {
                continue;
            }
            const QString time =
                journal_file::FormatLocalTime(QDateTime::fromSecsSinceEpoch(sent.tDate));
            rows.append({QString::number(port), time});
            items.append(
                QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("dateTime"), time}});
        }
        PrintList(run.Ctx(), {QStringLiteral("Порт"), QStringLiteral("Время")}, rows, items);
        return run.ExitCode();
    });
}

// --- reset, clear, write byte ---------------------------------------------------------------

int Reset(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start(UnitCommand::ResetUnits);
        run.Wait(QStringLiteral("Сброс"), kResetPauseMs);
        run.ReportOutcome();
        return run.SaveObjects();
    });
}

int ClearRecorder(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start(UnitCommand::ClearRecorder);
        run.Wait(QStringLiteral("Очистка памяти регистратора"), kClearUnitMs);
        run.ReportOutcome();
        return run.SaveObjects();
    });
}

int WriteByte(Context& context, const QStringList& arguments, const Options& options) {
    const std::optional<std::uint8_t> address = ParseHexByte(arguments[0]);
    if (!address) {
        context.err << QStringLiteral(
            "Ошибка ввода данных ! Значение адреса должно быть в диапазоне 0 - FF\n");
        return kExitUsage;
    }
    const std::optional<std::uint8_t> value = ParseHexByte(arguments[1]);
    if (!value) {
        context.err << QStringLiteral(
            "Ошибка ввода данных ! Введите значение в диапазоне 0 - FF\n");
        return kExitUsage;
    }
    return WithMarkedObjects(context, options, [&](UnitRun& run) {
        UnitCommandArguments arguments;
        arguments.memoryAddress = *address;
        arguments.value = *value;
        run.Start(UnitCommand::WriteByte, arguments);
        run.Wait(QStringLiteral("Запись байта"), kWriteMemoryBytePauseMs);
        run.ReportOutcome();
        return run.ExitCode();
    });
}

// --- recorders ------------------------------------------------------------------------------

int Recorder(Context& context, const QStringList&, const Options& options) {
    context.app.LoadRules();
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start(UnitCommand::Recorder);
        run.Wait(QStringLiteral("Чтение регистраторов"), kRecorderViewUnitMs);
        QList<QStringList> rows;
        QJsonArray items;
        for (const UnitOutcome& object : run.Outcomes()) {
            if (!object.Done()) {
                continue;
            }
            QJsonArray entries;
            for (const RecorderEntry& entry : object.entries) {
                rows.append({QString::number(entry.nId), entry.strName, entry.strMessage,
                             entry.strState, entry.strTime});
                entries.append(QJsonObject{{QStringLiteral("message"), entry.strMessage},
                                           {QStringLiteral("state"), entry.strState},
                                           {QStringLiteral("time"), entry.strTime}});
            }
            items.append(QJsonObject{{QStringLiteral("id"), object.nId},
                                     {QStringLiteral("name"), object.strName},
                                     {QStringLiteral("entries"), entries}});
        }
        PrintList(run.Ctx(),
                  {QStringLiteral("Индекс"), QStringLiteral("Название"), QStringLiteral("Событие"),
                   QStringLiteral("Сост-е"), QStringLiteral("Дата/Время")},
                  rows, items);
        return run.ExitCode();
    });
}

int Dump(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start(UnitCommand::Dump);
        run.Wait(QStringLiteral("Чтение дампа"), kRecorderViewUnitMs);
        QList<QStringList> rows;
        QJsonArray items;
        for (const UnitOutcome& object : run.Outcomes()) {
            if (!object.Done()) {
                continue;
            }
            const QList<DumpRow>& dump = object.dump;
            QJsonArray dumpItems;
            for (const DumpRow& row : dump) {
                rows.append({QString::number(row.nId), row.strOffset, row.strByte0, row.strByte1,
                             row.strByte2, row.strByte3});
                dumpItems.append(QJsonObject{
                    {QStringLiteral("offset"), row.strOffset},
                    {QStringLiteral("bytes"),
                     QJsonArray{row.strByte0, row.strByte1, row.strByte2, row.strByte3}}});
            }
            items.append(QJsonObject{{QStringLiteral("id"), object.nId},
                                     {QStringLiteral("name"), object.strName},
                                     {QStringLiteral("rows"), dumpItems}});
        }
        PrintList(
            run.Ctx(),
            {QStringLiteral("Индекс"), QStringLiteral("Адрес записи"), QStringLiteral("Байт 0"),
             QStringLiteral("Байт 1"), QStringLiteral("Байт 2"), QStringLiteral("Байт 3")},
            rows, items);
        return run.ExitCode();
    });
}

int CopyJournal(Context& context, const QStringList&, const Options& options) {
    context.app.LoadRules();
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start(UnitCommand::Journal);
        run.Wait(QStringLiteral("Копирование регистраторов"), kRecorderCopyUnitMs);
        QList<QStringList> rows;
        QJsonArray items;
        // Only the units whose entries and count were both stored are listed.
        for (const UnitOutcome& object : run.Outcomes()) {
            if (!object.Done()) {
                continue;
            }
            rows.append({QString::number(object.nId), object.strName,
                         QString::number(object.wEventCountBefore),
                         QString::number(object.wEventCountAfter)});
            items.append(QJsonObject{{QStringLiteral("id"), object.nId},
                                     {QStringLiteral("name"), object.strName},
                                     {QStringLiteral("eventCountBefore"), object.wEventCountBefore},
                                     {QStringLiteral("eventCount"), object.wEventCountAfter}});
        }
        PrintList(run.Ctx(),
                  {QStringLiteral("Индекс"), QStringLiteral("Название"),
                   QStringLiteral("Событий было"), QStringLiteral("Событий стало")},
                  rows, items);
        return run.ExitCode();
    });
}

// --- polling --------------------------------------------------------------------------------

// {"cycle", "port", "rows": [{"eventCode", "id", "link", "message", "name", "state", "time"}]}
// as QJsonDocument's compact form writes it (keys sorted), written as text: building the
// objects of every unit of every line's cycle cost more than the polling itself.
QByteArray CycleJsonLine(int port, int cycle, const QList<StateRow>& rows) {
    using namespace platform::json_text;
    QByteArray line;
    line.reserve(64 + rows.size() * 400);
    line.append('{');
    AppendKey(line, "cycle");
    AppendInteger(line, cycle);
    line.append(',');
    AppendKey(line, "port");
    AppendInteger(line, port);
    line.append(',');
    AppendKey(line, "rows");
    line.append('[');
    bool first = true;
    for (const StateRow& row : rows) {
        if (!first) {
            line.append(',');
        }
        first = false;
        line.append('{');
        AppendKey(line, "eventCode");
        AppendInteger(line, row.nEventCode);
        line.append(',');
        AppendKey(line, "id");
        AppendInteger(line, row.nId);
        line.append(',');
        AppendKey(line, "link");
        AppendLinkStatsJson(line, row.link);
        line.append(',');
        AppendKey(line, "message");
        AppendString(line, row.strMessage);
        line.append(',');
        AppendKey(line, "name");
        AppendString(line, row.strName);
        line.append(',');
        AppendKey(line, "state");
        AppendString(line, row.strState);
        line.append(',');
        AppendKey(line, "time");
        AppendString(line, row.strTime);
        line.append('}');
    }
    line.append("]}", 2);
    return line;
}

void PrintCycle(Context& context, int port, int cycle, const QList<StateRow>& rows) {
    if (context.json) {
        context.out << QString::fromUtf8(CycleJsonLine(port, cycle, rows)) << '\n';
        context.out.flush();
        return;
    }
    QList<QStringList> table;
    for (const StateRow& row : rows) {
        table.append(
            {QString::number(row.nId), row.strName, row.strMessage, row.strState, row.strTime});
    }
    context.out << QStringLiteral("Порт : %1, цикл %2\n").arg(port).arg(cycle);
    PrintTable(context.out,
               {QStringLiteral("Индекс"), QStringLiteral("Название"), QStringLiteral("Сообщение"),
                QStringLiteral("Состояние"), QStringLiteral("Время")},
               table);
    context.out << '\n';
    context.out.flush();
}

int PollWith(Context& context, const Options& options, bool printRows);

int Poll(Context& context, const QStringList&, const Options& options) {
    return PollWith(context, options, true);
}

// Polling whose output is the trace of the lines rather than the rows.
int Trace(Context& context, const QStringList&, const Options& options) {
    Options traced = options;
    if (!traced.contains(kTraceOption)) {
        traced.insert(kTraceOption, QStringLiteral("-"));
    }
    return PollWith(context, traced, false);
}

int PollWith(Context& context, const Options& options, bool printRows) {
    std::optional<int> cycles;
    if (options.contains(kCyclesOption)) {
        bool ok = false;
        cycles = options.value(kCyclesOption).toInt(&ok);
        if (!ok || *cycles < 1) {
            context.err << QStringLiteral("Число циклов должно быть целым больше 0\n");
            return kExitUsage;
        }
    }
    context.app.LoadRules();
    return WithMarkedObjects(context, options, [&](UnitRun& run) {
        CMainApp& app = run.App();
        CPollRowsPublisher publisher;
        // Counted on the poll thread itself, so that the run flag is clear before the thread
        // looks at it after the last cycle asked for.
        std::array<std::atomic<int>, CMainApp::kPortSlots> published{};
        QObject::connect(
            &publisher, &CPollRowsPublisher::RowsReady, &publisher,
            [&](int port, const QList<StateRow>&) {
                if (++published[size_t(port)] == cycles.value_or(0)) {
                    app.Channel(port)->StopPolling();
                }
            },
            Qt::DirectConnection);
        QObject printer;
        std::array<int, CMainApp::kPortSlots> printed{};
        std::array<QList<StateRow>, CMainApp::kPortSlots> lastRows;
        QObject::connect(
            &publisher, &CPollRowsPublisher::RowsReady, &printer,
            [&](int port, const QList<StateRow>& rows) {
                ++printed[size_t(port)];
                if (printRows) {
                    PrintCycle(run.Ctx(), port, printed[size_t(port)], rows);
                }
                lastRows[size_t(port)] = rows;
            },
            Qt::QueuedConnection);

        // Every connection to the publisher is made before a poll thread emits through it:
        // Qt lets a connection be added while another thread emits, but only through its own
        // bookkeeping, which the thread sanitizer cannot follow.
        QTimer check;
        constexpr int kStoppingCheckMs = 10;
        QObject::connect(&publisher, &CPollRowsPublisher::PollingStopped, &printer,
                         [&](int) { check.start(kStoppingCheckMs); });

        run.CountMessages();
        for (int index : run.Marked()) {
            const ObservationObject& object = app.Objects()[index];
            if (!IsPort(object.nPort)) {
                run.Ctx().err
                    << QStringLiteral("Объект %1: порт вне 1..9\n").arg(ObjectText(object));
                run.NoteFailure();
            }
        }
        QList<int> polled;
        for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
            CPortChannel* channel = app.Channel(port);
            if (!channel || channel->ObservedCount() < 1) {
                continue;
            }
            // Opened here rather than by the poll thread, so that a port that cannot be
            // opened is reported instead of running empty cycles for ever.
            if (!channel->Open() || !channel->Configure()) {
                channel->Close();
                run.PortFailed(port);
                continue;
            }
            if (StartPolling(app, port, &publisher)) {
                polled.append(port);
            } else {
                channel->Close();
                run.NoteFailure();
            }
        }
        // Logged as the page logs it, and always closed by its stop line.
        app.LogUserAction(actions::kStartPolling);

        QEventLoop loop;
        bool stopping = false;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!stopping && InterruptCatcher::Interrupted()) {
                stopping = true;
                for (int port : polled) {
                    app.Channel(port)->StopPolling();
                }
            }
            if (app.ActiveThreads() == 0) {
                loop.quit();
            }
        });
        // While the lines are polled the check only looks for an interrupt, which stops polling
        // after the cycle in hand anyway (4.8 s for 32 units): a slow tick costs nothing there
        // and keeps this thread asleep. Once a poll thread says it stopped, the quick tick ends
        // the loop as soon as the last one is gone.
        constexpr int kPollingCheckMs = 500;
        check.start(polled.isEmpty() ? kStoppingCheckMs : kPollingCheckMs);
        loop.exec();
        QCoreApplication::sendPostedEvents(&printer);
        app.LogUserAction(actions::kStopPolling);

        for (int port : polled) {
            for (const StateRow& row : lastRows[size_t(port)]) {
                if (row.bLinkFault) {
                    run.NoteFailure();
                }
            }
        }
        return run.SaveObjects();
    });
}

}  // namespace

void AddUnitCommands(Dispatcher& dispatcher) {
    const QString objects = QStringLiteral("[--objects ИД,...] [--json]");
    const QString objectsOnly = QStringLiteral("[--objects ИД,...]");
    const auto add = [&](QStringList words, QString arguments, QString summary, Access access,
                         QStringList valueOptions, int minArguments, int maxArguments, auto run) {
        valueOptions.append(kTraceOption);
        dispatcher.Add({std::move(words), std::move(arguments), std::move(summary), access,
                        std::move(valueOptions), minArguments, maxArguments, run});
    };
    add({"poll"}, QStringLiteral("[--cycles N] ") + objects,
        QStringLiteral("опрос блоков: N циклов или до Ctrl-C; строки каждого цикла таблицей "
                       "или строками JSON; в журнал действий \"Старт опроса\", \"Останов опроса\""),
        Access::AnyUser, {kObjectsOption, kCyclesOption}, 0, 0, Poll);
    add({"trace"}, QStringLiteral("[--cycles N] ") + objectsOnly,
        QStringLiteral("опрос блоков с трассой линии: каждый кадр строкой (время в мс, "
                       "направление, адрес, байты, смысл, КС) на стандартный вывод или в "
                       "файл --trace; группы 1 и 3"),
        Access::AnyUser, {kObjectsOption, kCyclesOption}, 0, 0, Trace);
    add({"read-clocks"}, objects, QStringLiteral("запросить дату/время блоков"), Access::AnyUser,
        {kObjectsOption}, 0, 0, ReadClocks);
    add({"set-clocks"}, QStringLiteral("[ГГГГ-ММ-ДД ЧЧ:ММ:СС | now] ") + objects,
        QStringLiteral("установить дату/время блоков (по умолчанию текущее) и прочитать их; "
                       "в журнал действий \"Установка даты\""),
        Access::AnyUser, {kObjectsOption}, 0, 2, SetClocks);
    add({"sync-clock"}, objects,
        QStringLiteral("передать текущее время всем блокам линии (адрес 0), один кадр на порт"),
        Access::AnyUser, {kObjectsOption}, 0, 0, SyncClock);
    add({"reset"}, objectsOnly,
        QStringLiteral(
            "сброс блоков; строки \"Сброс\" в журналы объектов, в журнал действий \"Сброс ЦБ\""),
        Access::AnyUser, {kObjectsOption}, 0, 0, Reset);
    add({"recorder"}, objects, QStringLiteral("прочитать и расшифровать регистраторы блоков"),
        Access::AnyUser, {kObjectsOption}, 0, 0, Recorder);
    add({"copy-journal"}, objects,
        QStringLiteral("дописать новые записи регистраторов в журналы Journal_<ид>.txt"),
        Access::AnyUser, {kObjectsOption}, 0, 0, CopyJournal);
    add({"dump"}, objects, QStringLiteral("дамп памяти регистраторов (только группа 3)"),
        Access::Group3, {kObjectsOption}, 0, 0, Dump);
    add({"clear-recorder"}, objectsOnly,
        QStringLiteral("очистить память регистраторов, около 13 с на блок (только группа 3)"),
        Access::Group3, {kObjectsOption}, 0, 0, ClearRecorder);
    add({"write-byte"}, QStringLiteral("АДРЕС ЗНАЧЕНИЕ ") + objectsOnly,
        QStringLiteral("записать байт (шестнадцатеричные 0 - FF) в память регистраторов "
                       "(только группа 3)"),
        Access::Group3, {kObjectsOption}, 2, 2, WriteByte);
}

}  // namespace cli
