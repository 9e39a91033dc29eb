#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "platform/TextCodec.h"
#include "tests/support/ActionLog.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <QDir>
#include <QtTest>

namespace {

constexpr qint64 kNow = 1'800'000'000'000;
constexpr qint64 kHour = 60 * 60 * 1000;

StateRow AlarmRow(int id) {
    StateRow row;
    row.nId = id;
    row.strName = QStringLiteral("Ввод 1");
    row.nEventCode = 3;
    row.strState = QStringLiteral("Авария");
    return row;
}

StateRow NormalRow(int id) {
    StateRow row;
    row.nId = id;
    row.strName = QStringLiteral("Ввод 1");
    row.strState = QStringLiteral("Норм");
    return row;
}

// A context logged in as the user, on the working directory, at a fixed time.
struct Desk {
    explicit Desk(int group, qint64* clock) {
        app.SetCurrentUser(QStringLiteral("Инженер"), group);
        app.Alarms().m_fnNow = [clock] { return *clock; };
        app.Alarms().m_fnMonotonicNow = [clock] { return *clock; };
    }
    AlarmDesk& desk() { return app.Alarms(); }
    CMainApp app;
};

// Which units' alarms the desk said ended because they are no longer polled.
class HandlingFeed : public IStationFeed {
public:
    void PollCycle(int, const QList<UnitReport>&) override {}
    void JournalLine(const UnitReport&, const JournalRow&) override {}
    void RecorderLines(const UnitReport&, const QList<JournalRow>&) override {}
    void PortStatus(int, PortState, const QString&) override {}
    void AlarmHandled(const UnitReport& unit, const AlarmHandling& handling) override {
        if (handling.step == AlarmHandling::Step::PollingEnded) {
            ended.append(unit.row.nId);
        }
    }
    QList<int> ended;
};

QStringList ActionLog() {
    return ReadActionLog();
}

QStringList Actions() {
    QStringList actions;
    for (const QString& line : ActionLog()) {
        actions.append(line.section(QStringLiteral(", "), 2, 2));
    }
    return actions;
}

}  // namespace

class AlarmDeskTest : public QObject {
    Q_OBJECT

private slots:
    // A shelf is logged, stored, and found again by the next start; its end comes by itself
    // and is logged too.
    void aShelfSurvivesARestartAndEndsByItself() {
        TempWorkDir dir;
        qint64 now = kNow;
        {
            Desk engineer(1, &now);
            QCOMPARE(engineer.desk().Observe(2, AlarmRow(12)), AlarmAttention::Announce);
            QCOMPARE(engineer.desk().Shelve(12, now + kHour, QStringLiteral(" замена датчика ")),
                     std::nullopt);
            QCOMPARE(engineer.desk().Observe(2, AlarmRow(12)), AlarmAttention::None);
        }
        QVERIFY(QFile::exists(dir.FilePath("AlarmShelves.txt")));
        QCOMPARE(Actions().size(), 1);
        QVERIFY2(Actions()[0].startsWith(QStringLiteral("Отложение тревог: объект 12 до ")) &&
                     Actions()[0].endsWith(QStringLiteral("(причина: замена датчика)")),
                 qPrintable(Actions()[0]));

        now += kHour / 2;
        Desk restarted(2, &now);
        QVERIFY(restarted.desk().LoadShelves().isEmpty());
        QCOMPARE(restarted.desk().MarkOf(2, 12), alarms::RowMark::Shelved);
        QCOMPARE(restarted.desk().Observe(2, AlarmRow(12)), AlarmAttention::None);
        now += kHour / 2;
        restarted.desk().ExpireShelves();
        QCOMPARE(Actions().last(), QStringLiteral("Отложение истекло: объект 12"));
        QCOMPARE(restarted.desk().Observe(2, AlarmRow(12)), AlarmAttention::Announce);
        // Gone from the file as well.
        Desk third(2, &now);
        third.desk().LoadShelves();
        QCOMPARE(third.desk().MarkOf(2, 12), alarms::RowMark::None);
    }

