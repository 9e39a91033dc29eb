// The commits of the workers: a journal line and the event count that records it, as one step
// that tells nothing to the operator, and the settling of a commit that a killed program left.
#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempWorkDir.h"

#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QtTest>
#include <future>
#include <optional>

namespace {

using Step = CMainApp::CommitStep;
using Outcome = ICommContext::CopyOutcome;

// A data folder whose objects (port 1, addresses 1..count, event count 0) are saved, and the
// first one's journal holding one earlier line.
struct Station {
    explicit Station(int count = 1) {
        CMainApp writer;
        for (int address = 1; address <= count; ++address) {
            writer.AddObject(1, address, QStringLiteral("Объект %1").arg(address));
        }
        if (!writer.SaveObjects()) {
            qFatal("cannot save the objects");
        }
        id = writer.Objects()[0].nId;
        dir.WriteFile(Journal(), "old\r\n");
    }
    QString Journal() const { return journal_file::JournalFileName(id); }
    QString Intent() const { return dir.FilePath(journal_file::CommitIntentPath(Journal())); }
    QStringList JournalLines() const {
        return platform::DecodeCp1251(dir.ReadFile(Journal())).split(QStringLiteral("\r\n"));
    }
    int StoredCount() const {
        QList<ObservationObject> saved;
        int maxId = 0;
        objects_file::Load(dir.FilePath(QString::fromLatin1(objects_file::kFileName)), saved,
                           maxId);
        return saved.isEmpty() ? -1 : saved[0].wEventCount;
    }

    TempWorkDir dir;
    int id = 0;
};

// The unit's recorder holds entries 1 and 2 of object 1; a copy journals those after the
// stored count.
QList<JournalRow> EntriesAfter(std::uint16_t stored) {
    QList<JournalRow> rows;
    for (int entry = stored + 1; entry <= 2; ++entry) {
        rows.append(JournalRow::Recorder(1, QStringLiteral("Объект 1"), QStringLiteral("Авария"),
                                         QStringLiteral("x%1").arg(entry),
                                         QStringLiteral("07/03/2024 09:0%1").arg(entry)));
    }
    return rows;
}

// Their lines in the journal: state before message.
QStringList CopiedLines(std::uint16_t stored) {
    QStringList lines;
    for (int entry = stored + 1; entry <= 2; ++entry) {
        lines.append(QStringLiteral("1, Объект 1, Авария, x%1, 07/03/2024 09:0%1").arg(entry));
    }
    return lines;
}

StateRow EventRow(int id, const QString& state = QStringLiteral("Авария")) {
    StateRow row;
    row.nId = id;
    row.strName = QStringLiteral("Объект 1");
    row.strMessage = state == QStringLiteral("Авария") ? QStringLiteral("Дуга") : QString();
    row.strState = state;
    row.strTime = QStringLiteral("07/03/24 09:05:04");
    return row;
}

QString EventLine(int id) {
    return QStringLiteral("%1, Объект 1, Дуга, Авария, 07/03/24 09:05:04").arg(id);
}

// Every operator message while it lives, with its kind and whether the objects file's lock
// was held when it was raised (tried from another thread: the lock is re-entrant).
class MessageProbe {
public:
    MessageProbe() {
        m_previous = platform::SetMessageHandler([this](const platform::OperatorMessage& message) {
            const bool held = std::async(std::launch::async, [] {
                                  if (!g_csObjectsFile.try_lock()) {
                                      return true;
                                  }
                                  g_csObjectsFile.unlock();
                                  return false;
                              }).get();
            std::lock_guard lock(m_mutex);
            m_seen.append(
                QStringLiteral("%1%2: %3")
                    .arg(message.kind == platform::MessageKind::Modal ? QStringLiteral("box")
                                                                      : QStringLiteral("notice"),
                         held ? QStringLiteral(" under the objects file's lock") : QString(),
                         message.text));
        });
    }
    ~MessageProbe() { platform::SetMessageHandler(m_previous); }
    MessageProbe(const MessageProbe&) = delete;
    MessageProbe& operator=(const MessageProbe&) = delete;

    QStringList Seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_seen;
    platform::MessageHandler m_previous;
};

// The journal lines handed to the station feed: where the unit sits and the line, and the
// rows as handed.
class LineFeed : public IStationFeed {
public:
    void PollCycle(int, const QList<UnitReport>&) override {}
    void JournalLine(const UnitReport& unit, const JournalRow& line) override { Add(unit, line); }
    void RecorderLines(const UnitReport& unit, const QList<JournalRow>& lines) override {
        for (const JournalRow& line : lines) {
            Add(unit, line);
        }
    }
    void PortStatus(int, PortState, const QString&) override {}

