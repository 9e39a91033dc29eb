// The wire trace: what each frame means and its check verdict, the ring that keeps only the
// latest frames, and a trace that is off recording nothing.
#include "comm/ClockSetting.h"
#include "comm/WireTrace.h"

#include <QtTest>
#include <atomic>
#include <thread>

using namespace protocol;

namespace {

// The command is passed in because a reply does not name the one it answers. A request carries it
// in its first byte, so the tests give 0 for sent frames. Time, address and sequence keep their
// defaults.
TraceFrame Traced(bool sent, Byte command, const QByteArray& hex) {
    TraceFrame frame;
    frame.bSent = sent;
    frame.command = command;
    frame.bytes = QByteArray::fromHex(hex);
    return frame;
}

QByteArray Hex(const protocol::Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())).toHex();
}

}  // namespace

class WireTraceTest : public QObject {
    Q_OBJECT

private slots:
    void framesAreDecoded_data() {
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<bool>("check");
        QTest::newRow("state request")
            << true << 0 << Hex(BuildStateRequest(5)) << "запрос состояния" << true;
        // The reply packs seconds, minutes, hours, day, month and year, then the check: the
        // inverted exclusive-or of those six bytes, 27 inverted to D8. The command is cast because
        // a value must have exactly the type of its column.
        QTest::newRow("state reply") << false << int(kRequestState) << QByteArray("052210140307d8")
                                     << "состояние Норм, событие 0, 14/03/07 10:22:05" << true;
        // The same moment with two additions: the top bit of the seconds byte, 85 for 05, is the
        // event flag, and the upper half of the month byte, 43 for 03, is event 4. The check byte
        // stays D8 where 18 would fit, so the text is still decoded but the verdict is bad.
        QTest::newRow("flagged alarm reply")
            << false << int(kRequestState) << QByteArray("852210144307d8")
            << "состояние Норм, событие 4, флаг события, 14/03/07 10:22:05" << false;
        // A frame of the wrong length is told with both lengths, and no fields are decoded from
        // it.
        QTest::newRow("short state reply") << false << int(kRequestState) << QByteArray("0522")
                                           << "ответ о состоянии: 2 байт вместо 7" << false;
        QTest::newRow("block request") << true << 0 << Hex(BuildReadRecorderBlockRequest(7, 0x40))
                                       << "чтение блока регистратора, смещение 0x40" << true;
        QTest::newRow("write byte") << true << 0 << Hex(BuildWriteMemoryByteRequest(7, 0x10, 0xff))
                                    << "запись байта 0xff по адресу 0x10" << true;
        QTest::newRow("clock request")
            << true << 0 << Hex(BuildReadClockRequest(3)) << "чтение часов" << true;
        QTest::newRow("reset") << true << 0 << Hex(BuildResetRequest(3)) << "сброс" << true;
        QTest::newRow("unknown command")
            << true << 0 << QByteArray("7101") << "неизвестная команда 0x71" << false;
        QTest::newRow("block reply cut short")
            << false << int(kReadRecorderBlock) << QByteArray("aa04")
            << "блок регистратора: 2 байт вместо 33" << false;
    }
    void framesAreDecoded() {
        QFETCH(bool, sent);
        QFETCH(int, command);
        QFETCH(QByteArray, hex);
        QFETCH(QString, meaning);
        QFETCH(bool, check);
        const FrameMeaning described = DescribeFrame(Traced(sent, Byte(command), hex));
        QCOMPARE(described.strMeaning, meaning);
        QCOMPARE(described.bCheckGood, check);
    }

    void traceLineNamesTimeDirectionAddressBytesAndVerdict() {
        TraceFrame frame = Traced(true, 0, Hex(BuildStateRequest(5)));
        frame.dMonotonicMs = 1234.5;
        frame.nAddress = 5;
        const QString line = FormatTraceLine(frame);
        // The time is padded to twelve characters with three decimals and the address to two
        // digits, which keeps the columns in line.
        QCOMPARE(line, QStringLiteral("    1234.500  ->  05  ") +
                           QString::fromLatin1(
                               QByteArray::fromHex(Hex(BuildStateRequest(5))).toHex(' ')) +
                           QStringLiteral("  запрос состояния  КС верна"));
        // The same frame becomes a reply ending in D9 where its bytes call for D8, so both the
        // arrow and the verdict change.
        frame.bSent = false;
        frame.command = kRequestState;
        frame.bytes = QByteArray::fromHex("052210140307d9");
        QVERIFY(FormatTraceLine(frame).contains(QStringLiteral("  <-  05  05 22 10 14 03 07 d9")));
        QVERIFY(FormatTraceLine(frame).endsWith(QStringLiteral("КС неверна")));
    }

