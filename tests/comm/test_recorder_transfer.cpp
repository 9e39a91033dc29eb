/*
 * Runs a port channel against a simulated line and checks how recorder images are fetched, shown
 * and journalled. Each test describes its units in JSON, adds the observed objects and opens the
 * line before it gives a command. Entries read for the operator land in the bench's results;
 * entries copied to the journal land in its context, with the stored event count that decides how
 * many are still owed. Where the simulator makes up the events, expected values come from the
 * unit's own image.
 */
#include "comm/RecorderRing.h"
#include "tests/comm/CommTestBench.h"
#include "tests/support/StderrCapture.h"

#include <QDate>
#include <QtTest>

using namespace protocol;

namespace {

// Asks the simulator directly, so a test can compare what crossed the line with what the unit
// holds. The image is the last word of the answer, in hex; anything but exactly kRecorderSize
// bytes gives an image of zeros.
RecorderImage ImageOfUnit(SimProcess& sim, int address) {
    const QString answer = sim.Control(QStringLiteral("recorder COM1 %1").arg(address));
    const QByteArray hex = answer.section(u' ', -1).toLatin1();
    const QByteArray bytes = QByteArray::fromHex(hex);
    RecorderImage image{};
    if (bytes.size() == kRecorderSize) {
        std::copy(bytes.begin(), bytes.end(), image.begin());
    }
    return image;
}

// A slot keeps no year, so the current one is passed in. The offset must leave four bytes in the
// image: 252 is the last that fits.
QString SlotTime(const RecorderImage& image, int offset) {
    return ParseRecorderSlot(std::span<const Byte, 4>(&image[size_t(offset)], 4),
                             QDate::currentDate().year())
        .strTime;
}

}  // namespace

