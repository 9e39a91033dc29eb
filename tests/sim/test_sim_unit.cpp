#include "sim/LineParser.h"
#include "sim/UnitBus.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace protocol;
using namespace sim;

namespace {

QByteArray Hex(const QString& text) {
    return QByteArray::fromHex(text.toLatin1().replace(' ', ""));
}

QByteArray Bytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

Frame ToFrame(const QByteArray& bytes) {
    return Frame(bytes.begin(), bytes.end());
}

QString HexText(const Frame& frame) {
    return QString::fromLatin1(Bytes(frame).toHex(' '));
}

QDateTime At(int year, int month, int day, int hour, int minute, int second) {
    return UnitClock::WallTime(QDate(year, month, day), QTime(hour, minute, second));
}

// A unit whose clock stands still, so that replies are exact.
SimUnit FrozenUnit(int address, const QDateTime& time) {
    SimUnit unit(address);
    unit.clock.Set(time);
    unit.clock.SetFrozen(true);
    return unit;
}

Frame Reply(SimUnit& unit, const Frame& request) {
    return unit.Execute(request).value_or(Frame{});
}

Frame Block(SimUnit& unit, int offset) {
    Frame reply = Reply(unit, BuildReadRecorderBlockRequest(Byte(unit.Address()), Byte(offset)));
    return Frame(reply.begin(), reply.end() - 1);
}

QByteArray Slot(const SimUnit& unit, int offset) {
    return Bytes(Frame(unit.image.begin() + offset, unit.image.begin() + offset + 4));
}

QByteArray SlotText(const QDateTime& time, int state, int event) {
    const RecorderSlotBytes slot = EncodeRecorderSlot(time, state, event);
    return Bytes(Frame(slot.begin(), slot.end()));
}

const QDateTime kWorkedExample = At(2007, 3, 14, 10, 22, 5);

}  // namespace