    QStringList m_lines;
    QList<JournalRow> m_rows;

private:
    void Add(const UnitReport& unit, const JournalRow& line) {
        m_lines.append(
            QStringLiteral("%1/%2: %3").arg(unit.nPort).arg(unit.nAddress).arg(line.Format()));
        m_rows.append(line);
    }
};

QString OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return QStringLiteral("Done");
        case Outcome::JournalFailed:
            return QStringLiteral("JournalFailed");
        case Outcome::CountFailed:
            return QStringLiteral("CountFailed");
    }
    return QString();
}

}  // namespace

class JournalCommitTest : public QObject {
    Q_OBJECT

private slots:
    // A polled event's line goes to the journal in WriteJournal's format and its count to the
    // list and, for an object the file holds, to the file; the feed gets the line.
    void aPolledEventIsJournalledAndCounted_data() {
        QTest::addColumn<bool>("saved");
        QTest::newRow("object in the file") << true;
        QTest::newRow("object not saved yet") << false;
    }
    void aPolledEventIsJournalledAndCounted() {
        QFETCH(bool, saved);
        Station station;
        CMainApp app;
        QVERIFY(app.LoadObjects());
        const int index = saved ? 0 : app.AddObject(1, 5, QStringLiteral("Объект 1"));
        const int id = app.GetObjectId(index);
        LineFeed feed;
        app.SetStationFeed(&feed);
        MessageProbe probe;
        QString error;
        QCOMPARE(OutcomeName(app.CommitJournalEvent(index, EventRow(id), 1, &error)),
                 QStringLiteral("Done"));
        app.SetStationFeed(nullptr);
        QCOMPARE(error, QString());
        const QStringList expected =
            saved ? QStringList{"old", EventLine(id), ""} : QStringList{EventLine(id), ""};
        QCOMPARE(platform::DecodeCp1251(station.dir.ReadFile(journal_file::JournalFileName(id)))
                     .split("\r\n"),
                 expected);
        QCOMPARE(app.Objects()[index].wEventCount, std::uint16_t(1));
        QCOMPARE(station.StoredCount(), saved ? 1 : 0);
        QCOMPARE(feed.m_lines,
                 QStringList{QStringLiteral("1/%1: %2").arg(saved ? 1 : 5).arg(EventLine(id))});
        QCOMPARE(feed.m_rows, QList<JournalRow>{JournalRow::Event(
                                  id, QStringLiteral("Объект 1"), QStringLiteral("Дуга"),
                                  QStringLiteral("Авария"), QStringLiteral("07/03/24 09:05:04"))});
        QVERIFY(!QFile::exists(journal_file::CommitIntentPath(journal_file::JournalFileName(id))));
        QCOMPARE(probe.Seen(), QStringList());
    }