    void theRingKeepsTheLatestFramesOnly() {
        // Room for three frames, so of the five recorded below, addresses 0 and 1 drop out and 2,
        // 3 and 4 stay.
        WireTrace trace(3);
        const Byte bytes[] = {0x66, 0x01};
        trace.Record(true, 1, 0x66, bytes);
        QVERIFY(trace.Since(0).isEmpty());  // off: nothing kept
        trace.Want(true);
        int told = 0;
        trace.SetListener([&told](const TraceFrame&) { ++told; });
        for (int i = 0; i < 5; ++i) {
            trace.Record(i % 2 == 0, i, 0x66, bytes);
        }
        QCOMPARE(told, 5);
        const QList<TraceFrame> kept = trace.Since(0);
        QCOMPARE(kept.size(), 3);
        QCOMPARE(kept.first().nAddress, 2);
        QCOMPARE(kept.last().nAddress, 4);
        QCOMPARE(trace.Dropped(), qint64(2));
        QVERIFY(kept[0].dMonotonicMs <= kept[2].dMonotonicMs);
        // Since gives the frames after the given number, not that one itself, so the middle of
        // three leaves one. A reader can pass the last number it saw and get no frame twice.
        QCOMPARE(trace.Since(kept[1].nSequence).size(), 1);
        trace.Clear();
        QVERIFY(trace.Since(0).isEmpty());
        QCOMPARE(trace.Dropped(), qint64(0));
        // Two who want it: off only when both let go.
        trace.Want(true);
        trace.Want(false);
        QVERIFY(trace.Enabled());
        trace.Want(false);
        QVERIFY(!trace.Enabled());
        trace.Want(false);
        QVERIFY(!trace.Enabled());
    }

    // What a listener refers to may go as soon as SetListener({}) returned: a call still
    // running on the recording thread is waited for.
    void removingTheListenerWaitsForACallInFlight() {
        WireTrace trace;
        trace.Want(true);
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> ownerGone{false};
        std::atomic<bool> usedAfterItsOwner{false};
        // The listener holds its call open until released and only then looks at ownerGone, so an
        // owner that had not waited would be seen as gone.
        trace.SetListener([&](const TraceFrame&) {
            entered = true;
            while (!release) {
                std::this_thread::yield();
            }
            usedAfterItsOwner = ownerGone.load();
        });
        const Byte bytes[] = {0x66, 0x01};
        std::thread line([&] { trace.Record(true, 1, 0x66, bytes); });
        QTRY_VERIFY(entered.load());
        // The removal runs on a thread of its own because it is expected to block until the test
        // lets the listener go.
        std::thread owner([&] {
            trace.SetListener({});
            ownerGone = true;  // the owner's state is destroyed here
        });
        // Without the wait the owner is gone in a moment; with it, not before the release.
        QVERIFY(!QTest::qWaitFor([&] { return ownerGone.load(); }, 1000));
        // Released before the joins: the first thread spins until then, and the second waits for
        // the first.
        release = true;
        line.join();
        owner.join();
        QVERIFY(!usedAfterItsOwner.load());
        QVERIFY(ownerGone.load());
    }

    // A listener may replace itself from inside its call without waiting for its own end.
    void aListenerMayReplaceItself() {
        WireTrace trace;
        trace.Want(true);
        int first = 0;
        int second = 0;
        // The count is raised before the replacement, after which nothing the old listener
        // captured is used.
        trace.SetListener([&](const TraceFrame&) {
            ++first;
            trace.SetListener([&second](const TraceFrame&) { ++second; });
        });
        const Byte bytes[] = {0x66, 0x01};
        // If SetListener waited for its own caller, this thread would never finish and the join
        // would hang. The second frame shows that the replacement took effect.
        std::thread line([&] {
            trace.Record(true, 1, 0x66, bytes);
            trace.Record(true, 1, 0x66, bytes);
        });
        line.join();
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
    }

    // Levels 1 and 3 are allowed with 2 refused between them, so the rule cannot be written as a
    // comparison with a threshold.
    void onlyAdministratorsMayWatchTheWire() {
        QVERIFY(WireTraceAllowed(1));
        QVERIFY(WireTraceAllowed(3));
        QVERIFY(!WireTraceAllowed(2));
        QVERIFY(!WireTraceAllowed(0));
        QVERIFY(!WireTraceAllowed(4));
    }
};

QTEST_GUILESS_MAIN(WireTraceTest)
#include "test_wire_trace.moc"