class SimUnitTest : public QObject {
    Q_OBJECT

private slots:
    void stateReply_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("event");
        QTest::addColumn<int>("pendingFlags");
        QTest::addColumn<QString>("expected");
        QTest::newRow("worked example") << kWorkedExample << 0 << 0 << 0 << "05 22 10 14 03 07 d8";
        // Flag in bit 7 of the seconds, state in the hour byte, event above a month whose
        // low BCD nibble alone is sent: October goes out as 0.
        QTest::newRow("flag state event october")
            << At(2023, 10, 31, 23, 59, 58) << 2 << 3 << 1 << "d8 59 a3 31 30 23 ff";
        QTest::newRow("state 3 event 15 september")
            << At(2031, 9, 1, 0, 0, 0) << 3 << 15 << 0 << "00 00 c0 01 f9 31 f6";
    }
    void stateReply() {
        QFETCH(QDateTime, time);
        QFETCH(int, state);
        QFETCH(int, event);
        QFETCH(int, pendingFlags);
        QFETCH(QString, expected);
        SimUnit unit = FrozenUnit(5, time);
        unit.nStateCode = state;
        unit.nEventCode = event;
        unit.nPendingFlags = pendingFlags;
        const Frame reply = Reply(unit, BuildStateRequest(5));
        QCOMPARE(HexText(reply), expected);
        QVERIFY(CheckFrame(reply));
        QCOMPARE(unit.nPendingFlags, 0);
    }

    void clockReply_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("asRead");
        QTest::newRow("wednesday") << kWorkedExample << "05 22 10 04 14 03 07 00"
                                   << "14/03/07 10:22:05";
        // The whole BCD month goes out; the workstation reads its low four bits.
        QTest::newRow("december sunday") << At(2024, 12, 29, 8, 5, 59) << "59 05 08 01 29 12 24 00"
                                         << "29/02/24 08:05:59";
    }
    void clockReply() {
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        QFETCH(QString, asRead);
        SimUnit unit = FrozenUnit(9, time);
        const Frame reply = Reply(unit, BuildReadClockRequest(9));
        QCOMPARE(reply.size(), size_t(kClockReplyLength));
        QVERIFY(CheckFrame(reply));
        QCOMPARE(HexText(Frame(reply.begin(), reply.end() - 1)), expected);
        QCOMPARE(ClockReplyText(std::span(reply).first<kClockReplyLength>()), asRead);
    }

    void twoInjectedEventsFillSlotsFourAndEight() {
        SimUnit unit = FrozenUnit(7, kWorkedExample);
        unit.nStateCode = 1;
        unit.InjectEvent(3);
        unit.InjectEvent(5);
        QCOMPARE(unit.EventCounter(), 2);
        QCOMPARE(unit.WritePosition(), 12);
        QCOMPARE(Slot(unit, 4), SlotText(kWorkedExample, 1, 3));
        QCOMPARE(Slot(unit, 8), SlotText(kWorkedExample, 1, 5));
        QCOMPARE(Slot(unit, 12), QByteArray(4, '\xFF'));
        // The unit's own block replies show the same.
        const Frame header = Block(unit, 0);
        QCOMPARE(HexText(Frame(header.begin(), header.begin() + 4)), QString("aa 0c 00 02"));
        // One flagged state reply per event, then none; the event code is the last one.
        for (bool flagged : {true, true, false}) {
            const Frame reply = Reply(unit, BuildStateRequest(7));
            const StateReply state = ParseStateReply(std::span(reply).first<kStateReplyLength>());
            QCOMPARE(state.bEventFlag, flagged);
            QCOMPARE(state.nEventCode, 5);
            QCOMPARE(state.nStateCode, 1);
        }
    }

    void slotEncoding() {
        // minutes | state and hours | day | event and month nibble
        QCOMPARE(SlotText(At(2007, 11, 14, 10, 22, 0), 2, 3), Hex("22 90 14 31"));
    }

    void writePositionAdvances_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("next");
        QTest::addColumn<QList<int>>("written");
        QTest::newRow("first slot") << 4 << 8 << QList<int>{4, 5, 6, 7};
        QTest::newRow("last slot wraps") << 252 << 4 << QList<int>{252, 253, 254, 255};
        QTest::newRow("odd position") << 7 << 11 << QList<int>{7, 8, 9, 10};
        QTest::newRow("odd near the end") << 251 << 4 << QList<int>{251, 252, 253, 254};
        QTest::newRow("past the end stays inside") << 254 << 4 << QList<int>{254, 255, 0};
        QTest::newRow("zero") << 0 << 4 << QList<int>{0, 2, 3};
    }
    void writePositionAdvances() {
        QFETCH(int, position);
        QFETCH(int, next);
        QFETCH(QList<int>, written);
        SimUnit unit = FrozenUnit(1, kWorkedExample);
        unit.image.fill(0x11);
        unit.image[kRecorderWritePositionOffset] = Byte(position);
        unit.RecordSlot(kWorkedExample, 0, 4);
        QCOMPARE(unit.WritePosition(), next);
        const QByteArray slot = SlotText(kWorkedExample, 0, 4);
        for (int offset : written) {
            QCOMPARE(unit.image[offset], Byte(slot[(offset - position) & 0xFF]));
        }
        int touched = 0;
        for (int offset = 0; offset < kRecorderSize; ++offset) {
            touched += offset != kRecorderWritePositionOffset && unit.image[offset] != 0x11;
        }
        QVERIFY(touched <= written.size());
    }

    void counterWrapsAtSixteenBits() {
        SimUnit unit = FrozenUnit(1, kWorkedExample);
        unit.SetEventCounter(0xFFFF);
        unit.InjectEvent(1);
        QCOMPARE(unit.EventCounter(), 0);
        unit.InjectEvent(1);
        QCOMPARE(unit.EventCounter(), 1);
    }

    void resetRecordsStateTwoWithoutFlag() {
        SimUnit unit = FrozenUnit(4, kWorkedExample);
        unit.nEventCode = 6;
        QVERIFY(!unit.Execute(BuildResetRequest(4)));
        QCOMPARE(unit.nStateCode, 2);
        QCOMPARE(unit.nEventCode, 0);
        QCOMPARE(unit.EventCounter(), 1);
        QCOMPARE(Slot(unit, 4), SlotText(kWorkedExample, 2, 0));
        const Frame reply = Reply(unit, BuildStateRequest(4));
        QCOMPARE(HexText(reply).left(8), QString("05 22 90"));  // no flag, state 2
    }

    void memoryWriteShowsInBlock() {
        SimUnit unit = FrozenUnit(2, kWorkedExample);
        QVERIFY(!unit.Execute(BuildWriteMemoryByteRequest(2, 40, 0x7E)));
        const Frame block = Block(unit, 32);
        QCOMPARE(block.size(), size_t(kRecorderBlockSize));
        QCOMPARE(block[8], Byte(0x7E));
        QCOMPARE(block[7], Byte(0xFF));
    }

    void setClock_data() {
        QTest::addColumn<QString>("fields");  // seconds .. year
        QTest::addColumn<QString>("clockReply");
        QTest::newRow("valid") << "05 22 10 04 14 03 07"
                               << "05 22 10 04 14 03 07 00";
        QTest::newRow("weekday as written") << "00 00 12 06 01 01 30"
                                            << "00 00 12 06 01 01 30 00";
        QTest::newRow("month 13 ignored") << "05 22 10 04 14 13 07"
                                          << "00 00 00 05 01 01 99 00";
        QTest::newRow("bad bcd ignored") << "0a 22 10 04 14 03 07"
                                         << "00 00 00 05 01 01 99 00";
        QTest::newRow("31 february ignored") << "00 00 00 04 31 02 07"
                                             << "00 00 00 05 01 01 99 00";
    }
    void setClock() {
        QFETCH(QString, fields);
        QFETCH(QString, clockReply);
        SimUnit unit = FrozenUnit(3, At(2099, 1, 1, 0, 0, 0));  // a Thursday
        Frame request{kSetClock, 3};
        for (char byte : Hex(fields)) {
            request.push_back(Byte(byte));
        }
        request.push_back(CheckByte(request));
        QVERIFY(!unit.Execute(request));
        const Frame reply = Reply(unit, BuildReadClockRequest(3));
        QCOMPARE(HexText(Frame(reply.begin(), reply.end() - 1)), clockReply);
    }

    void runningClockAdvances() {
        SimUnit unit(1);
        unit.clock.Set(kWorkedExample);
        QTRY_VERIFY(unit.clock.Now() > kWorkedExample);
        unit.clock.SetFrozen(true);
        const QDateTime stopped = unit.clock.Now();
        QTest::qWait(20);
        QCOMPARE(unit.clock.Now(), stopped);
    }

    void busBroadcastSetsEveryClockWithoutReply() {
        UnitBus bus;
        for (int address : {0, 3, 31}) {
            bus.AddUnit(FrozenUnit(address, At(2020, 6, 1, 0, 0, 0)));
        }
        Frame broadcast = ToFrame(Hex("6a 00 05 22 10 04 14 03 07"));
        broadcast.push_back(CheckByte(broadcast));
        const UnitBus::Result result = bus.Handle(broadcast);
        QVERIFY(!result.reply);
        QVERIFY(result.strRequestMeaning.contains("applied by 3 units"));
        for (int address : {0, 3, 31}) {
            QCOMPARE(bus.Unit(address)->clock.Now(), kWorkedExample);
        }
    }

    void busAddressing_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("answered");
        QTest::newRow("present") << 5 << false << true;
        QTest::newRow("absent") << 6 << false << false;
        QTest::newRow("silent") << 5 << true << false;
    }
    void busAddressing() {
        QFETCH(int, address);
        QFETCH(bool, silent);
        QFETCH(bool, answered);
        UnitBus bus;
        SimUnit unit = FrozenUnit(5, kWorkedExample);
        if (silent) {
            unit.SetFault({FaultKind::Silent, 0, -1, 0});
        }
        bus.AddUnit(unit);
        QCOMPARE(bool(bus.Handle(BuildStateRequest(Byte(address))).reply), answered);
        // A unit that does not hear does not act either.
        bus.Handle(BuildResetRequest(Byte(address)));
        QCOMPARE(bus.Unit(5)->nStateCode, answered ? 2 : 0);
    }

    void faults_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("count");
        // Per state request: the reply's length ("-" none), and whether it passes the check.
        QTest::addColumn<QStringList>("replies");
        QTest::newRow("bad check twice")
            << int(FaultKind::BadCheck) << 0 << 2 << QStringList{"7 bad", "7 bad", "7 ok"};
        QTest::newRow("truncate to 3")
            << int(FaultKind::Truncate) << 3 << -1 << QStringList{"3 bad", "3 bad", "3 bad"};
        QTest::newRow("noise before once")
            << int(FaultKind::Noise) << 2 << 1 << QStringList{"9 noise", "7 ok"};
        QTest::newRow("silent for two")
            << int(FaultKind::Silent) << 0 << 2 << QStringList{"-", "-", "7 ok"};
        QTest::newRow("dropout after 2 for 2")
            << int(FaultKind::Dropout) << 2 << 2 << QStringList{"7 ok", "7 ok", "-", "-", "7 ok"};
        QTest::newRow("dropout for ever")
            << int(FaultKind::Dropout) << 1 << -1 << QStringList{"7 ok", "-", "-", "-"};
    }
    void faults() {
        QFETCH(int, kind);
        QFETCH(int, value);
        QFETCH(int, count);
        QFETCH(QStringList, replies);
        UnitBus bus;
        SimUnit unit = FrozenUnit(5, kWorkedExample);
        unit.SetFault({FaultKind(kind), value, count, 0});
        bus.AddUnit(unit);
        const QByteArray good = Hex("05 22 10 14 03 07 d8");
        for (const QString& expected : replies) {
            const UnitBus::Result result = bus.Handle(BuildStateRequest(5));
            if (expected == "-") {
                QVERIFY2(!result.reply, qPrintable(expected));
                continue;
            }
            QVERIFY(result.reply);
            const QByteArray bytes = Bytes(result.reply->bytes);
            QCOMPARE(QString::number(bytes.size()), expected.section(' ', 0, 0));
            const QString verdict = expected.section(' ', 1);
            if (verdict == "noise") {
                QVERIFY(bytes.endsWith(good));
            } else {
                QCOMPARE(CheckFrame(result.reply->bytes), verdict == "ok");
                QVERIFY(good.startsWith(bytes.left(bytes.size() - 1)));
            }
        }
    }

    void delayFault() {
        SimUnit unit = FrozenUnit(5, kWorkedExample);
        unit.SetFault({FaultKind::Delay, 300, -1, 0});
        const Outgoing out = unit.Disturb(Reply(unit, BuildStateRequest(5)));
        QCOMPARE(out.nDelayMs, 300);
        QVERIFY(CheckFrame(out.bytes));
        QVERIFY(out.strMeaning.contains("delayed 300 ms"));
    }

    void parser_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("skipped");
        QTest::newRow("clean") << QStringList{"66 05 aa aa aa 36"}
                               << QStringList{"66 05 aa aa aa 36"} << 0;
        QTest::newRow("noise first")
            << QStringList{"00 ff 13 63 05 99"} << QStringList{"63 05 99"} << 3;
        QTest::newRow("short frame then good")
            << QStringList{"66 05 aa aa 36", "63 05 99"} << QStringList{"63 05 99"} << 5;
        QTest::newRow("stray command byte")
            << QStringList{"6a 63 05 99"} << QStringList{"63 05 99"} << 1;
        QTest::newRow("bad check") << QStringList{"63 05 98"} << QStringList{} << 3;
        QTest::newRow("too long") << QStringList{"66 05 aa aa aa aa 36"} << QStringList{} << 7;
        QTest::newRow("split") << QStringList{"66 05 aa", "aa aa 36"}
                               << QStringList{"66 05 aa aa aa 36"} << 0;
        QTest::newRow("back to back")
            << QStringList{"63 05 99 64 05 20 be 67 05 aa aa aa aa 9d"}
            << QStringList{"63 05 99", "64 05 20 be", "67 05 aa aa aa aa 9d"} << 0;
        QTest::newRow("set clock") << QStringList{"6a 05 05 22 10 04", "14 03 07 b3"}
                                   << QStringList{"6a 05 05 22 10 04 14 03 07 b3"} << 0;
    }
    void parser() {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, requests);
        QFETCH(int, skipped);
        LineParser parser;
        QStringList found;
        Frame dropped;
        for (const QString& chunk : chunks) {
            for (const Frame& request : parser.Feed(ToFrame(Hex(chunk)), &dropped)) {
                found << HexText(request);
            }
        }
        QCOMPARE(found, requests);
        QCOMPARE(int(dropped.size()), skipped);
    }

    void randomBytesNeverBreakTheLine() {
        QRandomGenerator random(20240601);
        LineParser parser;
        UnitBus bus;
        for (int address = 0; address <= kMaxAddress; ++address) {
            bus.AddUnit(SimUnit(address));
        }
        for (int round = 0; round < 4000; ++round) {
            Frame chunk(random.bounded(1, 12));
            for (Byte& b : chunk) {
                // Mostly command bytes, so that frames are often almost right.
                b = random.bounded(2) ? Byte(random.bounded(0x63, 0x6B))
                                      : Byte(random.bounded(256));
            }
            for (const Frame& request : parser.Feed(chunk)) {
                QCOMPARE(int(request.size()), RequestLength(request[0]));
                QVERIFY(CheckFrame(request));
                const UnitBus::Result result = bus.Handle(request);
                if (result.reply) {
                    QVERIFY(CheckFrame(result.reply->bytes));
                }
            }
            QVERIFY(parser.Pending() < kSetClockRequestLength);
        }
        // The line still answers a good request after all that.
        parser.Feed(ToFrame(Hex("00 00 00 00 00 00 00 00 00 00")));
        const std::vector<Frame> requests = parser.Feed(BuildReadClockRequest(1));
        QCOMPARE(requests.size(), size_t(1));
        QVERIFY(bus.Handle(requests[0]).reply);
    }
};

QTEST_GUILESS_MAIN(SimUnitTest)
#include "test_sim_unit.moc"