    // A store step that fails tells its caller why and leaves the journal and the count as they
    // were; it puts up nothing itself, since it runs on a port's worker under the objects
    // file's locks, where a box that waits for the operator would stop every port's journal.
    void aFailedStoreTellsItsCallerAndShowsNothing_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("errorStart");
        QTest::addColumn<QString>("errorEnd");
        const QString objects = objects_file::kWriteError + QStringLiteral("\n");
        const QString journal = QStringLiteral("Ошибка записи журнального файла Journal_1.txt !\n");
        struct Row {
            const char* name;
            const char* call;
            const char* failure;
            const char* outcome;
            QString errorStart;
            QString errorEnd;
        };
        const Row rows[] = {
            {"count: objects file locked out", "count", "lock", "false", objects + "cannot lock",
             ""},
            {"count: disk full", "count", "full", "false", objects, ""},
            {"copy: objects file locked out", "copy", "lock", "CountFailed",
             objects + "cannot lock", ""},
            {"copy: disk full for the count", "copy", "full", "CountFailed", objects,
             "\nЗаписи регистратора объекта 1 в журнал не добавлены"},
            {"copy: journal cannot be written", "copy", "journal", "JournalFailed",
             journal + "на его месте каталог", ""},
            {"copy: commit record cannot be written", "copy", "record", "JournalFailed",
             journal + "Journal_1.txt.intent: на его месте каталог", ""},
            {"event: objects file locked out", "event", "lock", "CountFailed",
             objects + "cannot lock", ""},
            {"event: disk full for the count", "event", "full", "CountFailed", objects,
             "\nСобытие объекта 1 в журнал не записано"},
            {"event: journal cannot be written", "event", "journal", "JournalFailed",
             journal + "на его месте каталог", ""},
        };
        for (const Row& row : rows) {
            QTest::newRow(row.name)
                << QString::fromLatin1(row.call) << QString::fromLatin1(row.failure)
                << QString::fromLatin1(row.outcome) << row.errorStart << row.errorEnd;
        }
    }
    void aFailedStoreTellsItsCallerAndShowsNothing() {
        QFETCH(QString, call);
        QFETCH(QString, failure);
        QFETCH(QString, outcome);
        QFETCH(QString, errorStart);
        QFETCH(QString, errorEnd);
        // Four records (192 bytes) do not fit under the size limit; the journal's lines do.
        Station station(4);
        QCOMPARE(station.id, 1);
        CMainApp app;
        QVERIFY(app.LoadObjects());
        app.SetEventCount(0, 2);
        QDir folder(station.dir.Path());
        if (failure == "lock") {
            const QString lock = platform::FileLock::LockPathFor(objects_file::kFileName);
            QVERIFY(folder.remove(lock) && folder.mkdir(lock));
        } else if (failure == "journal") {
            QVERIFY(folder.remove(station.Journal()) && folder.mkdir(station.Journal()));
        } else if (failure == "record") {
            QVERIFY(folder.mkdir(station.Intent()));
        }
        LineFeed feed;
        app.SetStationFeed(&feed);
        MessageProbe probe;
        QString error;
        QString result;
        {
            std::optional<FileSizeLimit> full;
            if (failure == "full") {
                full.emplace(150);
            }
            if (call == "count") {
                result = app.SaveEventCount(0, &error) ? "true" : "false";
            } else if (call == "copy") {
                result = OutcomeName(app.CommitRecorderCopy(0, 2, EntriesAfter, &error));
            } else {
                result = OutcomeName(app.CommitJournalEvent(0, EventRow(1), 1, &error));
            }
        }
        app.SetStationFeed(nullptr);
        QCOMPARE(result, outcome);
        QCOMPARE(probe.Seen(), QStringList());
        QVERIFY2(error.startsWith(errorStart) && error.endsWith(errorEnd), qPrintable(error));
        QCOMPARE(station.StoredCount(), 0);
        if (failure != "journal") {
            QCOMPARE(station.JournalLines(), (QStringList{"old", ""}));
        }
        if (failure != "record") {
            QVERIFY(!QFile::exists(station.Intent()));
        }
        // The feed hears of a polled event whatever became of its line, as of a line written
        // alone: a full disk must not also keep it from the dispatch centre.
        QCOMPARE(feed.m_lines,
                 call == "event" ? QStringList{"1/1: " + EventLine(1)} : QStringList());
        if (call != "count") {
            QCOMPARE(app.Objects()[0].wEventCount, std::uint16_t(2));
        }
    }

    // A line written alone (no link, a reset) or to the action log that cannot be stored is a
    // notice: the poll thread that writes it holds its line.
    void aLineNotStoredIsANoticeNotABox() {
        Station station;
        CMainApp app;
        QVERIFY(app.LoadObjects());
        QDir folder(station.dir.Path());
        QVERIFY(folder.remove(station.Journal()) && folder.mkdir(station.Journal()));
        QVERIFY(folder.mkdir(journal_file::kActionLogFileName));
        MessageProbe probe;
        QVERIFY(!app.WriteJournal(EventRow(station.id, QStringLiteral("Нет связи"))));
        app.LogUserAction(QStringLiteral("Потеря связи по порту COM1"));
        QCOMPARE(probe.Seen(),
                 (QStringList{"notice: Ошибка записи журнального файла Journal_1.txt !\n"
                              "на его месте каталог",
                              "notice: Ошибка записи файла аварийных сообщений !\n"
                              "на его месте каталог"}));
    }

    // A commit killed at any step, by a program that loaded the objects before or after it:
    // the next line and the next commit on that journal leave each entry in it exactly once
    // and the count that goes with them.
    void aKilledCommitIsSettledByTheNextWriteOnItsJournal_data() {
        QTest::addColumn<int>("crashAt");
        QTest::addColumn<bool>("event");
        QTest::addColumn<bool>("loadedBefore");
        QTest::addColumn<bool>("noLinkFirst");
        const QList<QPair<int, const char*>> steps{
            {int(Step::IntentWritten), "killed after its record"},
            {int(Step::JournalAppended), "killed after its append"},
            {int(Step::CountStored), "killed after its count"},
            {-1, "finished"}};
        for (const auto& [step, stepName] : steps) {
            for (bool event : {false, true}) {
                for (bool loadedBefore : {true, false}) {
                    for (bool noLinkFirst : {false, true}) {
                        QTest::addRow("%s %s, next program loaded %s%s", event ? "event" : "copy",
                                      stepName, loadedBefore ? "before" : "after",
                                      noLinkFirst ? ", a no-link line first" : "")
                            << step << event << loadedBefore << noLinkFirst;
                    }
                }
            }
        }
    }
    void aKilledCommitIsSettledByTheNextWriteOnItsJournal() {
        QFETCH(int, crashAt);
        QFETCH(bool, event);
        QFETCH(bool, loadedBefore);
        QFETCH(bool, noLinkFirst);
        Station station;
        CMainApp next;
        if (loadedBefore) {
            QVERIFY(next.LoadObjects());
        }
        {
            CMainApp killed;
            QVERIFY(killed.LoadObjects());
            killed.SetCommitStepHook([crashAt](Step step) { return int(step) != crashAt; });
            if (event) {
                killed.CommitJournalEvent(0, EventRow(station.id), 1);
            } else {
                killed.CommitRecorderCopy(0, 2, EntriesAfter);
            }
        }
        if (!loadedBefore) {
            QVERIFY(next.LoadObjects());
        }
        const bool kept = crashAt == int(Step::CountStored) || crashAt < 0;
        QStringList expected{"old"};
        if (kept) {
            expected += event ? QStringList{EventLine(station.id)} : CopiedLines(0);
        }
        if (noLinkFirst) {
            const StateRow noLink = EventRow(station.id, QStringLiteral("Нет связи"));
            QVERIFY(next.WriteJournal(noLink));
            expected +=
                QStringLiteral("%1, Объект 1, , Нет связи, 07/03/24 09:05:04").arg(station.id);
        }
        QString error;
        LineFeed feed;
        next.SetStationFeed(&feed);
        QCOMPARE(OutcomeName(next.CommitRecorderCopy(0, 2, EntriesAfter, &error)),
                 QStringLiteral("Done"));
        next.SetStationFeed(nullptr);
        QCOMPARE(error, QString());
        const std::uint16_t stored = kept ? (event ? 1 : 2) : 0;
        expected += CopiedLines(stored);
        expected += QString();
        // The feed gets the rows of the lines appended, those of the killed commit excepted.
        QCOMPARE(feed.m_rows, EntriesAfter(stored));
        QCOMPARE(station.JournalLines(), expected);
        QCOMPARE(station.StoredCount(), 2);
        QCOMPARE(next.Objects()[0].wEventCount, std::uint16_t(2));
        QVERIFY(!QFile::exists(station.Intent()));
    }

    // A program that only reads the objects (tavolin-cli objects list) beside another
    // program's commit in flight leaves that commit's lines where they are.
    void aReadingProgramLeavesACommitInFlightAlone() {
        Station station;
        CMainApp writer;
        QVERIFY(writer.LoadObjects());
        int appended[2];
        int proceed[2];
        QVERIFY(::pipe(appended) == 0 && ::pipe(proceed) == 0);
        writer.SetCommitStepHook([&](Step step) {
            if (step == Step::JournalAppended) {
                char c = 'a';
                // The parent may be gone: the commit then just goes on.
                if (::write(appended[1], &c, 1) == 1) {
                    static_cast<void>(::read(proceed[0], &c, 1));
                }
            }
            return true;
        });
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(appended[0]);
            ::close(proceed[1]);
            ::_exit(writer.CommitRecorderCopy(0, 2, EntriesAfter) == Outcome::Done ? 0 : 1);
        }
        ::close(appended[1]);
        ::close(proceed[0]);
        // Lets the child go on however this test ends.
        struct Release {
            int fd;
            pid_t child;
            int status = -1;
            void Now() {
                if (fd >= 0) {
                    ::close(fd);
                    fd = -1;
                    ::waitpid(child, &status, 0);
                }
            }
            ~Release() { Now(); }
        } release{proceed[1], child};
        char c = 0;
        const ssize_t got = ::read(appended[0], &c, 1);
        ::close(appended[0]);
        QCOMPARE(got, ssize_t(1));
        QCOMPARE(station.JournalLines(), (QStringList{"old"} + CopiedLines(0) + QStringList{""}));
        {
            CMainApp reader;
            QVERIFY(reader.LoadObjects());
            QCOMPARE(reader.Objects()[0].wEventCount, std::uint16_t(0));
        }
        release.Now();
        QVERIFY(WIFEXITED(release.status));
        QCOMPARE(WEXITSTATUS(release.status), 0);
        QCOMPARE(station.JournalLines(), (QStringList{"old"} + CopiedLines(0) + QStringList{""}));
        QCOMPARE(station.StoredCount(), 2);
        QVERIFY(!QFile::exists(station.Intent()));
    }
};

QTEST_GUILESS_MAIN(JournalCommitTest)
#include "test_journal_commit.moc"