    void acknowledgementsAreLoggedOneLineEach() {
        TempWorkDir dir;
        qint64 now = kNow;
        Desk operatorDesk(2, &now);
        operatorDesk.desk().Observe(1, AlarmRow(3));
        operatorDesk.desk().Observe(1, AlarmRow(4));
        AlarmDesk& desk = operatorDesk.desk();
        const QList<alarms::SeenUnit> shown{
            {1, 3, desk.NewestSerialOf(1, 3)}, {1, 4, desk.NewestSerialOf(1, 4)}, {1, 5, 0}};
        QCOMPARE(desk.Acknowledge(shown), 2);
        QCOMPARE(desk.Acknowledge({shown[0]}), 0);
        QCOMPARE(Actions(), (QStringList{QStringLiteral("Квитирование: объект 3 (Авария)"),
                                         QStringLiteral("Квитирование: объект 4 (Авария)")}));
        // Group and name are their own fields: the action holds no ", ".
        QVERIFY(ActionLog()[0].startsWith(QStringLiteral("2, Инженер, Квитирование")));
    }

    // Nobody acknowledges at a command-line poller: its book keeps the cleared alarms up to
    // the limit, and the one that goes past it is written to the action log.
    void aClearedAlarmPastTheLimitGoesWithALogLine() {
        TempWorkDir dir;
        qint64 now = kNow;
        Desk poller(2, &now);
        AlarmDesk& desk = poller.desk();
        QCOMPARE(desk.Observe(1, AlarmRow(50)), AlarmAttention::Announce);
        const int limit = int(alarms::kMaxClearedUnacknowledged);
        for (int i = 0; i < limit; ++i) {
            now += 1000;
            desk.Observe(1, AlarmRow(1 + i % 3));
            desk.Observe(1, NormalRow(1 + i % 3));
        }
        QVERIFY(Actions().isEmpty());
        QCOMPARE(desk.Summary().size(), size_t(limit + 1));

        now += 1000;
        desk.Observe(1, AlarmRow(7));
        desk.Observe(1, NormalRow(7));
        QCOMPARE(Actions(),
                 QStringList{QStringLiteral("Снята неквитированная ушедшая тревога (хранится не "
                                            "более %1): объект 1 (Авария)")
                                 .arg(limit)});
        const std::vector<alarms::Alarm> summary = desk.Summary();
        QCOMPARE(summary.size(), size_t(limit + 1));
        // Newest first: the standing alarm, the oldest, is still there; the first cleared is
        // not, the second is.
        QCOMPARE(summary.back().nId, 50);
        QVERIFY(summary.back().bActive);
        QCOMPARE(summary[summary.size() - 2].nId, 2);
        QCOMPARE(summary[summary.size() - 2].nStartedMs, kNow + 2000);
        QCOMPARE(desk.Tally().nActive, 1);
    }

    // A stop or an unmark ends the standing alarms of the units no longer polled: nothing
    // tells of an alarm that nothing watches. The unacknowledged ones stay to be seen, the
    // acknowledged go, the other port's stay, and the station feed (broker, Modbus) is told.
    void unitsNoLongerPolledNoLongerStandInAlarm() {
        TempWorkDir dir;
        qint64 now = kNow;
        Desk operatorDesk(2, &now);
        AlarmDesk& desk = operatorDesk.desk();
        HandlingFeed feed;
        operatorDesk.app.SetStationFeed(&feed);
        for (int id : {3, 4, 5}) {
            desk.Observe(1, AlarmRow(id));
        }
        desk.Observe(2, AlarmRow(9));
        desk.Acknowledge({{1, 4, desk.NewestSerialOf(1, 4)}});

        desk.EndPolling(1, 5);  // unit 5's mark taken off
        QCOMPARE(desk.MarkOf(1, 5), alarms::RowMark::ClearedUnacknowledged);
        QCOMPARE(desk.Tally().nActive, 3);
        desk.EndPolling(1);  // the port stopped
        QCOMPARE(desk.MarkOf(1, 3), alarms::RowMark::ClearedUnacknowledged);
        QCOMPARE(desk.MarkOf(1, 4), alarms::RowMark::None);
        QCOMPARE(desk.MarkOf(2, 9), alarms::RowMark::New);
        const alarms::Counts counts = desk.Tally();
        QCOMPARE(counts.nActive, 1);
        QCOMPARE(counts.nUnacknowledged, 3);
        for (const alarms::Alarm& alarm : desk.Summary()) {
            QCOMPARE(alarm.bActive, alarm.nPort == 2);
            QCOMPARE(alarm.bEndedUnpolled, alarm.nPort == 1);
        }
        QCOMPARE(feed.ended, (QList<int>{5, 3, 4}));
        operatorDesk.app.SetStationFeed(nullptr);
    }

