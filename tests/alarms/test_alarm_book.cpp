/*
 * Drives an AlarmBook through polling replies, operator acts and shelf ends, and checks what it
 * answers, with shelf_file and ComputeFigures tested alongside. Row and UnitRow build the reply
 * rows that Observe takes; the tests then read the outcome back through MarkOf, Summary, Tally and
 * ReviewFigures. Time is passed in as plain milliseconds, so nothing waits and each moment is
 * chosen by the test. Each test makes its own book or works on plain values, so no state passes
 * between tests. Table-driven tests take their rows from the slot of the same name ending in
 * _data, and one long test compares the book with a small model of it.
 */
#include "alarms/AlarmBook.h"
#include "alarms/ShelfFile.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <map>

using alarms::AlarmBook;
using alarms::RowMark;

namespace {

// Row stamps kUnit on the rows it builds; UnitRow replaces it where a test needs several units.
// The port is not part of the row and goes to the book as a separate argument.
constexpr int kPort = 3;
constexpr int kUnit = 12;
// Milliseconds, in 64 bits so that sums with the wall clock values used below do not overflow.
constexpr qint64 kHour = 60 * 60 * 1000;

// One step of a unit's life, at a time in seconds from the start.
struct Step {
    // The first five are replies, which Row turns into a row for Observe. The rest are acts on the
    // book itself, and for them the row's attention must stay None.
    enum Op {
        Event,     // a reply with the unit's event code (code)
        Normal,    // a reply without an event
        NoLink,    // the unit lost
        BadCheck,  // replies with a bad check byte
        Held,      // a reply missed: the last row shown again
        Ack,       // an operator acknowledges the unit
        Shelve,    // shelved for code minutes
        Unshelve,  // taken off the shelf by hand
        Expire,    // shelves whose time has come end
        Stop,      // the unit is no longer polled
    };
    Op op;
    // Read according to op: the event code for Event and Held, minutes for Shelve. The other
    // operations ignore it and the tables give 0.
    int code = 0;
    int atSeconds = 0;
    // What the step must give: what the row asked of the operator (replies only) and the
    // row's mark after it.
    AlarmAttention attention = AlarmAttention::None;
    RowMark mark = RowMark::None;
};

// Held gives the same row as Event: a repeated row looks like a fresh one, and only the last
// argument of Observe tells the book that the reply was missed.
StateRow Row(Step::Op op, int code) {
    StateRow row;
    row.nId = kUnit;
    row.strName = QStringLiteral("Ввод 1");
    switch (op) {
        case Step::Event:
        case Step::Held:
            row.nEventCode = code;
            row.strState = QStringLiteral("Авария");
            row.strMessage = QStringLiteral("Дуга");
            break;
        // A lost unit and a bad check byte both set bLinkFault and carry no event code, so
        // strState is the only difference by which the book can take them for two alarms.
        case Step::NoLink:
            row.strState = QStringLiteral("Нет связи");
            row.bLinkFault = true;
            break;
        case Step::BadCheck:
            row.strState = QStringLiteral("Ошиб.КС");
            row.bLinkFault = true;
            break;
        default:
            row.strState = QStringLiteral("Норм");
            break;
    }
    return row;
}

StateRow UnitRow(int id, Step::Op op, int code) {
    StateRow row = Row(op, code);
    row.nId = id;
    return row;
}

// Keeps the order it is given, so comparing two results checks the order of the alarms as well as
// which ones they are.
std::vector<std::uint64_t> Serials(const std::vector<alarms::Alarm>& alarms) {
    std::vector<std::uint64_t> serials;
    for (const alarms::Alarm& alarm : alarms) {
        serials.push_back(alarm.nSerial);
    }
    return serials;
}

}  // namespace

// The test tables carry these types through QVariant, which needs them declared as metatypes. The
// macro has to stand outside any namespace and before the first addColumn or QFETCH that uses the
// type.
Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(std::vector<alarms::AlarmRecord>)
Q_DECLARE_METATYPE(std::vector<qint64>)

class AlarmBookTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is one unit's story on a fresh book. A step reads: operation, code, seconds from
    // the start, expected attention, expected mark.
    void aUnitsAlarmLife_data() {
        QTest::addColumn<std::vector<Step>>("steps");
        using S = Step;
        constexpr AlarmAttention A = AlarmAttention::Announce;
        constexpr AlarmAttention R = AlarmAttention::Remind;
        constexpr AlarmAttention N = AlarmAttention::None;
        QTest::newRow("new until acknowledged, then quiet while it stands")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Event, 7, 5, R, RowMark::New},
                                 {S::Ack, 0, 6, N, RowMark::Acknowledged},
                                 {S::Event, 7, 10, N, RowMark::Acknowledged}};
        // The healthy reply at 5 s ends the acknowledged alarm, so the acknowledgement does not
        // carry over to the same code at 10 s.
        QTest::newRow("the same alarm again after the unit was normal is new")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Ack, 0, 1, N, RowMark::Acknowledged},
                                 {S::Normal, 0, 5, N, RowMark::None},
                                 {S::Event, 7, 10, A, RowMark::New}};
        // No healthy reply is needed in between: code 3 replaces the acknowledged code 7 directly
        // and has to be acknowledged itself.
        QTest::newRow("another code is a new alarm")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Ack, 0, 1, N, RowMark::Acknowledged},
                                 {S::Event, 3, 5, A, RowMark::New}};
        QTest::newRow("cleared before it was acknowledged stays until it is")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Normal, 0, 5, N, RowMark::ClearedUnacknowledged},
                                 {S::Normal, 0, 10, N, RowMark::ClearedUnacknowledged},
                                 {S::Ack, 0, 11, N, RowMark::None}};
        // The second NoLink at 5 s continues the acknowledged alarm and is quiet; the change to
        // BadCheck at 10 s starts another and is announced.
        QTest::newRow("a lost unit and a bad check byte are alarms of their own")
            << std::vector<Step>{{S::NoLink, 0, 0, A, RowMark::New},
                                 {S::Ack, 0, 1, N, RowMark::Acknowledged},
                                 {S::NoLink, 0, 5, N, RowMark::Acknowledged},
                                 {S::BadCheck, 0, 10, A, RowMark::New}};
        QTest::newRow("a missed reply alone starts nothing") << std::vector<Step>{
            {S::Held, 7, 0, N, RowMark::None}, {S::Normal, 0, 5, N, RowMark::None}};
        // The held row at 5 s gives None where a fresh reply would give Remind, as the one at 10 s
        // does. The mark stays New throughout.
        QTest::newRow("a missed reply neither ends nor renews a standing alarm")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Held, 7, 5, N, RowMark::New},
                                 {S::Event, 7, 10, R, RowMark::New}};
        // Shelved at 0 s for 30 minutes, so the end falls at 1800 s: expiry at 1740 s leaves the
        // shelf, expiry at 1800 s ends it. The alarm began under the shelf and was never
        // announced, so the reply at 1805 s must announce it, not remind.
        QTest::newRow("shelved: polled, silent, back when the shelf ends")
            << std::vector<Step>{{S::Shelve, 30, 0, N, RowMark::Shelved},
                                 {S::Event, 7, 5, N, RowMark::Shelved},
                                 {S::Expire, 0, 29 * 60, N, RowMark::Shelved},
                                 {S::Expire, 0, 30 * 60, N, RowMark::New},
                                 {S::Event, 7, 30 * 60 + 5, A, RowMark::New}};
        // The acknowledgement at 2 s is taken although the mark goes on showing Shelved; it comes
        // to light once the unit is off the shelf.
        QTest::newRow("shelved alarm acknowledged meanwhile stays quiet after the shelf")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Shelve, 30, 1, N, RowMark::Shelved},
                                 {S::Ack, 0, 2, N, RowMark::Shelved},
                                 {S::Unshelve, 0, 3, N, RowMark::Acknowledged},
                                 {S::Event, 7, 5, N, RowMark::Acknowledged}};
        // The same alarm is announced twice. After a spell on the shelf the first reply, at 15 s,
        // gives Announce again, and only the next one returns to Remind.
        QTest::newRow("announced once; taken off the shelf unacknowledged, announced again")
            << std::vector<Step>{
                   {S::Event, 7, 0, A, RowMark::New},       {S::Event, 7, 5, R, RowMark::New},
                   {S::Shelve, 30, 6, N, RowMark::Shelved}, {S::Event, 7, 10, N, RowMark::Shelved},
                   {S::Unshelve, 0, 11, N, RowMark::New},   {S::Event, 7, 15, A, RowMark::New},
                   {S::Event, 7, 20, R, RowMark::New}};
        // The end of polling acts on the mark as a healthy reply would: an unacknowledged alarm
        // turns into a cleared one, and the same code at 10 s starts a new alarm.
        QTest::newRow("polling ended: unacknowledged stays to be seen, the next run's is new")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Stop, 0, 5, N, RowMark::ClearedUnacknowledged},
                                 {S::Event, 7, 10, A, RowMark::New}};
        QTest::newRow("polling ended: an acknowledged alarm is done with")
            << std::vector<Step>{{S::Event, 7, 0, A, RowMark::New},
                                 {S::Ack, 0, 1, N, RowMark::Acknowledged},
                                 {S::Stop, 0, 5, N, RowMark::None}};
    }

    // Plays the steps in order on one book and checks attention and mark after each, so a failure
    // names the first step that went wrong, counted from 0.
    void aUnitsAlarmLife() {
        QFETCH(std::vector<Step>, steps);
        AlarmBook book;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            const qint64 now = qint64(step.atSeconds) * 1000;
            AlarmAttention attention = AlarmAttention::None;
            switch (step.op) {
                case Step::Ack:
                    // Passing the newest serial acknowledges everything the unit has up to now.
                    // Acknowledging an older serial is tested in
                    // anAcknowledgementTakesWhatWasShown.
                    book.Acknowledge(kPort, kUnit, book.NewestSerialOf(kPort, kUnit),
                                     QStringLiteral("oper"), now);
                    break;
                case Step::Shelve:
                    // The same now serves as wall clock and as monotonic clock, so the two agree
                    // here; shelvesRunOnTheMonotonicClock sets them apart. A code of 30 gives an
                    // end 1,800,000 ms ahead.
                    QCOMPARE(book.Shelve({kUnit, now + step.code * 60000, QStringLiteral("ремонт"),
                                          QStringLiteral("eng")},
                                         now, now),
                             std::nullopt);
                    break;
                case Step::Unshelve:
                    QVERIFY(book.Unshelve(kUnit));
                    break;
                case Step::Expire:
                    book.ExpireShelves(now);
                    break;
                case Step::Stop:
                    // One alarm must come back whether it was acknowledged or not, so a row that
                    // uses Stop needs exactly one alarm standing at that point.
                    QCOMPARE(book.EndPolling(kPort).size(), size_t(1));
                    break;
                default:
                    // The last argument says whether the reply is fresh; it is false for Held
                    // alone.
                    attention =
                        book.Observe(kPort, Row(step.op, step.code), now, step.op != Step::Held);
                    break;
            }
            const QByteArray where = "step " + QByteArray::number(int(i));
            QVERIFY2(attention == step.attention, where.constData());
            QVERIFY2(book.MarkOf(kPort, kUnit) == step.mark, where.constData());
        }
    }

    // The summary: every alarm still to be seen or standing, newest first, a burst's first
    // marked, the counts in agreement.
    void summaryListsWhatNeedsSeeingNewestFirst() {
        // Five units on two ports start alarms at 0, 1, 60, 62 and 64 s. The steps after that
        // bring them to different states, so that each rule of the summary has a unit to show it.
        AlarmBook book;
        const auto event = [](int id, int code) {
            StateRow row = Row(Step::Event, code);
            row.nId = id;
            return row;
        };
        const auto normal = [](int id) {
            StateRow row = Row(Step::Normal, 0);
            row.nId = id;
            return row;
        };
        book.Observe(1, event(1, 7), 0);
        book.Observe(1, event(2, 7), 1000);  // a burst of three starts here
        book.Observe(2, event(3, 7), 60000);
        book.Observe(2, event(4, 7), 62000);
        book.Observe(2, event(5, 7), 64000);
        book.Observe(1, normal(1), 70000);  // cleared, unacknowledged: stays
        book.Observe(1, normal(2), 70000);
        book.Acknowledge(1, 2, book.NewestSerialOf(1, 2), QStringLiteral("oper"),
                         71000);  // cleared and seen: gone
        book.Acknowledge(2, 4, book.NewestSerialOf(2, 4), QStringLiteral("oper"),
                         72000);  // standing and seen: stays
        // Shelving names only the unit, without a port. Unit 5's alarm still stands, and must stay
        // in the summary and in the counts below.
        QVERIFY(book.Shelve({5, 80000 + kHour, QStringLiteral("наладка"), QStringLiteral("eng")},
                            80000, 80000) == std::nullopt);

        const std::vector<alarms::Alarm> summary = book.Summary();
        QList<int> ids;
        QList<int> firsts;
        for (const alarms::Alarm& alarm : summary) {
            ids.append(alarm.nId);
            if (alarm.bFirstOfBurst) {
                firsts.append(alarm.nId);
            }
        }
        // Unit 2 is missing because it was both cleared and acknowledged. Unit 4 is acknowledged
        // but stands, and unit 1 is cleared but unacknowledged, so each of them stays.
        QCOMPARE(ids, (QList<int>{5, 4, 3, 1}));
        // Units 3, 4 and 5 started within four seconds of each other; only the earliest of them
        // carries the mark.
        QCOMPARE(firsts, QList<int>{3});
        QCOMPARE(summary[1].strAcknowledgedBy, QStringLiteral("oper"));
        QCOMPARE(summary[1].nAcknowledgedMs, 72000);
        QVERIFY(!summary[3].bActive);
        // Active are units 3, 4 and 5; unacknowledged are 1, 3 and 5. The shelved unit 5 counts in
        // both, and the cleared unit 1 counts as unacknowledged only.
        const alarms::Counts counts = book.Tally();
        QCOMPARE(counts.nActive, 3);
        QCOMPARE(counts.nUnacknowledged, 3);
        QCOMPARE(counts.nShelved, 1);
        // Starts are counted whatever became of the alarm: all five, though unit 2 has already
        // left the summary.
        QCOMPARE(book.StartedWithin(64000), 5);
        // At this moment the start at 60000 is exactly one window old and still counts, with those
        // at 62000 and 64000. The starts at 0 and 1000 have fallen out.
        QCOMPARE(book.StartedWithin(60000 + alarms::kFloodWindowMs), 3);
    }

    void figuresForTheEngineer_data() {
        QTest::addColumn<std::vector<alarms::AlarmRecord>>("history");
        QTest::addColumn<std::vector<qint64>>("standing");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("perTen");
        QTest::addColumn<int>("peak");
        QTest::addColumn<qint64>("median");
        QTest::addColumn<qint64>("worst");
        QTest::addColumn<int>("overADay");
        QTest::addColumn<QList<int>>("frequent");
        // The tables need values of exactly the column's type, hence the 64-bit constant here and
        // the 0LL literals in the qint64 columns; a plain 0 would be an int.
        constexpr qint64 kMinute = 60000;
        // With no alarms and no time passed the rate must come out as 0, not as a division by
        // zero.
        QTest::newRow("none") << std::vector<alarms::AlarmRecord>{} << std::vector<qint64>{} << 0LL
                              << 0.0 << 0 << 0LL << 0LL << 0 << QList<int>{};
        // Three alarms in 20 minutes make 1.5 per ten. The two acknowledgements took 10 s and 30
        // s, so the median is their mean, 20 s, and the worst is 30 s. The final 0 of the third
        // record means not acknowledged and is left out of both.
        QTest::newRow("three in twenty minutes, two acknowledged")
            << std::vector<alarms::AlarmRecord>{{1, 12, 0, 10000},
                                                {2, 3, kMinute, kMinute + 30000},
                                                {3, 12, 2 * kMinute, 0}}
            << std::vector<qint64>{2 * kMinute} << 20 * kMinute << 1.5 << 3 << 20000LL << 30000LL
            << 0 << QList<int>{12, 3};
        // The starts at 5, 11, 12 and 14 minutes fit in one ten-minute span, so the peak is 4.
        // Fixed blocks from 0 would find only 3. Five units have one alarm each, yet only three
        // are listed.
        QTest::newRow("the peak is the busiest ten minutes")
            << std::vector<alarms::AlarmRecord>{{1, 1, 0, 0},
                                                {2, 2, 5 * kMinute, 0},
                                                {3, 3, 11 * kMinute, 0},
                                                {4, 4, 12 * kMinute, 0},
                                                {5, 5, 14 * kMinute, 0}}
            << std::vector<qint64>{} << 50 * kMinute << 1.0 << 4 << 0LL << 0LL << 0
            << QList<int>{1, 2, 3};
        // 25 hours hold 150 spans of ten minutes, hence 1/150. Of the two standing starts, the one
        // at 0 is over a day old and the one at the present moment is not.
        QTest::newRow("a standing alarm older than a day")
            << std::vector<alarms::AlarmRecord>{{1, 7, 0, 0}}
            << std::vector<qint64>{0, 25 * 60 * kMinute} << 25 * 60 * kMinute << 1.0 / 150 << 1
            << 0LL << 0LL << 1 << QList<int>{7};
    }

    // ComputeFigures is called on plain lists, without a book. QTEST compares each figure with the
    // named column of the current row, and doubles are compared with a tolerance.
    void figuresForTheEngineer() {
        QFETCH(std::vector<alarms::AlarmRecord>, history);
        QFETCH(std::vector<qint64>, standing);
        QFETCH(qint64, now);
        const alarms::Figures figures = alarms::ComputeFigures(history, standing, now);
        QCOMPARE(figures.nAlarms, int(history.size()));
        QTEST(figures.dPerTenMinutes, "perTen");
        QTEST(figures.nPeakTenMinutes, "peak");
        QTEST(figures.nMedianAcknowledgeMs, "median");
        QTEST(figures.nWorstAcknowledgeMs, "worst");
        QTEST(figures.nStandingOverADay, "overADay");
        QList<int> frequent;
        // Only the order of the units is compared here; a count is checked in
        // theBookFeedsItsFigures.
        for (const auto& [id, count] : figures.mostFrequent) {
            frequent.append(id);
        }
        QTEST(frequent, "frequent");
    }

    // The book keeps the history the figures need: starts and acknowledgements.
    void theBookFeedsItsFigures() {
        AlarmBook book;
        book.Observe(kPort, Row(Step::Event, 7), 0);
        book.Acknowledge(kPort, kUnit, book.NewestSerialOf(kPort, kUnit), QStringLiteral("oper"),
                         40000);
        // Without this healthy reply the event at 60000 would continue the first alarm, and the
        // figures would count one alarm instead of two.
        book.Observe(kPort, Row(Step::Normal, 0), 50000);
        book.Observe(kPort, Row(Step::Event, 7), 60000);
        const alarms::Figures figures = book.ReviewFigures(60000);
        QCOMPARE(figures.nAlarms, 2);
        // Measured from the start at 0 to the acknowledgement at 40000. The second alarm has no
        // acknowledgement and adds nothing.
        QCOMPARE(figures.nWorstAcknowledgeMs, 40000);
        QCOMPARE(figures.mostFrequent.front(), std::make_pair(kUnit, 2));
    }

    // Past the limit the oldest cleared alarm nobody acknowledged goes, not the oldest alarm:
    // one that stands stays however old it is.
    void theOldestClearedGoesNeverOneStanding() {
        // Room for two cleared alarms. Unit 9 starts first and never clears; units 1, 2 and 3
        // start at 10, 20 and 30 s and each clears a second later. The third clearing, at 31 s,
        // goes past the limit and pushes out unit 1, although unit 9 is older.
        AlarmBook book(2);
        std::vector<alarms::Alarm> dropped;
        book.Observe(kPort, UnitRow(9, Step::Event, 5), 0, true, &dropped);
        for (int id : {1, 2, 3}) {
            book.Observe(kPort, UnitRow(id, Step::Event, 7), id * 10000, true, &dropped);
            book.Observe(kPort, UnitRow(id, Step::Normal, 0), id * 10000 + 1000, true, &dropped);
        }
        QCOMPARE(dropped.size(), size_t(1));
        QCOMPARE(dropped[0].nId, 1);
        QCOMPARE(dropped[0].nStartedMs, 10000);
        QVERIFY(!dropped[0].bActive);
        QVERIFY(!dropped[0].bAcknowledged);
        QCOMPARE(book.MarkOf(kPort, 1), RowMark::None);
        QCOMPARE(book.MarkOf(kPort, 2), RowMark::ClearedUnacknowledged);
        QCOMPARE(book.MarkOf(kPort, 3), RowMark::ClearedUnacknowledged);
        QCOMPARE(book.MarkOf(kPort, 9), RowMark::New);
        QList<int> ids;
        for (const alarms::Alarm& alarm : book.Summary()) {
            ids.append(alarm.nId);
        }
        // Ordered by start, so the standing alarm of unit 9, the oldest, comes last.
        QCOMPARE(ids, (QList<int>{3, 2, 9}));
        // The figures still count every alarm seen.
        QCOMPARE(book.ReviewFigures(40000).nAlarms, 4);
    }

    // A poller nobody acknowledges at: alarms of a few units come and go, with one unit's
    // alarm standing from the first step to the last. Checked against a model after the steps:
    // the book holds the standing alarms and at most the limit of cleared ones, and it hands
    // back exactly the oldest cleared ones as it lets them go.
    void clearedAlarmsNobodySawAreKeptUpToALimit_data() {
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("steps");
        // An acknowledgement of a random unit every so many steps; 0 for none.
        QTest::addColumn<int>("ackEvery");
        QTest::newRow("one unit coming and going") << 1 << 5 << 400 << 0;
        QTest::newRow("a few units, none acknowledged") << 4 << 7 << 3000 << 0;
        QTest::newRow("a few units, some acknowledged") << 4 << 7 << 3000 << 13;
        // With a limit of 0 an unacknowledged alarm is handed back by the very Observe call that
        // ends it.
        QTest::newRow("none kept") << 3 << 0 << 500 << 0;
        QTest::newRow("the station's limit, a long run")
            << 6 << int(alarms::kMaxClearedUnacknowledged) << 30000 << 0;
    }

    // Each step is either an acknowledgement or a random reply. The model repeats the book's rules
    // with a sorted map, and both the alarms handed back and the summary must agree with it.
    void clearedAlarmsNobodySawAreKeptUpToALimit() {
        QFETCH(int, units);
        QFETCH(int, limit);
        QFETCH(int, steps);
        QFETCH(int, ackEvery);
        // Outside the random identifiers, which run from 1 to units, so no later step touches this
        // unit.
        constexpr int kStanding = 100;
        // The fixed seed makes each run play the same steps, so a step number in a failure can be
        // reached again.
        QRandomGenerator random(27);
        AlarmBook book(static_cast<size_t>(limit));
        book.Observe(kPort, UnitRow(kStanding, Step::Event, 9), 0);
        const std::uint64_t standingSerial = book.StandingAlarmOf(kPort, kStanding)->nSerial;
        // The cleared, unacknowledged alarms: serial to unit, oldest (first started) first.
        std::map<std::uint64_t, int> cleared;
        // Starts at 1 for the standing unit's alarm, which is already in the book.
        int started = 1;
        for (int step = 1; step <= steps; ++step) {
            const qint64 now = qint64(step) * 1000;
            const int id = 1 + int(random.bounded(units));
            const QByteArray where = "step " + QByteArray::number(step);
            if (ackEvery > 0 && step % ackEvery == 0) {
                book.Acknowledge(kPort, id, book.NewestSerialOf(kPort, id), QStringLiteral("oper"),
                                 now);
                // The model holds cleared alarms only, so all of the unit's entries go. If its
                // current alarm was acknowledged too, the model learns of it later from
                // before->bAcknowledged, when that alarm ends.
                std::erase_if(cleared, [id](const auto& alarm) { return alarm.second == id; });
            } else {
                // Repeated entries are weights: two in five for an event, two in five for a
                // healthy reply, one in five for a lost unit.
                static constexpr Step::Op kOps[] = {Step::Event, Step::Event, Step::Normal,
                                                    Step::Normal, Step::NoLink};
                const Step::Op op = kOps[random.bounded(5)];
                // Taken before Observe, because the reply may end this alarm, and its serial and
                // acknowledgement are needed afterwards for the model.
                const std::optional<alarms::Alarm> before = book.StandingAlarmOf(kPort, id);
                std::vector<alarms::Alarm> dropped;
                // With two codes to choose from, an event often replaces another without a healthy
                // reply between them, so alarms end in both ways.
                book.Observe(kPort, UnitRow(id, op, 1 + int(random.bounded(2))), now, true,
                             &dropped);
                const std::optional<alarms::Alarm> after = book.StandingAlarmOf(kPort, id);
                QVERIFY2(after.has_value() == (op != Step::Normal), where.constData());
                std::vector<std::uint64_t> expected;
                // An alarm has ended when none stands any more or when one with another serial
                // stands in its place. If it was acknowledged by then, it is done with and never
                // enters the model.
                if (before && (!after || after->nSerial != before->nSerial)) {
                    if (!before->bAcknowledged) {
                        cleared.emplace(before->nSerial, id);
                    }
                    // The lowest serial is the earliest start, not the earliest clearing. An alarm
                    // that stood longer than all the cleared ones is therefore dropped at the
                    // moment it clears, if the limit is already reached.
                    while (cleared.size() > size_t(limit)) {
                        expected.push_back(cleared.begin()->first);
                        cleared.erase(cleared.begin());
                    }
                }
                // Adds 1 when the reply began an alarm: either none stood before, or the serial
                // changed.
                started += after && (!before || after->nSerial != before->nSerial);
                // Runs at every step, also in the long run where the summary is looked at only now
                // and then. When nothing ended, nothing may be handed back.
                QVERIFY2(Serials(dropped) == expected, where.constData());
            }
            if (limit > 50 && step % 1000 != 0) {
                continue;  // the summary is a copy of the book: looked at now and then
            }
            const std::vector<alarms::Alarm> summary = book.Summary();
            // At most the limit of cleared alarms, one standing alarm for each random unit, and
            // the one of kStanding: with 4 units and a limit of 7, twelve.
            QVERIFY2(summary.size() <= size_t(limit + units + 1), where.constData());
            std::vector<std::uint64_t> inactive;
            bool standingKept = false;
            for (const alarms::Alarm& alarm : summary) {
                if (!alarm.bActive) {
                    inactive.push_back(alarm.nSerial);
                }
                standingKept |= alarm.nSerial == standingSerial && alarm.bActive;
            }
            // The summary is ordered newest first while the model runs by rising serial, so the
            // serials are sorted before comparing.
            std::sort(inactive.begin(), inactive.end());
            std::vector<std::uint64_t> modelled;
            for (const auto& [serial, unit] : cleared) {
                modelled.push_back(serial);
            }
            QVERIFY2(inactive == modelled, where.constData());
            QVERIFY2(standingKept, where.constData());
        }
        QCOMPARE(book.MarkOf(kPort, kStanding), RowMark::New);
        // The figures count dropped and acknowledged alarms too. The longest run covers 30,000 s,
        // a little over eight hours, and its first alarm must still be counted at the end.
        QCOMPARE(book.ReviewFigures(qint64(steps) * 1000).nAlarms, started);
        // Enough came and went that the limit was reached.
        QVERIFY(started > limit + units + 1);
    }

    // Two records sharing an identifier on two ports are two units: one's healthy replies
    // never end the other's alarm, so an acknowledged alarm stays acknowledged and quiet.
    void twoRecordsSharingAnIdentifierOnTwoPortsAreTwoUnits() {
        AlarmBook book;
        QCOMPARE(book.Observe(1, UnitRow(5, Step::Event, 7), 0), AlarmAttention::Announce);
        QCOMPARE(book.Observe(2, UnitRow(5, Step::Normal, 0), 0), AlarmAttention::None);
        QCOMPARE(
            book.Acknowledge(1, 5, book.NewestSerialOf(1, 5), QStringLiteral("oper"), 1000).size(),
            size_t(1));
        // Port 2's healthy reply follows port 1's event in each cycle. Were units told apart by
        // identifier alone, it would end the acknowledged alarm and the next cycle would announce
        // it again.
        for (int cycle = 1; cycle <= 3; ++cycle) {
            QCOMPARE(book.Observe(1, UnitRow(5, Step::Event, 7), cycle * 2000),
                     AlarmAttention::None);
            QCOMPARE(book.Observe(2, UnitRow(5, Step::Normal, 0), cycle * 2000),
                     AlarmAttention::None);
        }
        QCOMPARE(book.MarkOf(1, 5), RowMark::Acknowledged);
        QCOMPARE(book.MarkOf(2, 5), RowMark::None);
        QCOMPARE(book.Summary().size(), size_t(1));
        // Four event replies from port 1 are still one alarm, since nothing ended it.
        QCOMPARE(book.ReviewFigures(8000).nAlarms, 1);
        // Ending one port's polling leaves the other's alarms alone.
        QVERIFY(book.EndPolling(2).empty());
        QCOMPARE(book.MarkOf(1, 5), RowMark::Acknowledged);
    }

    // An acknowledgement takes what the operator was shown: a view that drew the unit's mark
    // when its first alarm stood acknowledges that one (and nothing newer), and a summary row
    // acknowledges its own alarm only.
    void anAcknowledgementTakesWhatWasShown() {
        AlarmBook book;
        book.Observe(kPort, Row(Step::Event, 7), 0);
        // Remembers what a view would have on the screen; the next reply then ends that alarm and
        // starts another with a higher serial.
        const std::uint64_t shown = book.NewestSerialOf(kPort, kUnit);
        book.Observe(kPort, Row(Step::Event, 3), 1000);  // another alarm after the view drew
        const std::vector<alarms::Alarm> acknowledged =
            book.Acknowledge(kPort, kUnit, shown, QStringLiteral("oper"), 2000);
        QCOMPARE(Serials(acknowledged), std::vector<std::uint64_t>{shown});
        QCOMPARE(book.MarkOf(kPort, kUnit), RowMark::New);
        // Remind shows two things: the second alarm was announced when it began, and the
        // acknowledgement of the first did not silence it.
        QCOMPARE(book.Observe(kPort, Row(Step::Event, 3), 3000), AlarmAttention::Remind);

        // The summary's rows: the newest alone, then the same again (already done).
        book.Observe(kPort, Row(Step::Normal, 0), 4000);
        // Code 3 was cleared unacknowledged at 4000, and this starts a third alarm. The summary
        // now holds the new one at index 0 and the cleared one at index 1; the very first was
        // cleared and acknowledged and is gone.
        book.Observe(kPort, Row(Step::Event, 7), 5000);
        const std::vector<alarms::Alarm> summary = book.Summary();
        QCOMPARE(summary.size(), size_t(2));
        QVERIFY(book.AcknowledgeAlarm(summary[0].nSerial, QStringLiteral("oper"), 6000));
        QVERIFY(!book.AcknowledgeAlarm(summary[0].nSerial, QStringLiteral("oper"), 6000));
        // The mark follows the alarm that stands, even though an older cleared one of the same
        // unit still waits to be acknowledged.
        QCOMPARE(book.MarkOf(kPort, kUnit), RowMark::Acknowledged);
        QCOMPARE(book.Tally().nUnacknowledged, 1);  // the cleared one nobody has seen yet
        QVERIFY(book.AcknowledgeAlarm(summary[1].nSerial, QStringLiteral("oper"), 7000));
        QCOMPARE(book.Tally().nUnacknowledged, 0);
    }

    // A shelf runs out on the monotonic clock: setting the wall clock back or forward neither
    // stretches it past its time nor ends it early; its end as the wall clock reads it moves
    // with the clock, and is kept to the whole second as the file keeps it.
    void shelvesRunOnTheMonotonicClock_data() {
        QTest::addColumn<qint64>("wallJump");
        QTest::newRow("clock unchanged") << 0LL;
        QTest::newRow("clock set back five hours") << -5 * kHour;
        QTest::newRow("clock set forward five hours") << 5 * kHour;
    }
    // The shelf is made with both clocks. Expiry is then asked by the monotonic clock alone, while
    // ShelfOf gets the shifted wall clock and must translate the end into it.
    void shelvesRunOnTheMonotonicClock() {
        QFETCH(qint64, wallJump);
        // The odd 250 ms put the requested end off a whole second, so that the rounding shows. The
        // monotonic value is far from the wall clock, so mixing up the two would be noticed.
        const qint64 wall = 1'800'000'000'250;
        const qint64 mono = 7'000;
        AlarmBook book;
        QCOMPARE(
            book.Shelve({kUnit, wall + kHour, QStringLiteral("наладка"), QStringLiteral("eng")},
                        wall, mono),
            std::nullopt);
        // 3,600,000 less 250 is 3,599,750 ms: the end is rounded down, so the shelf is never
        // longer than was asked.
        const qint64 left = kHour - 250;  // the end is kept to the second
        const qint64 later = wall + wallJump + 10 * 60000;
        QCOMPARE(book.ExpireShelves(mono + 10 * 60000).size(), size_t(0));
        // The time left, counted from the shifted clock and cut to the second. With the clock
        // unchanged the end reads 1,800,003,600,000; set back five hours, it reads 18,000,000
        // less.
        QCOMPARE(book.ShelfOf(kUnit, later, mono + 10 * 60000)->nUntilMs,
                 later + left - 10 * 60000 - (later + left - 10 * 60000) % 1000);
        // One millisecond before the end the shelf still holds; at the end itself it is over, so
        // the bound belongs to the expired side.
        QCOMPARE(book.ExpireShelves(mono + left - 1).size(), size_t(0));
        QCOMPARE(book.ExpireShelves(mono + left).size(), size_t(1));
        QCOMPARE(book.MarkOf(kPort, kUnit), RowMark::None);
    }

    void shelfProblems_data() {
        QTest::addColumn<qint64>("untilFromNow");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("an hour with a reason") << kHour << "замена датчика" << true;
        // Eight hours is the longest shelf accepted, the limit included: one millisecond more is
        // refused in the next row.
        QTest::newRow("exactly eight hours") << 8 * kHour << "наладка" << true;
        QTest::newRow("past eight hours") << 8 * kHour + 1 << "наладка" << false;
        QTest::newRow("in the past") << -1000LL << "наладка" << false;
        // A reason of blanks alone counts as none.
        QTest::newRow("no reason") << kHour << "  " << false;
        QTest::newRow("a comma") << kHour << "ремонт, ячейка 3" << false;
        QTest::newRow("a line break") << kHour << "ремонт\nячейки" << false;
        QTest::newRow("outside the code page") << kHour << "ремонт ✓" << false;
    }

    // Shelve returns the problem as text, or nullopt when it accepts. A refused shelf must leave
    // no trace in the book, which the last line checks.
    void shelfProblems() {
        QFETCH(qint64, untilFromNow);
        QFETCH(QString, reason);
        QFETCH(bool, accepted);
        const qint64 now = 1'800'000'000'000;
        AlarmBook book;
        const std::optional<QString> problem =
            book.Shelve({kUnit, now + untilFromNow, reason, QStringLiteral("eng")}, now, 0);
        QCOMPARE(!problem.has_value(), accepted);
        QCOMPARE(book.ShelfOf(kUnit, now, 0).has_value(), accepted);
    }

    void shelvesSurviveTheirFile() {
        const qint64 now = 1'800'000'000'000;
        const std::vector<alarms::Shelf> shelves{
            {12, now + kHour, QStringLiteral("замена датчика"), QStringLiteral("Инженер")},
            {40, now + 2 * kHour, QStringLiteral("наладка"), QStringLiteral("eng")}};
        // Written and read back at the same moment, so both shelves must return equal in every
        // field and in the same order.
        const QByteArray content = shelf_file::Format(shelves);
        QVERIFY(content.startsWith("TavolinShelves 1\r\n"));
        const shelf_file::Parsed parsed = shelf_file::Parse(content, now);
        QCOMPARE(parsed.shelves, shelves);
        QVERIFY(parsed.problems.isEmpty());
        // Later, the first one's time has passed.
        const shelf_file::Parsed later = shelf_file::Parse(content, now + kHour + 1);
        // One millisecond past the first shelf's end. It is returned under expired rather than
        // lost, and the second, with almost an hour to run, stays.
        QCOMPARE(later.expired, std::vector<alarms::Shelf>{shelves[0]});
        QCOMPARE(later.shelves, std::vector<alarms::Shelf>{shelves[1]});
    }

    // Expected are the shelves taken and the problems told. The test reads the content as at 07:00
    // UTC on 15 January 2027, so the good line has an hour to run.
    void aDamagedShelfFileIsSaidLineByLine_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("taken");
        QTest::addColumn<int>("problems");
        const QByteArray header = "TavolinShelves 1\r\n";
        // Fields are separated by tabs, with the person before the reason, the other way round
        // from the Shelf initialisers above.
        const QByteArray good = "12\t2027-01-15T08:00:00Z\teng\tremont\r\n";
        // Without the header line the content is refused as a whole, with a single problem.
        QTest::newRow("not the format") << QByteArray("12\t2027\r\n") << 0 << 1;
        QTest::newRow("empty") << QByteArray() << 0 << 1;
        // A bad line costs only itself: the good line after it is still taken.
        QTest::newRow("a short line") << header + "12\t2027-01-15T08:00:00Z\r\n" + good << 1 << 1;
        QTest::newRow("a bad time") << header + "13\tzzz\teng\tx\r\n" + good << 1 << 1;
        // Without the Z the time could be in any zone, so the line is refused rather than guessed
        // at.
        QTest::newRow("a local time") << header + "13\t2027-01-15T08:00:00\teng\tx\r\n" << 0 << 1;
        // The end is 25 hours ahead, past the longest shelf. The line counts on both sides: it is
        // taken with a shortened end, and a problem tells of it.
        QTest::newRow("past the limit: capped, said")
            << header + "13\t2027-01-16T08:00:00Z\teng\tx\r\n"
            << 1 << 1;
        // One shelf per unit: the repeated line is reported and not added.
        QTest::newRow("one unit twice") << header + good + good << 1 << 1;
        QTest::newRow("a fraction of a second: kept to the second")
            << header + "13\t2027-01-15T08:00:00.500Z\teng\tx\r\n"
            << 1 << 0;
        // The explicit length is needed because the bytes begin with a zero, which would otherwise
        // end the string at once.
        QTest::newRow("binary") << header + QByteArray("\x00\x01\x02", 3) << 0 << 1;
    }

    void aDamagedShelfFileIsSaidLineByLine() {
        QFETCH(QByteArray, content);
        QFETCH(int, taken);
        QFETCH(int, problems);
        const qint64 now = QDateTime(QDate(2027, 1, 15), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch();
        const shelf_file::Parsed parsed = shelf_file::Parse(content, now);
        QCOMPARE(int(parsed.shelves.size()), taken);
        QCOMPARE(int(parsed.problems.size()), problems);
        for (const alarms::Shelf& shelf : parsed.shelves) {
            // Holds for capped ends too: nothing already over and nothing longer than the limit
            // may come out of the file.
            QVERIFY(shelf.nUntilMs > now && shelf.nUntilMs <= now + alarms::kMaxShelfMs);
            // What is taken is what the next save writes and the next start reads.
            QCOMPARE(shelf_file::Parse(shelf_file::Format({shelf}), now).shelves,
                     std::vector<alarms::Shelf>{shelf});
        }
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(AlarmBookTest)
#include "test_alarm_book.moc"
