// poll, read-clocks, set-clocks, sync-clock, reset, recorder, dump, copy-journal,
// clear-recorder, write-byte: the observation page's unit commands on the objects of the data
// directory, one worker per port at once, with the page's logs and time limits.
#include "app/CMainApp.h"
#include "app/CommandRun.h"
#include "app/ObservationMarks.h"
#include "app/PortWorkers.h"
#include "cli/CliCommon.h"
#include "comm/ClockSetting.h"
#include "comm/HexOperand.h"
#include "data/JournalFile.h"
#include "platform/OperatorMessages.h"
#include "platform/PortMap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTimer>
#include <memory>

namespace cli {
namespace {

using Options = QMap<QString, QString>;
using namespace protocol;

const QString kObjectsOption = QStringLiteral("--objects");
const QString kCyclesOption = QStringLiteral("--cycles");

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
            for (int index = 0; index < m_app.m_arrObjects.size(); ++index) {
                chosen.append(index);
            }
        }
        for (int index = 0; index < m_app.m_arrObjects.size(); ++index) {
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

    // Starts the workers; each notes whether its port opened before it runs the operation.
    void Start(const std::function<void(CPortChannel&)>& operation) {
        CountMessages();
        m_run.Start(operation);
        m_ports = m_run.Ports();
    }

    // Waits for every port as the page does, with its time limit when it has one. A command
    // that passes the limit is reported, but the tool still waits for its workers: leaving
    // would cut a unit's transfer in the middle.
    void Wait(std::optional<int> limitMinutes, const QString& title, int unitMs) {
        int longest = 0;
        for (int port : m_ports) {
            longest =
                std::max(longest, m_app.m_pPortChannels[size_t(port)]->m_nObservedCount.load());
        }
        Progress progress(m_context.err, title, qint64(longest) * unitMs);
        const auto betweenWaits = [&] {
            progress();
            CheckInterrupt();
        };
        if (!WaitForPortsIdle(m_app, limitMinutes, betweenWaits)) {
            m_context.err << command_texts::kTimeLimitExceeded << '\n'
                          << QStringLiteral(
                                 "Команда продолжает выполняться, ожидание завершения\n");
            m_context.err.flush();
            WaitForPortsIdle(m_app, std::nullopt, betweenWaits);
        }
        for (int port : m_ports) {
            if (!m_run.PortOpened(port)) {
                PortFailed(port);
            }
        }
        ReportSkipped();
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
            for (int port : m_ports) {
                m_app.m_pPortChannels[size_t(port)]->m_bStopRequested = true;
            }
        }
        return m_bStopping;
    }

    // The units a stop left out are failures of the command: named, not silently dropped.
    void ReportSkipped() {
        for (int index : m_marked) {
            const ObservationObject& object = m_app.m_arrObjects[index];
            const CPortChannel* channel = ChannelOf(object);
            if (channel && channel->m_arrSkippedIds.contains(object.nId)) {
                m_context.err << QStringLiteral("Объект %1: не выполнено, команда прервана\n")
                                     .arg(ObjectText(object));
                m_skipped.append(object.nId);
                m_failed = true;
            }
        }
        m_context.err.flush();
    }

    // The channel of an object whose port took part and opened, or null.
    CPortChannel* ChannelOf(const ObservationObject& object) const {
        return m_run.ChannelOf(object);
    }

    // True when the object's unit failed: its port did not open, or the operation stored a
    // notice for it (released here, as the page releases it), or it gave no result.
    bool UnitFailed(const ObservationObject& object, bool hasResult) {
        CPortChannel* channel = ChannelOf(object);
        if (!channel || m_skipped.contains(object.nId)) {
            m_failed = true;
            return true;
        }
        if (m_run.TakeNotice(object)) {
            m_failed = true;
            return true;
        }
        if (!hasResult) {
            m_context.err << QStringLiteral("Объект %1: нет результата\n").arg(ObjectText(object));
            m_failed = true;
            return true;
        }
        return false;
    }

