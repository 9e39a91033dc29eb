#include "tests/comm/CommTestBench.h"
#include "tests/support/PortChannelProbe.h"
#include "tests/support/StderrCapture.h"

#include <QtTest>
#include <mutex>

namespace {

using Beeps = QList<QPair<int, int>>;
const QPair<int, int> kAlarmBeep{500, 100};
const QPair<int, int> kChecksumBeep{800, 50};

// Object 4 at address 1 of COM1, the unit's clock fixed: at some moments a running clock makes
// an event's slot bytes xor to 0, and the entry reads as empty.
struct OneUnitBench : CommTestBench {
    OneUnitBench()
        : CommTestBench(R"([{"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true}])") {
        context.AddObservedObject(1, 1, 4, "a");
    }
};

// Polls (with the reads between cycles) until `done`, for ten seconds at most: a failed read
// is retried a second or more later.
template <typename Done>
void CycleUntil(OneUnitBench& bench, Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000) {
        bench.Cycle();
    }
}

// One recorder copy stored `lines` lines for object 4 and counted them; the poll cycle itself
// journalled nothing. The caller returns when QTest::currentTestFailed().
void CheckOneCopy(OneUnitBench& bench, int lines) {
    QTRY_COMPARE_WITH_TIMEOUT(bench.context.Saves(), 1, 10000);
    QCOMPARE(bench.context.AppendedLines(4).size(), lines);
    QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(lines));
    QVERIFY(bench.context.JournalRows().isEmpty());
}

}  // namespace

class PollCycleTest : public QObject {
    Q_OBJECT

private slots:
    void unitThatNeverAnswers() {
        CommTestBench bench(R"([{"address": 1, "faults": [{"kind": "silent"}]}, {"address": 2}])");
        bench.context.AddObservedObject(1, 1, 1, "Молчун");
        bench.context.AddObservedObject(1, 2, 2, "Сосед");
        QVERIFY(bench.OpenLine());
        for (int cycle = 1; cycle <= 3; ++cycle) {
            const QList<StateRow> rows = bench.Cycle();
            QCOMPARE(rows.size(), 2);
            // Its own (still empty) row in its place, the neighbour's after it.
            QCOMPARE(rows[0].nId, 1);
            QCOMPARE(rows[0].strName, QStringLiteral("Молчун"));
            QVERIFY(rows[0].strState.isEmpty());
            QCOMPARE(rows[1].strState, QStringLiteral("Норм"));
        }
        QVERIFY(bench.context.JournalRows().isEmpty());
        QCOMPARE(bench.beeps.Take(), Beeps());
        QCOMPARE(bench.window.m_nRaised.load(), 0);

        for (int cycle = 4; cycle <= 5; ++cycle) {
            const QList<StateRow> rows = bench.Cycle();
            QCOMPARE(rows[0].strState, QStringLiteral("Нет связи"));
            QVERIFY(QDateTime::fromString(rows[0].strTime, "dd/MM/yyyy HH:mm:ss").isValid());
            QCOMPARE(rows[1].nId, 2);
            QCOMPARE(bench.beeps.Take(), Beeps{kAlarmBeep});
        }
        QCOMPARE(bench.window.m_nRaised.load(), 2);
        QCOMPARE(bench.context.JournalRows().size(), 1);
        QCOMPARE(bench.context.JournalRows()[0].strState, QStringLiteral("Нет связи"));
        QVERIFY(bench.context.JournalRows()[0].strMessage.isEmpty());

        // It answers again without the event flag: the counters are reset, and its counter is
        // read (a missed reply may have spent a flag); nothing new, so nothing is stored.
        QVERIFY(bench.sim.Control("fault COM1 1 clear").startsWith("ok"));
        QCOMPARE(bench.Cycle()[0].strState, QStringLiteral("Норм"));
        QCOMPARE(bench.context.Saves(), 0);
        const protocol::Frame counterRead = protocol::BuildReadRecorderBlockRequest(1, 0);
        QVERIFY(bench.RequestBytes().contains(QByteArray(
            reinterpret_cast<const char*>(counterRead.data()), qsizetype(counterRead.size()))));

        // A second outage gets its own journal line.
        QVERIFY(bench.sim.Control("fault COM1 1 silent").startsWith("ok"));
        for (int cycle = 0; cycle < 4; ++cycle) {
            bench.Cycle();
        }
        QCOMPARE(bench.context.JournalRows().size(), 2);
    }

