#include "comm/CPortChannel.h"
#include "tests/support/PortChannelProbe.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempWorkDir.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kPort = 3;

QByteArray Received(CPortChannel& channel, int length) {
    QByteArray buffer(length, '\x55');
    int got = channel.Receive(reinterpret_cast<std::uint8_t*>(buffer.data()), length);
    return got < 0 ? QByteArray("error") : buffer.left(got);
}

}  // namespace

class PortChannelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> m_dir;
    std::unique_ptr<PseudoTerminal> m_line;

private slots:
    void init() {
        m_dir = std::make_unique<TempWorkDir>();
        m_line = std::make_unique<PseudoTerminal>();
        m_dir->WriteFile("Tavolin_01.ports",
                         "# test line\nCOM3 = " + m_line->SlavePath().toLocal8Bit() +
                             "\nCOM4=" + m_dir->FilePath("missing").toLocal8Bit() + "\n");
    }
    void cleanup() {
        m_line.reset();
        m_dir.reset();
    }

    void newChannelIsClosed() {
        CPortChannel channel(kPort);
        QCOMPARE(QByteArray(channel.DeviceName()), QByteArray("COM3"));
        QVERIFY(!channel.IsOpen() && !channel.IsConfigured());
        QCOMPARE(channel.ObservedCount(), 0);
        for (std::uint8_t flag : CPortChannelProbe::FirstPoll(channel)) {
            QCOMPARE(flag, std::uint8_t(1));
        }
    }

    void stateMachine() {
        CPortChannel channel(kPort);
        QVERIFY(!channel.Configure());
        QVERIFY(!channel.IsConfigured());

        QVERIFY(channel.Open());
        QVERIFY(channel.IsOpen() && !channel.IsConfigured());
        const int fd = CPortChannelProbe::Device(channel).Descriptor();
        QVERIFY(channel.Open());
        QCOMPARE(CPortChannelProbe::Device(channel).Descriptor(), fd);

        QVERIFY(channel.Configure());
        QVERIFY(channel.Configure());
        QVERIFY(channel.IsConfigured());

        channel.Close();
        QVERIFY(!channel.IsOpen() && !channel.IsConfigured());
        QVERIFY(!CPortChannelProbe::Device(channel).IsOpen());
        channel.Close();
        QVERIFY(!channel.Configure());
    }

    void unconfiguredChannelSendsNothing() {
        CPortChannel channel(kPort);
        QVERIFY(channel.Open());
        const std::uint8_t frame[] = {0x63, 0x05, 0x99};
        QVERIFY(!channel.Send(frame, 3));
        QVERIFY(!channel.Purge());
        QCOMPARE(channel.BytesWaiting(), -1);
        QCOMPARE(m_line->Read(1, 50), QByteArray());
    }

    void missingDeviceDoesNotOpen() {
        CPortChannel channel(4);
        QVERIFY(!channel.Open());
        QVERIFY(!channel.IsOpen());
        QVERIFY(!channel.Configure());
    }

    void secondOpenOfTheLineIsRefused() {
        CPortChannel first(kPort);
        CPortChannel second(kPort);
        QVERIFY(first.Open());
        QVERIFY(!second.Open());
        first.Close();
        QVERIFY(second.Open());
    }

    void sendWritesTheWholeFrame() {
        CPortChannel channel(kPort);
        QVERIFY(channel.Open() && channel.Configure());
        const std::uint8_t frame[] = {0x66, 0x05, 0xAA, 0xAA, 0xAA, 0x36};
        QVERIFY(channel.Send(frame, 6));
        QCOMPARE(m_line->Read(6, 1000), QByteArray::fromHex("6605aaaaaa36"));
    }

    void purgeDropsStaleBytes() {
        CPortChannel channel(kPort);
        QVERIFY(channel.Open() && channel.Configure());
        QCOMPARE(channel.BytesWaiting(), 0);
        m_line->Write("stale");
        QTRY_COMPARE(channel.BytesWaiting(), 5);
        QVERIFY(channel.Purge());
        QCOMPARE(channel.BytesWaiting(), 0);
        m_line->Write(QByteArray::fromHex("052210140307d8"));
        QTRY_COMPARE(channel.BytesWaiting(), 7);
        QCOMPARE(Received(channel, 7), QByteArray::fromHex("052210140307d8"));
    }

    void receiveStopsAtAGapBetweenBytes() {
        CPortChannel channel(kPort);
        QVERIFY(channel.Open() && channel.Configure());
        m_line->Write(QByteArray::fromHex("010203"));
        QTRY_COMPARE(channel.BytesWaiting(), 3);
        // The rest follows once the receive has returned, or 700 ms on, well inside the total
        // time-out: a receive that ignored the gap between bytes would still be waiting then
        // and take all seven.
        std::atomic<bool> returned{false};
        std::thread writer([&] {
            for (int waited = 0; waited < 700 && !returned; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_line->Write(QByteArray::fromHex("04050607"));
        });
        const QByteArray first = Received(channel, 7);
        returned = true;
        writer.join();
        QCOMPARE(first, QByteArray::fromHex("010203"));
        QTRY_COMPARE(channel.BytesWaiting(), 4);
        QCOMPARE(Received(channel, 7), QByteArray::fromHex("04050607"));
    }

    void receiveGivesUpWhenNothingComes() {
        CPortChannel channel(kPort);
        QVERIFY(channel.Open() && channel.Configure());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(Received(channel, 9), QByteArray());
        // It waits for the whole total time-out before giving up (no upper limit asserted).
        QVERIFY(timer.elapsed() >= 1400);
    }

    void receiveZeroesTheBuffer() {
        CPortChannel channel(kPort);
        QVERIFY(channel.Open() && channel.Configure());
        m_line->Write(QByteArray::fromHex("0522"));
        QTRY_COMPARE(channel.BytesWaiting(), 2);
        std::uint8_t buffer[7] = {9, 9, 9, 9, 9, 9, 9};
        QCOMPARE(channel.Receive(buffer, 7), 2);
        const std::uint8_t expected[7] = {0x05, 0x22, 0, 0, 0, 0, 0};
        QVERIFY(std::equal(buffer, buffer + 7, expected));
    }

    void vanishedLineIsAnErrorNotAHang() {
        CPortChannel channel(kPort);
        QVERIFY(channel.Open() && channel.Configure());
        m_line->CloseMaster();
        QCOMPARE(Received(channel, 7), QByteArray("error"));
    }

    void observedCountNeverBelowZero() {
        CPortChannel channel(kPort);
        channel.ChangeObservedCount(false);
        QCOMPARE(channel.ObservedCount(), 0);
        channel.ChangeObservedCount(true);
        channel.ChangeObservedCount(true);
        channel.ChangeObservedCount(false);
        QCOMPARE(channel.ObservedCount(), 1);
    }

    void resetFirstPollFlags() {
        CPortChannel channel(kPort);
        CPortChannelProbe::FirstPoll(channel)[0] = 0;
        CPortChannelProbe::FirstPoll(channel)[31] = 0;
        channel.ResetFirstPollFlags();
        QVERIFY(std::all_of(CPortChannelProbe::FirstPoll(channel).begin(),
                            CPortChannelProbe::FirstPoll(channel).end(),
                            [](std::uint8_t flag) { return flag == 1; }));
    }
};

QTEST_GUILESS_MAIN(PortChannelTest)
#include "test_port_channel.moc"