    void PortFailed(int port) {
        const CPortChannel* channel = m_app.m_pPortChannels[size_t(port)].get();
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

    // Calls body for every marked object, in list order, whose unit did not fail.
    template <typename Body>
    void ForEachAnswered(Body body) {
        for (int index : m_marked) {
            if (!UnitFailed(m_app.m_arrObjects[index], true)) {
                body(index, m_app.m_arrObjects[index]);
            }
        }
    }

    const QList<int>& Marked() const { return m_marked; }
    const QList<int>& Ports() const { return m_ports; }
    const ObservationObject& Object(int index) const { return m_app.m_arrObjects[index]; }
    Context& Ctx() { return m_context; }
    CMainApp& App() { return m_app; }
    void NoteFailure() { m_failed = true; }

private:
    int IndexOfId(int id) const {
        for (int index = 0; index < m_app.m_arrObjects.size(); ++index) {
            if (m_app.m_arrObjects[index].nId == id) {
                return index;
            }
        }
        return -1;
    }

    // The page's mark: the flag, the number of marked objects and the port's observed count.
    void Mark(int index) {
        MarkObjectObserved(m_app, index);
        m_marked.append(index);
        if (!IsPort(m_app.m_arrObjects[index].nPort)) {
            m_context.err << QStringLiteral("Объект %1: порт вне 1..9\n")
                                 .arg(ObjectText(m_app.m_arrObjects[index]));
            m_failed = true;
        }
    }

    Context& m_context;
    CMainApp& m_app;
    QList<int> m_marked;
    QList<int> m_ports;
    CommandRun m_run{m_app};
    std::optional<MessageCounter> m_messages;
    QList<int> m_skipped;
    bool m_failed = false;
    bool m_bStopping = false;
};

// Runs the command body with the objects marked; usage and selection errors end it first.
template <typename Body>
int WithMarkedObjects(Context& context, const Options& options, Body body) {
    // Caught for the whole command, so that no signal cuts a unit short unasked.
    InterruptCatcher interrupts;
    UnitRun run(context);
    int exitCode = kExitOk;
    if (!run.MarkObjects(options, exitCode)) {
        return exitCode;
    }
    return body(run);
}

// --- clocks ---------------------------------------------------------------------------------

// The clock results of every port that took part, in port order as the page collects them;
// a unit without one is a failure.
int PrintClockResults(UnitRun& run) {
    QList<ClockResult> results;
    for (int port : run.Ports()) {
        results += run.App().m_pPortChannels[size_t(port)]->m_arrClockResults;
    }
    for (int index : run.Marked()) {
        const ObservationObject& object = run.Object(index);
        const CPortChannel* channel = run.ChannelOf(object);
        const bool read =
            channel &&
            std::any_of(channel->m_arrClockResults.begin(), channel->m_arrClockResults.end(),
                        [&](const ClockResult& r) { return r.nId == object.nId; });
        run.UnitFailed(object, read);
    }
    QList<QStringList> rows;
    QJsonArray items;
    for (const ClockResult& result : results) {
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
        run.Start([](CPortChannel& channel) { channel.ReadUnitClocks(); });
        run.Wait(RulesOf(UnitCommand::RequestDate).limitMinutes,
                 QStringLiteral("Чтение даты/времени"), kClockUnitMs);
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
        ClockSetting setting([&] { return value; }, [&] { return value; });
        setting.Capture();
        run.Start([&setting](CPortChannel& channel) {
            channel.SetUnitClocks(setting);
            channel.ReadUnitClocks();
        });
        run.App().LogUserAction(actions::kSetClocks);
        run.Wait(RulesOf(UnitCommand::SetDate).limitMinutes,
                 QStringLiteral("Установка даты/времени"), kSetClockPauseMs + kClockUnitMs);
        return PrintClockResults(run);
    });
}

int SyncClock(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        // One setting per port: the broadcast sets it to the moment it goes out.
        std::array<ClockSetting, CMainApp::kPortSlots> settings;
        run.Start([&settings](CPortChannel& channel) {
            channel.BroadcastClock(settings[size_t(channel.m_nPort)]);
        });
        run.Wait(0, QStringLiteral("Передача времени"), kSetClockPauseMs);
        QList<QStringList> rows;
        QJsonArray items;
        for (int port : run.Ports()) {
            const ClockSetting& sent = settings[size_t(port)];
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
        for (int index : run.Marked()) {
            if (!run.ChannelOf(run.Object(index))) {
                run.NoteFailure();
            }
        }
        return run.ExitCode();
    });
}

// --- reset, clear, write byte ---------------------------------------------------------------