    void returnWithTheEventFlagCopiesTheRecorder() {
        CommTestBench bench(R"([{"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true,
                                 "faults": [{"kind": "silent"}]}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        QVERIFY(bench.OpenLine());
        CPortChannelProbe::FirstPoll(bench.channel)[1] =
            0;  // not the first flagged reply of the run
        for (int cycle = 0; cycle < 4; ++cycle) {
            bench.Cycle();
        }
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        QVERIFY(bench.sim.Control("fault COM1 1 clear").startsWith("ok"));
        bench.Cycle();
        QTRY_COMPARE_WITH_TIMEOUT(bench.context.Saves(), 1, 10000);
        QCOMPARE(bench.context.AppendedLines(1).size(), 1);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(1));
        QCOMPARE(bench.context.JournalRows().size(), 1);  // only the outage line
    }

    void sixBadCheckBytesMarkTheRowsAndCarryOver() {
        CommTestBench bench(R"([{"address": 1, "faults": [{"kind": "badcheck"}]},
                                {"address": 2}])");
        bench.context.AddObservedObject(1, 1, 1, "Плохой");
        bench.context.AddObservedObject(1, 2, 2, "Хороший");
        QVERIFY(bench.OpenLine());
        for (int cycle = 1; cycle <= 5; ++cycle) {
            const QList<StateRow> rows = bench.Cycle();
            QCOMPARE(rows[0].strState, QStringLiteral("Норм"));  // decoded from the bad bytes
            QVERIFY(!rows[0].strTime.isEmpty());
        }
        QCOMPARE(bench.beeps.Take(), Beeps());

        // The sixth bad reply sets the mark; the next unit's bad reply carries it.
        QVERIFY(bench.sim.Control("fault COM1 2 badcheck - 1").startsWith("ok"));
        QList<StateRow> rows = bench.Cycle();
        QCOMPARE(rows[0].strState, QStringLiteral("Ошиб.КС"));
        QVERIFY(rows[0].strTime.isEmpty());
        QCOMPARE(rows[1].strState, QStringLiteral("Ошиб.КС"));
        QCOMPARE(bench.beeps.Take(), Beeps{kChecksumBeep});
        QVERIFY(bench.window.m_nRaised.load() >= 2);

        // A valid reply that leaves its unit's counter at 0 clears the mark for the rest.
        rows = bench.Cycle();
        QCOMPARE(rows[0].strState, QStringLiteral("Ошиб.КС"));
        QCOMPARE(rows[1].strState, QStringLiteral("Норм"));
        QVERIFY(bench.context.JournalRows().isEmpty());
    }

    void eventCodeFiveWithAndWithoutItsRule() {
        CommTestBench bench(R"([{"address": 7, "event": 5}])");
        bench.context.AddObservedObject(1, 7, 3, "Ячейка 7");
        QVERIFY(bench.OpenLine());
        StateRow row = bench.Cycle().value(0);
        QCOMPARE(row.strState, QStringLiteral("Несоотв"));
        QCOMPARE(row.nEventCode, 5);
        QVERIFY(row.strMessage.isEmpty());
        QCOMPARE(bench.beeps.Take(), Beeps{kAlarmBeep});
        QCOMPARE(bench.window.m_nRaised.load(), 1);

        bench.context.m_rules.insert(5, "Несоответствие датчиков");
        row = bench.Cycle().value(0);
        QCOMPARE(row.strMessage, QStringLiteral("Несоответствие датчиков"));
        QCOMPARE(bench.window.m_nRaised.load(), 2);
        QVERIFY(bench.context.JournalRows().isEmpty());  // no event flag, no journal line
    }

    // What alarm management says of an alarm row decides what the operator gets: a new alarm
    // is announced (tone and window raised), an unacknowledged one only reminds (the tone; a
    // window raised on every reply buried the others), a seen one (acknowledged or shelved)
    // neither. Healthy rows are noted too, so that the standing alarm can end.
    void whatAnAlarmAsksOfTheOperator_data() {
        QTest::addColumn<AlarmAttention>("attention");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<int>("raised");
        QTest::newRow("announce") << AlarmAttention::Announce << 1 << 1;
        QTest::newRow("remind") << AlarmAttention::Remind << 1 << 0;
        QTest::newRow("seen") << AlarmAttention::None << 0 << 0;
    }
    void whatAnAlarmAsksOfTheOperator() {
        QFETCH(AlarmAttention, attention);
        QFETCH(int, beeps);
        QFETCH(int, raised);
        CommTestBench bench(R"([{"address": 7, "event": 5}, {"address": 8}])");
        bench.context.AddObservedObject(1, 7, 3, "Ячейка 7");
        bench.context.AddObservedObject(1, 8, 4, "Ячейка 8");
        std::mutex mutex;
        QList<QPair<int, QString>> observed;
        bench.context.m_fnObserveAlarm = [&](int port, const StateRow& row) {
            std::lock_guard lock(mutex);
            observed.append({port, row.strState});
            return row.nEventCode > 0 ? attention : AlarmAttention::None;
        };
        QVERIFY(bench.OpenLine());
        const QList<StateRow> rows = bench.Cycle();
        QCOMPARE(rows.value(0).strState, QStringLiteral("Несоотв"));
        QCOMPARE(bench.beeps.Take(), beeps ? Beeps{kAlarmBeep} : Beeps());
        QCOMPARE(bench.window.m_nRaised.load(), raised);
        std::lock_guard lock(mutex);
        QCOMPARE(observed, (QList<QPair<int, QString>>{{1, "Несоотв"}, {1, "Норм"}}));
    }

    // The first flagged reply of a run has the counter read; a flag after a reply without one
    // is exactly the next event, journalled from the reply and counted with it.
    void firstFlaggedReplyCopiesALaterOneJournals() {
        OneUnitBench bench;
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        bench.Cycle();
        CheckOneCopy(bench, 1);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(CPortChannelProbe::FirstPoll(bench.channel)[1], std::uint8_t(0));
        bench.Cycle();

        QVERIFY(bench.sim.Control("inject COM1 1 4").startsWith("ok"));
        const StateRow row = bench.Cycle().value(0);
        QCOMPARE(bench.context.JournalRows(), QList<StateRow>{row});
        QCOMPARE(row.strState, QStringLiteral("Авария"));
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(2));
        // The journalled event's count is stored with it, not left for a later save.
        QCOMPARE(bench.context.SavedCountIds(), QList<int>{4});
        QCOMPARE(bench.context.Saves(), 2);
    }

    // A flag right after the copy may be an old one (an event the copy took before its flag
    // came): it has the counter read, never a line journalled.
    void aFlagRightAfterACopyIsNotJournalled() {
        OneUnitBench bench;
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        QVERIFY(bench.sim.Control("inject COM1 1 4").startsWith("ok"));
        bench.Cycle();
        CheckOneCopy(bench, 2);
        if (QTest::currentTestFailed()) {
            return;
        }
        bench.Cycle();
        bench.Cycle();
        QVERIFY(bench.context.JournalRows().isEmpty());
        QCOMPARE(bench.context.AppendedLines(4).size(), 2);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(2));
    }

    // A line the journal refused is not counted: the unit's counter stays ahead by that event,
    // and the unit's next flagged reply has a read take both from the recorder.
    void anEventWhoseLineWasNotWrittenIsNotCounted() {
        OneUnitBench bench;
        bench.Steady(1);
        QVERIFY(bench.OpenLine());
        bench.context.m_bFailJournal = true;
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        bench.Cycle();
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(0));
        QVERIFY(bench.context.SavedCountIds().isEmpty());

        bench.context.m_bFailJournal = false;
        QVERIFY(bench.sim.Control("inject COM1 1 4").startsWith("ok"));
        bench.Cycle();
        CheckOneCopy(bench, 2);
    }

    // A flagged reply right after a missed one has a copy take the event at once: the missed
    // reply may have carried a flag of its own, and the unit may record nothing more for days.
    void aFlagAfterAMissedReplyIsCopiedAtOnce() {
        OneUnitBench bench;
        QVERIFY(bench.OpenLine());
        CPortChannelProbe::FirstPoll(bench.channel).fill(0);
        QVERIFY(bench.sim.Control("fault COM1 1 silent - 1").startsWith("ok"));
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        bench.Cycle();
        bench.Cycle();
        CheckOneCopy(bench, 1);
    }

    // An event left in the recorder by a failure (a copy the unit did not answer, a journal
    // line refused) is copied by one of the unit's next replies, with no new event to flag it.
    void anEventLeftInTheRecorderIsCopiedWithoutANewEvent_data() {
        QTest::addColumn<bool>("copyUnanswered");
        QTest::newRow("copy unanswered") << true;
        QTest::newRow("journal line refused") << false;
    }
    void anEventLeftInTheRecorderIsCopiedWithoutANewEvent() {
        QFETCH(bool, copyUnanswered);
        OneUnitBench bench;
        QVERIFY(bench.OpenLine());
        if (copyUnanswered) {
            // The flagged reply is answered, the copy's first block is not.
            QVERIFY(bench.sim.Control("fault COM1 1 dropout 1 1").startsWith("ok"));
        } else {
            bench.Steady(1);
            bench.context.m_bFailJournal = true;
        }
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        bench.Cycle();
        QCOMPARE(bench.context.Saves(), 0);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(0));

        // A second on, a reply without a flag asks for the copy again.
        bench.context.m_bFailJournal = false;
        CycleUntil(bench, [&bench] { return bench.context.Saves() > 0; });
        CheckOneCopy(bench, 1);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Copied once: later replies ask for nothing more.
        for (int cycle = 0; cycle < 3; ++cycle) {
            bench.Cycle();
        }
        QCOMPARE(bench.context.Saves(), 1);
        QCOMPARE(bench.context.AppendedLines(4).size(), 1);

        // The unit's next event after the retried copy is journalled too, once.
        QVERIFY(bench.sim.Control("inject COM1 1 4").startsWith("ok"));
        CycleUntil(bench, [&bench] { return bench.context.Objects()[0].wEventCount == 2; });
        for (int cycle = 0; cycle < 2; ++cycle) {
            bench.Cycle();
        }
        QCOMPARE(bench.context.AppendedLines(4).size() + bench.context.JournalRows().size(), 2);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(2));
        QVERIFY(bench.sim.Control("show COM1 1").contains("counter 2 "));
    }

    // A program stopped after a flagged reply but before its event reached the journal (a
    // kill, a power cut) leaves the event owed beside the journal: the next program reads the
    // unit's counter when it starts, without waiting for the unit's next event.
    void anEventOwedByAStoppedProgramIsReadAtTheNextStart() {
        OneUnitBench bench;
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        bench.PollOnly();
        QVERIFY(bench.context.EventOwed(0));
        bench.channel.Close();

        CPortChannel next(1, &bench.context);
        QVERIFY(next.Open() && next.Configure());
        next.ResetFirstPollFlags();
        {
            platform::CriticalSectionLock lock(next.LineLock());
            next.PollCycle();
            QVERIFY(next.ServeOneRead());
        }
        CheckOneCopy(bench, 1);
        QVERIFY(!bench.context.EventOwed(0));
    }

    // A reply that came after its wait is thrown away; when it carried the event flag, the
    // unit's counter is read, so the event is journalled now, not lost or left for the next.
    void aLateFlaggedReplyHasTheCounterRead() {
        OneUnitBench bench;
        bench.Steady(1);
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("fault COM1 1 delay 125 1").startsWith("ok"));
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        CycleUntil(bench, [&bench] { return bench.context.Saves() > 0; });
        CheckOneCopy(bench, 1);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(bench.context.AppendedLines(4)[0].contains(QStringLiteral("Авария")));
        // And the next event once, from its own reply or a read.
        QVERIFY(bench.sim.Control("inject COM1 1 5").startsWith("ok"));
        CycleUntil(bench, [&bench] { return bench.context.Objects()[0].wEventCount == 2; });
        QCOMPARE(bench.context.AppendedLines(4).size() + bench.context.JournalRows().size(), 2);
    }

    // A reply that fails its check byte is shown as it decodes, never journalled nor counted,
    // even with its flag bit set: noise on the line must not make phantom events.
    void aReplyFailingItsCheckIsNeverJournalled() {
        OneUnitBench bench;
        bench.Steady(1);
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("fault COM1 1 noise 2 6").startsWith("ok"));
        for (int cycle = 0; cycle < 8; ++cycle) {
            bench.Cycle();
        }
        QVERIFY(bench.context.JournalRows().isEmpty());
        QVERIFY(bench.context.AppendedLines(4).isEmpty());
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(0));
        QVERIFY(bench.sim.Control("show COM1 1").contains("counter 0 "));
    }

    // A recorder entry whose four bytes give an exclusive-or of 0 (1 March, 02:30, event 3:
    // 30 02 01 33) is a real entry: taken, and the count never passes what was taken.
    void anEntryThatXorsToZeroIsTaken() {
        CommTestBench bench(R"([{"address": 1, "clock": "2007-03-01T02:30:00", "frozen": true}])");
        bench.context.AddObservedObject(1, 1, 4, "a");
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        QVERIFY(bench.sim.Control("recorder COM1 1").contains("30020133"));
        bench.Cycle();
        QCOMPARE(bench.context.AppendedLines(4).size(), 1);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(1));
        // The recorder view shows it too.
        platform::CriticalSectionLock lock(bench.channel.LineLock());
        bench.channel.ReadJournals(bench.Fresh());
        QCOMPARE(bench.results.m_arrRecorderEntries.size(), 1);
        QCOMPARE(bench.results.m_arrRecorderEntries[0].strState, QStringLiteral("Авария"));
    }

    // Units with events recorded before polling started are caught up one read between two
    // cycles: every unit's state stays one cycle plus one read old at most.
    void theFirstPollCatchUpIsInterleaved() {
        CommTestBench bench(R"([{"address": 1}, {"address": 2}, {"address": 3}])");
        for (int address = 1; address <= 3; ++address) {
            bench.context.AddObservedObject(1, address, address, QString::number(address));
            QVERIFY(bench.sim.Control(QStringLiteral("inject COM1 %1 2").arg(address).toUtf8())
                        .startsWith("ok"));
        }
        QVERIFY(bench.OpenLine());
        for (int cycle = 1; cycle <= 3; ++cycle) {
            QCOMPARE(bench.Cycle().size(), 3);
            QCOMPARE(bench.context.Saves(), cycle);
        }
        for (int address = 1; address <= 3; ++address) {
            QCOMPARE(bench.context.AppendedLines(address).size(), 1);
        }
    }

    // A copy that keeps failing is told once, queued to the operator; its retries say so on
    // standard error only.
    void aCopyThatKeepsFailingIsToldOnce_data() {
        QTest::addColumn<bool>("countFails");
        QTest::addColumn<QString>("text");
        QTest::newRow("journal refused")
            << false << QStringLiteral("Ошибка записи регистратора в файл !");
        QTest::newRow("count not stored") << true << FakeCommContext::kCountFailureText;
    }
    void aCopyThatKeepsFailingIsToldOnce() {
        QFETCH(bool, countFails);
        QFETCH(QString, text);
        OneUnitBench bench;
        QVERIFY(bench.OpenLine());
        (countFails ? bench.context.m_bFailCountSaves : bench.context.m_bFailAppends) = true;
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        bench.Cycle();
        const QStringList told{text};
        QCOMPARE(bench.messages.Texts(), told);
        // Never a box the line would wait on.
        QCOMPARE(bench.messages.Messages().value(0).kind, platform::MessageKind::Notice);

        const auto copiesAsked = [&bench] {
            int copies = 0;
            for (const QByteArray& request : bench.RequestBytes()) {
                copies += request.size() > 2 && quint8(request[0]) == 0x64 && request[2] == 0;
            }
            return copies;
        };
        StderrCapture diagnostics;
        CycleUntil(bench, [&] { return copiesAsked() >= 2; });
        QCOMPARE(copiesAsked(), 2);
        QCOMPARE(bench.messages.Texts(), told);
        QVERIFY(diagnostics.Take().contains(QStringLiteral("Повтор копирования регистратора: ") +
                                            text));

        bench.context.m_bFailAppends = false;
        bench.context.m_bFailCountSaves = false;
        CycleUntil(bench, [&bench] { return bench.context.Saves() > 0; });
        CheckOneCopy(bench, 1);
    }

    // An event the unit records after the flagged reply that asks for a read, but before the
    // read takes the counter, is the read's: its own flag (before the read, or in the reply
    // after it) is neither journalled nor counted, the count stays the unit's, and the unit's
    // next event is journalled once.
    void anEventTheCopyTookIsNotJournalledAgain_data() {
        QTest::addColumn<bool>("flagWhilePending");
        QTest::newRow("flag while the read is pending") << true;
        QTest::newRow("flag after the read") << false;
    }
    void anEventTheCopyTookIsNotJournalledAgain() {
        QFETCH(bool, flagWhilePending);
        OneUnitBench bench;
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("inject COM1 1 2").startsWith("ok"));
        bench.PollOnly();
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        if (flagWhilePending) {
            bench.PollOnly();
        }
        QVERIFY(bench.ServeRead());
        QCOMPARE(bench.context.Saves(), 1);
        QCOMPARE(bench.context.AppendedLines(4).size(), 2);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(2));
        for (int cycle = 0; cycle < 2; ++cycle) {
            bench.Cycle();
        }
        QVERIFY(bench.context.JournalRows().isEmpty());
        QCOMPARE(bench.context.AppendedLines(4).size(), 2);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(2));

        QVERIFY(bench.sim.Control("inject COM1 1 4").startsWith("ok"));
        const StateRow row = bench.Cycle().value(0);
        QCOMPARE(bench.context.JournalRows(), QList<StateRow>{row});
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(3));
        QVERIFY(bench.sim.Control("show COM1 1").contains("counter 3 "));
    }

    void portWithoutObservedObjectsGivesNoRows() {
        CommTestBench bench(R"([{"address": 1}])");
        bench.context.AddObservedObject(2, 1, 1, "other port");
        bench.context.AddObservedObject(1, 1, 2, "not observed");
        bench.context.EditObject(1).bObserved = 0;
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.Cycle().isEmpty());
        bench.channel.Close();
        QVERIFY(bench.sim.SettledRequests(1).isEmpty());
    }

    // Each row carries its unit's link counts: a silent unit's time-outs, bad check bytes,
    // and the good replies with the time of the last one.
    void rowsCarryEachUnitsLinkCounts() {
        CommTestBench bench(R"([{"address": 1, "faults": [{"kind": "silent"}]},
                                {"address": 2, "faults": [{"kind": "badcheck", "count": 2}]},
                                {"address": 3}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        bench.context.AddObservedObject(1, 2, 2, "b");
        bench.context.AddObservedObject(1, 3, 3, "c");
        bench.channel.SetLinkThreshold({0.5, 3});
        QVERIFY(bench.OpenLine());
        QList<StateRow> rows;
        for (int cycle = 0; cycle < 3; ++cycle) {
            rows = bench.Cycle();
        }
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].link.total, (LinkCounts{3, 0, 3, 0}));
        QCOMPARE(rows[1].link.total, (LinkCounts{3, 1, 0, 2}));
        QCOMPARE(rows[2].link.total, (LinkCounts{3, 3, 0, 0}));
        QCOMPARE(rows[2].link.lastHour, rows[2].link.total);
        QVERIFY(!rows[0].link.lastGoodReply.isValid());
        QVERIFY(rows[2].link.lastGoodReply.isValid());
        // Two failures in three requests pass the 50 % set here, before "Ошиб.КС" shows.
        QVERIFY(rows[0].link.bDegraded);
        QVERIFY(rows[1].link.bDegraded);
        QVERIFY(!rows[1].bLinkFault);
        QVERIFY(!rows[2].link.bDegraded);
    }

    // A line whose device goes away is closed for the poll thread to open anew; polling goes
    // on and nothing is said here (the poll thread tells it, once).
    void lineThatDisappearsIsClosedForReopening() {
        CommTestBench bench(R"([{"address": 1}, {"address": 2}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        bench.context.AddObservedObject(1, 2, 2, "b");
        QVERIFY(bench.OpenLine());
        bench.channel.BeginPolling();
        QCOMPARE(bench.Cycle().size(), 2);
        bench.sim.Kill();
        bench.Cycle();
        QVERIFY(bench.messages.Texts().isEmpty());
        QVERIFY(bench.channel.IsPolling());
        QVERIFY(CPortChannelProbe::LineLost(bench.channel));
        QVERIFY(!bench.channel.IsOpen());
        QVERIFY(!bench.channel.Open());
        QVERIFY(CPortChannelProbe::LineLost(bench.channel));
    }

    // Units 1 and 3 answer 125 ms after each request: past their 100 ms wait, inside the pause
    // before the next unit's request. Unit 2 is silent, unit 4 has an event. Each unit's clock
    // stands at its own second, so a reply's time tells whose it is.
    void aLateReplyIsThrownAwayNotReadAsTheNextUnits() {
        CommTestBench bench(R"([
            {"address": 1, "clock": "2007-03-14T10:22:01", "frozen": true,
             "faults": [{"kind": "delay", "value": 125}]},
            {"address": 2, "clock": "2007-03-14T10:22:02", "frozen": true,
             "faults": [{"kind": "silent"}]},
            {"address": 3, "clock": "2007-03-14T10:22:03", "frozen": true,
             "faults": [{"kind": "delay", "value": 125}]},
            {"address": 4, "clock": "2007-03-14T10:22:04", "frozen": true},
            {"address": 5, "clock": "2007-03-14T10:22:05", "frozen": true}])");
        for (int address = 1; address <= 5; ++address) {
            bench.context.AddObservedObject(1, address, address, QStringLiteral("%1").arg(address));
        }
        for (int address = 1; address <= 5; ++address) {
            bench.Steady(address);  // a flagged reply is journalled, not copied
        }
        bench.channel.Trace().Want(true);
        QVERIFY(bench.OpenLine());
        QVERIFY(bench.sim.Control("inject COM1 4 3").startsWith("ok"));
        const auto ownTime = [](int address) {
            return QStringLiteral("14/03/07 10:22:0%1").arg(address);
        };

        for (int cycle = 1; cycle <= 4; ++cycle) {
            const QList<StateRow> rows = bench.Cycle();
            QCOMPARE(rows.size(), 5);
            // The event stays on its unit, the unit after it stays quiet.
            QCOMPARE(rows[3].strState, QStringLiteral("Авария"));
            QCOMPARE(rows[3].strTime, ownTime(4));
            QCOMPARE(rows[4].strState, QStringLiteral("Норм"));
            QCOMPARE(rows[4].strTime, ownTime(5));
            // A late unit's reply read on time after a slow wake-up is its own; never another's.
            for (int address : {1, 3}) {
                const StateRow& row = rows[address - 1];
                QVERIFY2(row.strState.isEmpty() || row.strTime == ownTime(address) ||
                             row.strState == QStringLiteral("Нет связи"),
                         qPrintable(row.strTime));
            }
            // The silent unit after a late one never looks alive.
            QCOMPARE(rows[1].strState, cycle < 4 ? QString() : QStringLiteral("Нет связи"));
        }
        QList<int> eventIds;
        QList<int> lostIds;
        for (const StateRow& row : bench.context.JournalRows()) {
            (row.nEventCode > 0 ? eventIds : lostIds).append(row.nId);
        }
        QCOMPARE(eventIds, QList<int>{4});
        QCOMPARE(lostIds.count(2), 1);
        QVERIFY(!lostIds.contains(4) && !lostIds.contains(5));

        // The trace shows the late bytes thrown away under the request they answer, and every
        // reply that was taken under its own unit's request.
        int discarded = 0;
        for (const TraceFrame& frame : bench.channel.Trace().Since(0)) {
            if (frame.bSent) {
                continue;
            }
            const QString meaning = DescribeFrame(frame).strMeaning;
            if (frame.bDiscarded) {
                ++discarded;
                QVERIFY(frame.nAddress == 1 || frame.nAddress == 3);
                QVERIFY2(meaning.startsWith(QStringLiteral("отброшено 7 байт: ")) &&
                             meaning.endsWith(ownTime(frame.nAddress)),
                         qPrintable(meaning));
            } else {
                QVERIFY(frame.nAddress != 2);
                QVERIFY2(meaning.endsWith(ownTime(frame.nAddress)), qPrintable(meaning));
            }
        }
        QVERIFY(discarded >= 1);
    }

    // A line that is away: every unit reads "Нет связи" at once; one journal line per unit and
    // outage, none again for a unit already lost, nor for one still silent once it is back.
    void aLineAwayLosesEveryUnitOncePerOutage() {
        CommTestBench bench(R"([{"address": 1}, {"address": 2, "faults": [{"kind": "silent"}]}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        bench.context.AddObservedObject(1, 2, 2, "b");
        QVERIFY(bench.OpenLine());
        for (int cycle = 0; cycle < 4; ++cycle) {
            bench.Cycle();
        }
        QCOMPARE(bench.context.JournalRows().size(), 1);  // unit 2's outage
        bench.beeps.Take();
        const int raised = bench.window.m_nRaised.load();

        QCOMPARE(bench.sim.Control("unplug COM1"), QString("ok"));
        bench.Cycle();
        QVERIFY(!bench.channel.IsConfigured());
        const auto away = [&bench](bool alert) {
            platform::CriticalSectionLock lock(bench.channel.LineLock());
            bench.channel.MarkLineAway(alert);
            return bench.channel.StateRows();
        };
        for (bool alert : {true, false, false}) {
            const QList<StateRow> rows = away(alert);
            QCOMPARE(rows.size(), 2);
            for (int i = 0; i < 2; ++i) {
                QCOMPARE(rows[i].nId, i + 1);
                QCOMPARE(rows[i].strState, QStringLiteral("Нет связи"));
                QVERIFY(rows[i].bLinkFault);
                QCOMPARE(rows[i].nEventCode, 0);
                QVERIFY(QDateTime::fromString(rows[i].strTime, "dd/MM/yyyy HH:mm:ss").isValid());
            }
            QCOMPARE(bench.beeps.Take(), alert ? Beeps{kAlarmBeep} : Beeps());
            QCOMPARE(bench.window.m_nRaised.load(), raised + 1);
        }
        QList<StateRow> journal = bench.context.JournalRows();
        QCOMPARE(journal.size(), 2);
        QCOMPARE(journal[1].nId, 1);
        QCOMPARE(journal[1].strState, QStringLiteral("Нет связи"));

        // Back: the first reply is the unit's again; the silent one stays lost without a line.
        QCOMPARE(bench.sim.Control("plug COM1"), QString("ok"));
        QVERIFY(bench.OpenLine());
        const QList<StateRow> rows = bench.Cycle();
        QCOMPARE(rows[0].strState, QStringLiteral("Норм"));
        QVERIFY(!rows[0].bLinkFault);
        QCOMPARE(rows[1].strState, QStringLiteral("Нет связи"));
        QCOMPARE(bench.context.JournalRows().size(), 2);

        // The next outage of the line is a new one for the unit that answered in between.
        bench.channel.Close();
        away(true);
        journal = bench.context.JournalRows();
        QCOMPARE(journal.size(), 3);
        QCOMPARE(journal[2].nId, 1);
    }
};

QTEST_GUILESS_MAIN(PollCycleTest)
#include "test_poll_cycle.moc"