    // Setting the wall clock back while a shelf runs neither stretches it nor loses it: it
    // ends on the monotonic clock, and is saved with its end as the wall clock now reads it.
    void aShelfEndsOnTimeWhateverTheWallClockDoes() {
        TempWorkDir dir;
        qint64 wall = kNow;
        qint64 monotonic = 5000;
        Desk engineer(1, &wall);
        AlarmDesk& desk = engineer.desk();
        desk.m_fnMonotonicNow = [&monotonic] { return monotonic; };
        QCOMPARE(desk.Shelve(12, wall + kHour, QStringLiteral("наладка")), std::nullopt);
        wall -= 5 * kHour;
        monotonic += kHour / 2;
        desk.ExpireShelves();
        QCOMPARE(desk.MarkOf(1, 12), alarms::RowMark::Shelved);
        QCOMPARE(desk.ShelfOf(12)->nUntilMs, wall + kHour / 2);
        monotonic += kHour / 2;
        desk.ExpireShelves();
        QCOMPARE(desk.MarkOf(1, 12), alarms::RowMark::None);
        QCOMPARE(Actions().last(), QStringLiteral("Отложение истекло: объект 12"));
    }

    // A shelf's end survives its file whole: kept to the second, as the file keeps it, it
    // reads back the same after a restart (a sub-second end came back a fraction earlier).
    void aShelfsEndSurvivesItsFileWhole() {
        TempWorkDir dir;
        qint64 now = kNow + 250;
        Desk engineer(1, &now);
        QCOMPARE(engineer.desk().Shelve(12, now + kHour + 567, QStringLiteral("наладка")),
                 std::nullopt);
        const alarms::Shelf set = *engineer.desk().ShelfOf(12);
        QCOMPARE(set.nUntilMs % 1000, 0);
        Desk restarted(1, &now);
        QVERIFY(restarted.desk().LoadShelves().isEmpty());
        QCOMPARE(restarted.desk().ShelfOf(12), std::optional<alarms::Shelf>(set));
    }

    void shelvingIsForEngineersAndAdministrators_data() {
        QTest::addColumn<int>("group");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("administrator") << 1 << true;
        QTest::newRow("operator") << 2 << false;
        QTest::newRow("engineer") << 3 << true;
    }

    void shelvingIsForEngineersAndAdministrators() {
        QFETCH(int, group);
        QFETCH(bool, allowed);
        TempWorkDir dir;
        qint64 now = kNow;
        Desk desk(group, &now);
        QCOMPARE(!desk.desk().Shelve(7, now + kHour, QStringLiteral("наладка")).has_value(),
                 allowed);
        QCOMPARE(desk.desk().ShelfOf(7).has_value(), allowed);
        QCOMPARE(QFile::exists(dir.FilePath("AlarmShelves.txt")), allowed);
    }

    // A shelf that cannot be stored would not survive a restart: it is refused and nothing is
    // logged.
    void aShelfThatCannotBeStoredIsNotSet() {
        TempWorkDir dir;
        QVERIFY(QDir(dir.Path()).mkdir(QStringLiteral("AlarmShelves.txt")));
        qint64 now = kNow;
        Desk desk(1, &now);
        const std::optional<QString> problem =
            desk.desk().Shelve(7, now + kHour, QStringLiteral("наладка"));
        QVERIFY(problem.has_value());
        QVERIFY2(problem->contains(QStringLiteral("AlarmShelves.txt")), qPrintable(*problem));
        QVERIFY(!desk.desk().ShelfOf(7));
        QVERIFY(Actions().isEmpty());
    }

    void aDamagedShelfFileIsSaidAndTheRestTaken() {
        TempWorkDir dir;
        qint64 now = kNow;
        const QString until = QDateTime::fromMSecsSinceEpoch(now + kHour, Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        dir.WriteFile("AlarmShelves.txt", "TavolinShelves 1\r\n12\t" + until.toLatin1() +
                                              "Z\teng\tremont\r\n13\tgarbage\r\n");
        Desk desk(2, &now);
        const QStringList problems = desk.desk().LoadShelves();
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].contains(QStringLiteral("строка 3")), qPrintable(problems[0]));
        QCOMPARE(desk.desk().MarkOf(1, 12), alarms::RowMark::Shelved);
        // Reading changed nothing stored.
        QVERIFY(dir.ReadFile("AlarmShelves.txt").contains("garbage"));
    }
};

QTEST_GUILESS_MAIN(AlarmDeskTest)
#include "test_alarm_desk.moc"