// Commands without a reply: a unit fails only with its port (or a message on the way).
void CheckPortsOfMarkedObjects(UnitRun& run) {
    for (int index : run.Marked()) {
        run.UnitFailed(run.Object(index), true);
    }
}

void ReportOutcome(UnitRun& run, const UnitCommandRules& rules) {
    if (run.Failed()) {
        run.Ctx().err << rules.strFailure << '\n';
    } else {
        run.Ctx().out << rules.strSuccess << '\n';
    }
}

int Reset(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start([](CPortChannel& channel) { channel.ResetUnits(); });
        run.Wait(RulesOf(UnitCommand::ResetUnits).limitMinutes, QStringLiteral("Сброс"),
                 kResetPauseMs);
        run.App().LogUserAction(actions::kResetUnits);
        CheckPortsOfMarkedObjects(run);
        ReportOutcome(run, RulesOf(UnitCommand::ResetUnits));
        return run.SaveObjects();
    });
}

int ClearRecorder(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start([](CPortChannel& channel) { channel.ClearRecorders(); });
        run.Wait(RulesOf(UnitCommand::ClearRecorder).limitMinutes,
                 QStringLiteral("Очистка памяти регистратора"), kClearUnitMs);
        CheckPortsOfMarkedObjects(run);
        ReportOutcome(run, RulesOf(UnitCommand::ClearRecorder));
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
        run.Start([address = *address, value = *value](CPortChannel& channel) {
            channel.WriteUnitByte(address, value);
        });
        run.Wait(RulesOf(UnitCommand::WriteByte).limitMinutes, QStringLiteral("Запись байта"),
                 kWriteMemoryBytePauseMs);
        CheckPortsOfMarkedObjects(run);
        ReportOutcome(run, RulesOf(UnitCommand::WriteByte));
        return run.ExitCode();
    });
}

// --- recorders ------------------------------------------------------------------------------

int Recorder(Context& context, const QStringList&, const Options& options) {
    context.app.LoadRules();
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start([](CPortChannel& channel) {
            channel.ReadJournals();
            channel.m_bPolling = false;
        });
        run.Wait(RulesOf(UnitCommand::Recorder).limitMinutes,
                 QStringLiteral("Чтение регистраторов"), kRecorderViewUnitMs);
        QList<QStringList> rows;
        QJsonArray items;
        run.ForEachAnswered([&](int, const ObservationObject& object) {
            QJsonArray entries;
            for (const RecorderEntry& entry : run.ChannelOf(object)->m_arrRecorderEntries) {
                if (entry.nId != object.nId) {
                    continue;
                }
                rows.append({QString::number(entry.nId), entry.strName, entry.strMessage,
                             entry.strState, entry.strTime});
                entries.append(QJsonObject{{QStringLiteral("message"), entry.strMessage},
                                           {QStringLiteral("state"), entry.strState},
                                           {QStringLiteral("time"), entry.strTime}});
            }
            items.append(QJsonObject{{QStringLiteral("id"), object.nId},
                                     {QStringLiteral("name"), object.Name()},
                                     {QStringLiteral("entries"), entries}});
        });
        PrintList(run.Ctx(),
                  {QStringLiteral("Индекс"), QStringLiteral("Название"), QStringLiteral("Событие"),
                   QStringLiteral("Сост-е"), QStringLiteral("Дата/Время")},
                  rows, items);
        return run.ExitCode();
    });
}

