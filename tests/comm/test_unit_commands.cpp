/*
 * Checks the commands a port channel sends to its units: reading, setting and broadcasting clocks,
 * resetting, writing memory bytes and clearing recorders. A test sets up simulated units, runs a
 * command and compares what matters for it: the exact request frames, the results and messages, or
 * the unit's own state. A reset or a clear counts as done only when a recorder block read back
 * afterwards shows the expected counter, and only then does the stored count follow. A count out
 * of step with the unit's counter would make later reads repeat or miss events.
 */
#include "comm/ClockSetting.h"
#include "comm/Protocol.h"
#include "tests/comm/CommTestBench.h"
#include "tests/support/PortChannelProbe.h"

#include <QtTest>

using namespace protocol;

namespace {

QByteArray Bytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

// Gives a setting whose two clock sources return one fixed moment, and captures it. The lambdas
// hold the moment by value, because the setting outlives this call's argument.
ClockSetting At(const QDateTime& moment) {
    ClockSetting setting([moment] { return std::optional(moment); },
                         [moment] { return std::optional(moment); });
    setting.Capture();
    return setting;
}

}  // namespace

class UnitCommandsTest : public QObject {
    Q_OBJECT

private slots:
    // A unit that does not answer within the wait, or answers only after it (and before the
    // next request): it is told as not answering, and the unit after it reads its own clock.
    void readClocksWithAMiddleUnitThatMissesItsWait_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("silent") << QByteArray(R"({"kind": "silent"})");
        QTest::newRow("300 ms late") << QByteArray(R"({"kind": "delay", "value": 300})");
    }
    void readClocksWithAMiddleUnitThatMissesItsWait() {
        QFETCH(QByteArray, fault);
        CommTestBench bench(R"([{"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true},
                                {"address": 2, "clock": "2001-01-01T00:00:01", "frozen": true,
                                 "faults": [)" +
                            fault + R"(]},
                                {"address": 3, "clock": "2010-12-31T23:59:58", "frozen": true}])");
        bench.context.AddObservedObject(1, 1, 11, "Ввод 1");
        bench.context.AddObservedObject(1, 2, 12, "Ввод 2");
        bench.context.AddObservedObject(1, 3, 13, "Ввод 3");
        // On another port, so this channel must leave it alone: the requests below go to three
        // units only.
        bench.context.AddObservedObject(2, 1, 14, "Другой порт");
        QVERIFY(bench.OpenLine());
        bench.channel.ReadUnitClocks(bench.Fresh());

        // The unit that missed its wait gives no row, and the rows on either side keep their own
        // ids, so no reply was credited to a neighbour.
        QCOMPARE(bench.results.m_arrClockResults,
                 (QList<ClockResult>{{11, "Ввод 1", "14/03/07 10:22:05"},
                                     {13, "Ввод 3", "31/02/10 23:59:58"}}));
        const auto shown = bench.messages.Messages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text,
                 QStringLiteral("Нет связи с объектом \"Ввод 2\" ! Порт : 1, адрес : 2"));
        QCOMPARE(shown[0].kind, platform::MessageKind::Notice);
        QVERIFY(bench.results.m_apNotices[2]);
        // The notice carries the address 2, not the object id 12, and is kept at that address.
        QCOMPARE(*bench.results.m_apNotices[2], (CommErrorNotice{2, "Ввод 2", 10, 1}));
        QVERIFY(!bench.results.m_apNotices[1] && !bench.results.m_apNotices[3]);
        // One request to each unit: a missed reply is not asked for again, which would hold up the
        // units after it.
        QCOMPARE(bench.RequestBytes(), (QList<QByteArray>{Bytes(BuildReadClockRequest(1)),
                                                          Bytes(BuildReadClockRequest(2)),
                                                          Bytes(BuildReadClockRequest(3))}));
    }

    // One bad reply is enough to fail a clock read, unlike a recorder block, which is asked again.
    // The single fault is then used up, so the second read succeeds.
    void clockReplyWithABadCheckByte() {
        CommTestBench bench(R"([{"address": 4, "faults": [{"kind": "badcheck", "count": 1}]}])");
        bench.context.AddObservedObject(1, 4, 7, "Ф4");
        QVERIFY(bench.OpenLine());
        bench.channel.ReadUnitClocks(bench.Fresh());
        QVERIFY(bench.results.m_arrClockResults.isEmpty());
        QCOMPARE(bench.messages.Texts(),
                 QStringList{"Ошибка контрольной суммы при запросе объекта \"Ф4\" ! Порт : 1, "
                             "адрес : 4"});
        QCOMPARE(bench.results.m_apNotices[4]->nCode, CommErrorNotice::kBadCheckByte);
        // The next read is good again and replaces nothing but the results.
        bench.channel.ReadUnitClocks(bench.Fresh());
        QCOMPARE(bench.results.m_arrClockResults.size(), 1);
    }

    // A unit does not answer a set clock, so the only proof is to read the clock back.
    void setClocksSendsTheDateAndTheUnitKeepsIt() {
        CommTestBench bench(R"([{"address": 5}])");
        bench.context.AddObservedObject(1, 5, 1, "Ячейка 5");
        QVERIFY(bench.OpenLine());
        bench.channel.SetUnitClocks(At(QDateTime(QDate(2007, 3, 14), QTime(10, 22, 5))),
                                    bench.Fresh());
        // Command 6A, address 05, then in decimal digits 05 22 10 for 10:22:05 and, at the end, 14
        // 03 07 for the date. The last byte is the inverted exclusive-or of the nine before it:
        // they give 4C, inverted B3.
        QCOMPARE(ToHex(bench.RequestBytes().value(0)), QByteArray("6A 05 05 22 10 04 14 03 07 B3"));
        QVERIFY(bench.messages.Texts().isEmpty());
        QVERIFY(bench.sim.Replies().isEmpty());
        bench.channel.ReadUnitClocks(bench.Fresh());
        QCOMPARE(bench.results.m_arrClockResults.size(), 1);
        // The unit's clock runs on after it is set, so the seconds are left out of the comparison.
        QVERIFY2(bench.results.m_arrClockResults[0].strDateTime.startsWith("14/03/07 10:22:"),
                 qPrintable(bench.results.m_arrClockResults[0].strDateTime));
    }

    // The setting was captured for 2001, yet the frame must carry today: a broadcast takes the
    // time as it is sent. No object has been added yet, so it does not depend on the observed ones
    // either.
    void broadcastGoesToAddressZeroWithTheTimeOfSending() {
        CommTestBench bench(R"([{"address": 1, "clock": "2001-01-01T00:00:00"},
                                {"address": 2, "clock": "2001-01-01T00:00:00"}])");
        QVERIFY(bench.OpenLine());
        ClockSetting setting = At(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
        const QDate today = QDate::currentDate();
        bench.channel.BroadcastClock(setting);
        const QList<QByteArray> requests = bench.RequestBytes();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].size(), 10);
        QCOMPARE(quint8(requests[0][0]), quint8(0x6A));
        QCOMPARE(quint8(requests[0][1]), quint8(0));
        // The day is packed as two decimal digits: 14 becomes 1 << 4 | 4, which is 0x14.
        QCOMPARE(quint8(requests[0][6]), quint8((today.day() / 10) << 4 | today.day() % 10));
        QVERIFY(bench.sim.Replies().isEmpty());
        // Every unit took it: their clocks now read today.
        bench.context.AddObservedObject(1, 1, 1, "a");
        bench.context.AddObservedObject(1, 2, 2, "b");
        bench.channel.ReadUnitClocks(bench.Fresh());
        QCOMPARE(bench.results.m_arrClockResults.size(), 2);
        for (const ClockResult& result : bench.results.m_arrClockResults) {
            QVERIFY2(result.strDateTime.startsWith(today.toString("dd/")),
                     qPrintable(result.strDateTime));
        }
    }

    // Each reset is confirmed by the unit's counter (one recorder block) before it is
    // journalled and counted; the count follows the counter.
    void resetJournalsAndCounts() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 4}}, {"address": 2}])");
        bench.context.AddObservedObject(1, 1, 21, "Первый", 4);
        bench.context.AddObservedObject(1, 2, 22, "Второй", 0);
        QVERIFY(bench.OpenLine());
        bench.channel.ResetUnits(bench.Fresh());
        // Units are handled one at a time, each reset followed by its own check. The block at
        // offset 0 is enough, as the counter is in the header there. The counts go from 4 to 5 and
        // from 0 to 1.
        QCOMPARE(bench.RequestBytes(),
                 (QList<QByteArray>{
                     Bytes(BuildResetRequest(1)), Bytes(BuildReadRecorderBlockRequest(1, 0)),
                     Bytes(BuildResetRequest(2)), Bytes(BuildReadRecorderBlockRequest(2, 0))}));
        const QList<StateRow> rows = bench.context.JournalRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].nId, 21);
        QCOMPARE(rows[0].strState, QStringLiteral("Сброс"));
        QCOMPARE(rows[0].nEventCode, 0);
        QVERIFY(rows[0].strMessage.isEmpty());
        QVERIFY(QDateTime::fromString(rows[1].strTime, "dd/MM/yyyy HH:mm:ss").isValid());
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(5));
        QCOMPARE(bench.context.Objects()[1].wEventCount, std::uint16_t(1));
        // Each count is stored as its line is written, not when the command ends.
        QCOMPARE(bench.context.SavedCountIds(), (QList<int>{21, 22}));
        QCOMPARE(bench.results.m_arrDoneIds, (QList<int>{21, 22}));
        QVERIFY(bench.sim.Control("show COM1 2").contains("state 2"));
        QVERIFY(bench.messages.Texts().isEmpty());
    }

    // A reset the unit did not hear is told and neither journalled nor counted: counted, it
    // would put the count past the unit's counter.
    void aResetTheUnitDidNotHearIsNotCounted() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 4}}])");
        bench.context.AddObservedObject(1, 1, 21, "Первый", 4);
        QVERIFY(bench.OpenLine());
        // The fault takes only the reset; the block read after it is answered and still shows 4,
        // equal to the stored count, so the reset is told as not confirmed.
        QVERIFY(bench.sim.Control("fault COM1 1 silent - 1").startsWith("ok"));
        bench.channel.ResetUnits(bench.Fresh());
        QVERIFY(bench.context.JournalRows().isEmpty());
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(4));
        QVERIFY(bench.results.m_arrDoneIds.isEmpty());
        QCOMPARE(bench.messages.Texts(), QStringList{"Сброс не подтвержден: объект 21"});
        QVERIFY(bench.sim.Control("show COM1 1").contains("counter 4 "));
    }

    // Events the unit recorded before the reset and not journalled yet go first, from its
    // recorder; then the reset's own line, each with its count.
    void aResetAfterUnjournalledEventsTakesThemFirst() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 4}}])");
        bench.context.AddObservedObject(1, 1, 21, "Первый", 2);
        QVERIFY(bench.OpenLine());
        bench.channel.ResetUnits(bench.Fresh());
        // The unit holds 4 events and 2 are journalled, so entries 3 and 4 are appended first.
        // With the reset's own line the count becomes 2 + 2 + 1 = 5, the unit's counter.
        QCOMPARE(bench.context.AppendedLines(21).size(), 2);
        QCOMPARE(bench.context.JournalRows().size(), 1);
        QCOMPARE(bench.context.JournalRows()[0].strState, QStringLiteral("Сброс"));
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(5));
    }

    // A reset whose line the journal refused is not counted: the next read takes it.
    void aResetTheJournalRefusedIsNotCounted() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 4}}])");
        bench.context.AddObservedObject(1, 1, 21, "Первый", 4);
        bench.context.m_bFailJournal = true;
        QVERIFY(bench.OpenLine());
        bench.channel.ResetUnits(bench.Fresh());
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(4));
        QVERIFY(bench.context.SavedCountIds().isEmpty());
        // The unit is now at 5 and the count at 4. The flag asks for another read, so that the
        // reset is fetched from the recorder.
        QVERIFY(CPortChannelProbe::UnitEvents(bench.channel, 1).bReadWanted);
    }

    void writeByteFrames() {
        CommTestBench bench(R"([{"address": 3}])");
        bench.context.AddObservedObject(1, 3, 1, "a");
        QVERIFY(bench.OpenLine());
        // No address is given: the byte goes to the observed object's unit. The write is sent once
        // and nothing is read back, so the test asks the simulator whether it arrived.
        bench.channel.WriteUnitByte(0x10, 0x7F, bench.Fresh());
        QCOMPARE(bench.RequestBytes(),
                 QList<QByteArray>{Bytes(BuildWriteMemoryByteRequest(3, 0x10, 0x7F))});
        QVERIFY(bench.sim.Control("recorder COM1 3").contains("7f", Qt::CaseInsensitive));
    }

    void clearSendsTheClearedImageInOrder() {
        CommTestBench bench(R"([{"address": 6, "recorder": {"fill": 10}}])");
        bench.context.AddObservedObject(1, 6, 1, "a", 10);
        QVERIFY(bench.OpenLine());
        bench.channel.ClearRecorders(bench.Fresh());
        const QList<QByteArray> requests = bench.RequestBytes();
        // The clear, then one block to see the counter at 0.
        QCOMPARE(requests.size(), 257);
        const RecorderImage cleared = ClearedRecorderImage();
        // The clear is 256 single-byte writes in ascending order, each with its offset in one
        // byte, which 255 still fits.
        for (int k = 0; k < 256; ++k) {
            QCOMPARE(requests[k],
                     Bytes(BuildWriteMemoryByteRequest(6, Byte(k), cleared[size_t(k)])));
        }
        QCOMPARE(requests[256], Bytes(BuildReadRecorderBlockRequest(6, 0)));
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(0));
        const QByteArray image = QByteArray(reinterpret_cast<const char*>(cleared.data()), 256);
        QVERIFY(bench.sim.Control("recorder COM1 6").contains(image.toHex()));
    }

    // A clear the unit did not hear leaves the count, and says so: a count of 0 against the
    // old counter would have the next read journal the whole ring again.
    void aClearTheUnitDidNotHearKeepsTheCount() {
        // Exactly the 256 writes go unheard; the check that follows, the 257th request, is
        // answered with the old counter 10.
        CommTestBench bench(R"([{"address": 6, "recorder": {"fill": 10},
                                 "faults": [{"kind": "silent", "count": 256}]}])");
        bench.context.AddObservedObject(1, 6, 1, "a", 10);
        QVERIFY(bench.OpenLine());
        bench.channel.ClearRecorders(bench.Fresh());
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(10));
        QVERIFY(bench.results.m_arrDoneIds.isEmpty());
        QCOMPARE(bench.messages.Texts(),
                 QStringList{"Очистка регистратора не подтверждена: объект 1"});
    }

    // The line is never opened here, so the commands must do nothing: no request, no message and
    // no change to the stored count.
    void unconfiguredChannelDoesNothing() {
        CommTestBench bench(R"([{"address": 1}])");
        bench.context.AddObservedObject(1, 1, 1, "a", 3);
        bench.channel.ReadUnitClocks(bench.Fresh());
        bench.channel.ResetUnits(bench.Fresh());
        bench.channel.ClearRecorders(bench.Fresh());
        QVERIFY(bench.sim.SettledRequests(1).isEmpty());
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(3));
        QVERIFY(bench.messages.Texts().isEmpty());
    }

    void vanishedLineEndsTheCommandWithAMessage() {
        CommTestBench bench(R"([{"address": 1}, {"address": 2}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        bench.context.AddObservedObject(1, 2, 2, "b");
        QVERIFY(bench.OpenLine());
        bench.sim.Kill();
        bench.channel.ReadUnitClocks(bench.Fresh());
        // Two units are due but one message is expected: a failed write means the line itself is
        // gone, so the command ends instead of going on to the second unit.
        QCOMPARE(bench.messages.Texts(), QStringList{"Ошибка записи в порт !"});
        QVERIFY(bench.results.m_arrClockResults.isEmpty());
    }
};

QTEST_GUILESS_MAIN(UnitCommandsTest)
#include "test_unit_commands.moc"