class RecorderTransferTest : public QObject {
    Q_OBJECT

private slots:
    // An empty recorder is a successful read: no entry, no message, yet the copy still saves once.
    // It also fetches the image again instead of using the one just read for the view.
    void clearedRecorderGivesNothing() {
        CommTestBench bench(R"([{"address": 1}])");
        bench.context.AddObservedObject(1, 1, 5, "Пустой");
        QVERIFY(bench.OpenLine());
        bench.channel.ReadJournals(bench.Fresh());
        QVERIFY(bench.results.m_arrRecorderEntries.isEmpty());
        bench.channel.CopyRecorders(bench.Fresh());
        QVERIFY(bench.context.AppendedLines(5).isEmpty());
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(0));
        QCOMPARE(bench.context.Saves(), 1);
        QCOMPARE(bench.sim.Requests().size(), 16);  // two whole images, eight blocks each
        QVERIFY(bench.messages.Texts().isEmpty());
    }

    // The view lists the latest event first, while the journal is appended to and so has to grow
    // in time order. The unit's events are from 2007, but both outputs show the current year.
    void twoEntriesNewestFirstJournalledOldestFirst() {
        CommTestBench bench(R"([{"address": 2, "recorder": {"events": [
            {"event": 3, "state": 0, "time": "2007-03-14T10:20"},
            {"event": 0, "state": 2, "time": "2007-03-14T10:21"}]}}])");
        bench.context.AddObservedObject(1, 2, 9, "Ячейка");
        bench.context.m_rules.insert(3, "Дуга в отсеке");
        QVERIFY(bench.OpenLine());
        const int year = QDate::currentDate().year();
        bench.channel.ReadJournals(bench.Fresh());
        const QList<RecorderEntry> expected{
            {9, "Ячейка", "Сброс", "", QString("14/03/%1 10:21").arg(year)},
            {9, "Ячейка", "Авария", "Дуга в отсеке", QString("14/03/%1 10:20").arg(year)}};
        QCOMPARE(bench.results.m_arrRecorderEntries, expected);

        bench.channel.CopyRecorders(bench.Fresh());
        QCOMPARE(bench.context.AppendedLines(9),
                 (QStringList{QString("9, Ячейка, Авария, Дуга в отсеке, 14/03/%1 10:20").arg(year),
                              QString("9, Ячейка, Сброс, , 14/03/%1 10:21").arg(year)}));
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(2));
        QCOMPARE(bench.context.Saves(), 1);
    }

    // A full ring holds 63 entries, not 64, because the first four of the 256 bytes are the
    // header. With writing due to go on at 100, the slot at 96 is the newest and the one at 100
    // the oldest.
    void fullRingAtWritePosition100() {
        // A fixed clock: the generated events must not include one whose slot reads as empty
        // (its four bytes' exclusive-or is 0), as some moments' slots do.
        CommTestBench bench(R"([{"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true,
                                 "recorder": {"writePosition": 100, "fill": 63}}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        QVERIFY(bench.OpenLine());
        const RecorderImage image = ImageOfUnit(bench.sim, 1);
        QCOMPARE(RecorderWritePosition(image), 100);
        QCOMPARE(WalkRecorderRing(image).size(), size_t(63));
        bench.channel.ReadJournals(bench.Fresh());
        const QList<RecorderEntry>& entries = bench.results.m_arrRecorderEntries;
        QCOMPARE(entries.size(), 63);
        // Going back from 96 in steps of 4, indexes 0 to 23 cover offsets 96 to 4. Offset 0 is the
        // header, so index 24 wraps to 252, and index 62 ends at 252 - 38 * 4 = 100.
        QCOMPARE(entries.first().strTime, SlotTime(image, 96));
        QCOMPARE(entries[24].strTime, SlotTime(image, 252));
        QCOMPARE(entries.last().strTime, SlotTime(image, 100));
    }

    // Of 70 events the ring still holds the latest 63. The stored count goes to 70 all the same:
    // left at 63, it would make the next copy take 7 entries already journalled.
    void counterBeyondARingCopiesOneRing() {
        CommTestBench bench(R"([{"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true,
                                 "recorder": {"fill": 63, "counter": 70}}])");
        bench.context.AddObservedObject(1, 1, 3, "a");
        QVERIFY(bench.OpenLine());
        bench.channel.CopyRecorders(bench.Fresh());
        QCOMPARE(bench.context.AppendedLines(3).size(), 63);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(70));
    }

    // A clear cut short leaves the unit counting from 0 under an old stored count: the
    // recorder was cleared, so its entries are taken from the first one, and that is said.
    void counterBelowTheJournalledCount_data() {
        // In the first two rows the stored count is above the unit's counter by 8 and by 98, less
        // and more than a ring, and the outcome must not differ. The last row has nothing to copy,
        // yet the count must drop from 40 to 0.
        QTest::addColumn<int>("fill");
        QTest::addColumn<int>("journalled");
        QTest::newRow("within a ring") << 2 << 10;
        QTest::newRow("beyond a ring") << 2 << 100;
        QTest::newRow("none since the clear") << 0 << 40;
    }
    // A difference such as 2 - 10, taken in the count's 16 bits, would be 65528 and look like a
    // whole ring to copy. Exactly fill entries are expected instead.
    void counterBelowTheJournalledCount() {
        QFETCH(int, fill);
        QFETCH(int, journalled);
        CommTestBench bench(
            QStringLiteral(R"([{"address": 1, "recorder": {"fill": %1}}])").arg(fill).toUtf8());
        bench.context.AddObservedObject(1, 1, 3, "a", journalled);
        QVERIFY(bench.OpenLine());
        StderrCapture stderrText;
        bench.channel.CopyRecorders(bench.Fresh());
        const QString diagnostic = stderrText.Take();
        QCOMPARE(bench.context.AppendedLines(3).size(), fill);
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(fill));
        QCOMPARE(bench.results.m_arrCopiedIds, QList<int>{3});
        QVERIFY2(diagnostic.contains(QStringLiteral("регистратор был очищен")) &&
                     diagnostic.contains(QStringLiteral("объект 3")),
                 qPrintable(diagnostic));
        // Told to the operator too, without holding the line.
        QCOMPARE(bench.messages.Messages().size(), 1);
        QVERIFY(bench.messages.Texts()[0].contains(QStringLiteral("регистратор был очищен")));
        QCOMPARE(bench.messages.Messages()[0].kind, platform::MessageKind::Notice);
    }

    // The first block is asked four times and the other seven once, 11 requests in all. Repeats
    // that end well are not told to the operator.
    void blockBadThreeTimesThenGoodIsAccepted() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 2},
                                 "faults": [{"kind": "badcheck", "count": 3}]}])");
        bench.context.AddObservedObject(1, 1, 3, "a");
        QVERIFY(bench.OpenLine());
        bench.channel.CopyRecorders(bench.Fresh());
        QCOMPARE(bench.sim.Requests().size(), 8 + 3);
        QCOMPARE(bench.context.AppendedLines(3).size(), 2);
        QVERIFY(bench.messages.Texts().isEmpty());
    }

    // The fourth bad reply to a block ends the transfer. Eight faults therefore last for two
    // commands: four spoil the copy, the other four the journal read below.
    void fourBadBlocksEndTheObjectsTransfer() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 2},
                                 "faults": [{"kind": "badcheck", "count": 8}]},
                                {"address": 2, "recorder": {"fill": 1}}])");
        bench.context.AddObservedObject(1, 1, 3, "a", 0);
        bench.context.AddObservedObject(1, 2, 4, "b", 0);
        QVERIFY(bench.OpenLine());
        bench.channel.CopyRecorders(bench.Fresh());
        QCOMPARE(bench.messages.Texts(),
                 QStringList{"Ошибка контрольной суммы при копировании регистратора в файл ! "
                             "порт - 1, адрес - 1"});
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(0));
        QVERIFY(bench.context.AppendedLines(3).isEmpty());
        // The next object is still copied.
        QCOMPARE(bench.context.AppendedLines(4).size(), 1);

        // For the operator's view the same failure is a notice on the unit.
        bench.messages.Clear();
        bench.channel.ReadJournals(bench.Fresh());
        QCOMPARE(bench.results.m_apNotices[1]->nCode, CommErrorNotice::kBadCheckByte);
        // The entry is the second unit's. It was copied a moment ago and is still shown, because
        // the view does not depend on the stored count.
        QCOMPARE(bench.results.m_arrRecorderEntries.size(), 1);
    }

    // Five stray bytes before the first block's reply: its check fails, and the bytes left over
    // after it are thrown away before the block is asked again, so the repeat reads clean.
    // Without that, each later block would be read shifted by five bytes (a rotated frame
    // passes the check).
    void bytesLeftOverFromABadBlockAreThrownAwayBeforeTheRepeat() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 40},
                                 "faults": [{"kind": "noise", "value": 5, "count": 1}]}])");
        bench.context.AddObservedObject(1, 1, 3, "a");
        bench.channel.Trace().Want(true);
        QVERIFY(bench.OpenLine());
        bench.channel.ReadDumps(bench.Fresh());
        const QList<DumpRow>& rows = bench.results.m_arrDumpRows;
        QCOMPARE(rows.size(), 64);
        QVERIFY(bench.messages.Texts().isEmpty());
        QVERIFY(!bench.results.m_apNotices[1]);
        // Every block after the first is the unit's own, not shifted by the stray bytes. (The
        // first is too, unless the random bytes happened to pass the check.)
        const RecorderImage image = ImageOfUnit(bench.sim, 1);
        const auto hex = [&image](int at) { return QString::asprintf("%X", image[size_t(at)]); };
        for (int offset = kRecorderBlockSize; offset < kRecorderSize; offset += 4) {
            const DumpRow& row = rows[offset / 4];
            QCOMPARE((QStringList{row.strByte0, row.strByte1, row.strByte2, row.strByte3}),
                     (QStringList{hex(offset), hex(offset + 1), hex(offset + 2), hex(offset + 3)}));
        }
        QList<TraceFrame> discarded;
        for (const TraceFrame& frame : bench.channel.Trace().Since(0)) {
            if (frame.bDiscarded) {
                discarded.append(frame);
            }
        }
        // The noise pushed the last five bytes of the true reply past the length that was read.
        // They are traced once, under the unit and command being asked.
        QCOMPARE(discarded.size(), 1);
        QCOMPARE(discarded[0].bytes.size(), 5);
        QCOMPARE(discarded[0].nAddress, 1);
        QCOMPARE(discarded[0].command, kReadRecorderBlock);
    }

    // Both commands leave a notice at the unit's address, but only the dump puts the object's name
    // in it. Without an image nothing is saved.
    void silentUnitNoticesWithoutNameWhenCopying() {
        CommTestBench bench(R"([{"address": 1, "faults": [{"kind": "silent"}]}])");
        bench.context.AddObservedObject(1, 1, 3, "Молчун");
        QVERIFY(bench.OpenLine());
        bench.channel.CopyRecorders(bench.Fresh());
        QCOMPARE(bench.results.m_apNotices[1]->strName, QString());
        bench.channel.ReadDumps(bench.Fresh());
        QCOMPARE(bench.results.m_apNotices[1]->strName, QStringLiteral("Молчун"));
        QVERIFY(bench.results.m_arrDumpRows.isEmpty());
        QCOMPARE(bench.context.Saves(), 0);
    }

    void dumpShowsSixtyFourRows() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 1}}])");
        bench.context.AddObservedObject(1, 1, 8, "a");
        QVERIFY(bench.OpenLine());
        bench.channel.ReadDumps(bench.Fresh());
        const QList<DumpRow>& rows = bench.results.m_arrDumpRows;
        QCOMPARE(rows.size(), 64);
        // The header of a ring with one entry: AA, the next write position 8, one slot past the
        // first at 4, and the counter 1 in two bytes, high byte first.
        QCOMPARE(rows[0], (DumpRow{8, "0", "AA", "8", "0", "1"}));
        QCOMPARE(rows[63].strOffset, QStringLiteral("FC"));
        QCOMPARE(rows[63].strByte0, QStringLiteral("FF"));
    }

    // The count may rise only after the file has taken the lines. Kept at 0, it leaves both
    // entries to a later copy; raised early, it would lose them.
    void journalThatCannotBeWrittenKeepsTheCount() {
        CommTestBench bench(R"([{"address": 1, "recorder": {"fill": 2}}])");
        bench.context.AddObservedObject(1, 1, 3, "a", 0);
        bench.context.m_bFailAppends = true;
        QVERIFY(bench.OpenLine());
        bench.channel.CopyRecorders(bench.Fresh());
        QCOMPARE(bench.messages.Texts(), QStringList{"Ошибка записи регистратора в файл !"});
        QCOMPARE(bench.context.Objects()[0].wEventCount, std::uint16_t(0));
        QCOMPARE(bench.context.Saves(), 0);
    }
};

QTEST_GUILESS_MAIN(RecorderTransferTest)
#include "test_recorder_transfer.moc"