int Dump(Context& context, const QStringList&, const Options& options) {
    return WithMarkedObjects(context, options, [](UnitRun& run) {
        run.Start([](CPortChannel& channel) {
            channel.ReadDumps();
            channel.m_bPolling = false;
        });
        run.Wait(RulesOf(UnitCommand::Dump).limitMinutes, QStringLiteral("Чтение дампа"),
                 kRecorderViewUnitMs);
        QList<QStringList> rows;
        QJsonArray items;
        for (int index : run.Marked()) {
            const ObservationObject& object = run.Object(index);
            const CPortChannel* channel = run.ChannelOf(object);
            QList<DumpRow> dump;
            if (channel) {
                for (const DumpRow& row : channel->m_arrDumpRows) {
                    if (row.nId == object.nId) {
                        dump.append(row);
                    }
                }
            }
            if (run.UnitFailed(object, dump.size() == kRecorderSize / kRecorderSlotSize)) {
                continue;
            }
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
                                     {QStringLiteral("name"), object.Name()},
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
        QMap<int, int> before;
        for (int index : run.Marked()) {
            before.insert(index, run.Object(index).wEventCount);
        }
        run.Start([](CPortChannel& channel) { channel.CopyRecorders(); });
        run.Wait(RulesOf(UnitCommand::Journal).limitMinutes,
                 QStringLiteral("Копирование регистраторов"), kRecorderCopyUnitMs);
        QList<QStringList> rows;
        QJsonArray items;
        // Only the units whose entries and count were both stored are listed; the others fail.
        run.ForEachAnswered([&](int index, const ObservationObject& object) {
            if (!run.ChannelOf(object)->m_arrCopiedIds.contains(object.nId)) {
                run.Ctx().err << QStringLiteral("Объект %1: регистратор не скопирован\n")
                                     .arg(ObjectText(object));
                run.NoteFailure();
                return;
            }
            rows.append({QString::number(object.nId), object.Name(),
                         QString::number(before.value(index)),
                         QString::number(object.wEventCount)});
            items.append(QJsonObject{{QStringLiteral("id"), object.nId},
                                     {QStringLiteral("name"), object.Name()},
                                     {QStringLiteral("eventCountBefore"), before.value(index)},
                                     {QStringLiteral("eventCount"), object.wEventCount}});
        });
        PrintList(run.Ctx(),
                  {QStringLiteral("Индекс"), QStringLiteral("Название"),
                   QStringLiteral("Событий было"), QStringLiteral("Событий стало")},
                  rows, items);
        return run.ExitCode();
    });
}

// --- polling --------------------------------------------------------------------------------

void PrintCycle(Context& context, int port, int cycle, const QList<StateRow>& rows) {
    if (context.json) {
        QJsonArray items;
        for (const StateRow& row : rows) {
            items.append(QJsonObject{{QStringLiteral("id"), row.nId},
                                     {QStringLiteral("name"), row.strName},
                                     {QStringLiteral("message"), row.strMessage},
                                     {QStringLiteral("state"), row.strState},
                                     {QStringLiteral("eventCode"), row.nEventCode},
                                     {QStringLiteral("time"), row.strTime},
                                     {QStringLiteral("link"), LinkStatsJson(row.link)}});
        }
        const QJsonObject line{{QStringLiteral("port"), port},
                               {QStringLiteral("cycle"), cycle},
                               {QStringLiteral("rows"), items}};
        context.out << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact))
                    << '\n';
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

int Poll(Context& context, const QStringList&, const Options& options) {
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
                    app.m_pPortChannels[size_t(port)]->m_bPolling = false;
                }
            },
            Qt::DirectConnection);
        QObject printer;
        std::array<int, CMainApp::kPortSlots> printed{};
        std::array<QList<StateRow>, CMainApp::kPortSlots> lastRows;
        QObject::connect(
            &publisher, &CPollRowsPublisher::RowsReady, &printer,
            [&](int port, const QList<StateRow>& rows) {
                PrintCycle(run.Ctx(), port, ++printed[size_t(port)], rows);
                lastRows[size_t(port)] = rows;
            },
            Qt::QueuedConnection);

        run.CountMessages();
        QList<int> polled;
        for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
            CPortChannel* channel = app.m_pPortChannels[size_t(port)].get();
            if (!channel || channel->m_nObservedCount.load() < 1) {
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
        QTimer check;
        bool stopping = false;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!stopping && InterruptCatcher::Interrupted()) {
                stopping = true;
                for (int port : polled) {
                    app.m_pPortChannels[size_t(port)]->m_bPolling = false;
                }
            }
            if (app.m_nActiveThreads.load() == 0) {
                loop.quit();
            }
        });
        check.start(50);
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
        dispatcher.Add({std::move(words), std::move(arguments), std::move(summary), access,
                        std::move(valueOptions), minArguments, maxArguments, run});
    };
    add({"poll"}, QStringLiteral("[--cycles N] ") + objects,
        QStringLiteral("опрос блоков: N циклов или до Ctrl-C; строки каждого цикла таблицей "
                       "или строками JSON; в журнал действий \"Старт опроса\", \"Останов опроса\""),
        Access::AnyUser, {kObjectsOption, kCyclesOption}, 0, 0, Poll);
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
