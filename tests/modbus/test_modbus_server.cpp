// The server on its own, over a snapshot set by hand: its answers frame by frame, frames that
// do not parse, clients it refuses, and the address it cannot have.
#include "modbus/ModbusServer.h"
#include "tests/modbus/ModbusTestSupport.h"
#include "tests/support/StderrCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtTest>
#include <memory>
#include <vector>

using namespace modbus;
using namespace modbustest;

namespace {

constexpr int kTimeout = 10000;

ServerConfig Config(int port, const QString& allow = QStringLiteral("127.0.0.1"),
                    int maxConnections = 8) {
    ServerConfig config;
    config.nPort = port;
    config.strAllow = allow;
    config.allow = ParseAllowList(allow).networks;
    config.nMaxConnections = maxConnections;
    return config;
}

// A snapshot with unit 7 of COM2 in alarm (event 3) and COM2 polled.
struct Station {
    Station() {
        StateRow row;
        row.nId = 4;
        row.strState = QStringLiteral("Авария");
        row.nEventCode = 3;
        row.strTime = QStringLiteral("05/03/26 14:07:09");
        snapshot.SetPortState(2, IStationFeed::PortState::Polling);
        snapshot.SetUnit(2, 7, UnitValuesOf(row, false));
    }
    StationSnapshot snapshot;
};

// A read of count registers (function 04) at address, as hex PDU.
QByteArray Read(int function, int address, int count) {
    return QByteArray::number(function, 16).rightJustified(2, '0') +
           QByteArray::number(address, 16).rightJustified(4, '0') +
           QByteArray::number(count, 16).rightJustified(4, '0');
}

}  // namespace

class ModbusServerTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_station = std::make_unique<Station>();
        m_server = std::make_unique<CModbusServer>(Config(FreeLoopbackPort()), m_station->snapshot);
        const std::optional<QString> problem = m_server->Start();
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
    }
    void cleanup() {
        m_server.reset();
        m_station.reset();
    }

    void answers_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("reply");
        const int slot = *UnitSlot(2, 7);
        // The state (5: Авария) and the event code, as input and as holding registers.
        QTest::newRow("04 state") << 1 << Read(4, slot, 1) << "04 02 00 05";
        QTest::newRow("03 state") << 1 << Read(3, slot, 1) << "03 02 00 05";
        QTest::newRow("04 id and empty place")
            << 1 << Read(4, 7000 + slot, 2) << "04 04 00 04 00 00";
        // Alarm active and acknowledged of the unit as discrete inputs: 1, 0.
        QTest::newRow("02 alarm") << 1 << Read(2, 2000 + slot, 1) << "02 01 01";
        QTest::newRow("02 acknowledged") << 1 << Read(2, 3000 + slot, 1) << "02 01 00";
        QTest::newRow("port polling") << 1 << Read(4, 30001, 2) << "04 04 00 00 00 01";
        // Every write and every other function: illegal function.
        QTest::newRow("05 write coil") << 1 << QByteArray("05000aff00") << "85 01";
        QTest::newRow("06 write register") << 1 << QByteArray("0603e80001") << "86 01";
        QTest::newRow("15 write coils") << 1 << QByteArray("0f0000000201 01") << "8f 01";
        QTest::newRow("16 write registers") << 1 << QByteArray("1003e80001020007") << "90 01";
        QTest::newRow("22 mask write") << 1 << QByteArray("1603e8ffff0001") << "96 01";
        QTest::newRow("23 read/write") << 1 << QByteArray("170000000103e80001020007") << "97 01";
        QTest::newRow("01 read coils") << 1 << Read(1, 0, 1) << "81 01";
        QTest::newRow("unknown 41") << 1 << QByteArray("410000") << "c1 01";
        QTest::newRow("08 diagnostics") << 1 << QByteArray("080000abcd") << "88 01";
        QTest::newRow("function 0") << 1 << QByteArray("0000000001") << "80 01";
        // Codes from 0x80 on are exception replies, no request's: the reply keeps the code,
        // never one that reads as a normal reply ("03 01").
        QTest::newRow("function 83") << 1 << QByteArray("8300000001") << "83 01";
        QTest::newRow("function 80") << 1 << QByteArray("8000000001") << "80 01";
        QTest::newRow("function ff") << 1 << QByteArray("ff") << "ff 01";
        // Past the map: illegal data address; a quantity no read may have: illegal value.
        QTest::newRow("past the map") << 1 << Read(4, MapSize() - 1, 2) << "84 02";
        QTest::newRow("at 65535") << 1 << Read(3, 0xFFFF, 1) << "83 02";
        QTest::newRow("65535 registers") << 1 << Read(4, 0, 0xFFFF) << "84 03";
        QTest::newRow("0 registers") << 1 << Read(4, 0, 0) << "84 03";
        QTest::newRow("2001 inputs") << 1 << Read(2, 0, 2001) << "82 03";
        // A request for another unit identifier: no such device behind this gateway.
        QTest::newRow("other unit") << 2 << Read(4, 0, 1) << "84 0b";
    }
    void answers() {
        QFETCH(int, unit);
        QFETCH(QByteArray, request);
        QFETCH(QString, reply);
        RawClient client(m_server->Port());
        QVERIFY(client.Connected());
        QCOMPARE(ReplyPdu(client, Frame(0x1234, unit, request.replace(' ', ""))), reply);
        // The connection stays open for the next request.
        QCOMPARE(ReplyPdu(client, Frame(1, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
    }

    // The transaction identifier and the unit come back as sent; two requests in one
    // segment get two replies.
    void pipelinedRequests() {
        RawClient client(m_server->Port());
        QVERIFY(client.Send(Frame(0xBEEF, 1, Read(4, 30105, 1)) + Frame(0xBEF0, 1, "0603e80001")));
        const QByteArray replies = client.Receive(11 + 9, 3000);
        QCOMPARE(replies.toHex(' '),
                 QByteArray("be ef 00 00 00 05 01 04 02 00 03 be f0 00 00 00 03 01 86 01"));
    }

    void unparsedFramesClose_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Protocol identifier 1.
        QTest::newRow("protocol") << QByteArray::fromHex("000100010006010400000001");
        QTest::newRow("length 0 with unit") << QByteArray::fromHex("00010000000001");
        QTest::newRow("length 1") << QByteArray::fromHex("00010000000101");
        // A length no frame has (more than 254): it would hold the connection forever.
        QTest::newRow("length 300") << QByteArray::fromHex("0001000001 2c 01 04 0000 0001");
        QTest::newRow("length 65535") << QByteArray::fromHex("00010000ffff01");
        // A read whose length says it is longer than a read.
        QTest::newRow("read with extra") << QByteArray::fromHex("000100000008010400000001aaaa");
        // A length shorter than the read: its rest is taken for the next header.
        QTest::newRow("short length") << QByteArray::fromHex("0001000000030104 00000001 ff");
    }
    void unparsedFramesClose() {
        QFETCH(QByteArray, bytes);
        RawClient bad(m_server->Port());
        QVERIFY(bad.Send(bytes));
        QVERIFY(bad.ClosedWithin(kTimeout));
        RawClient good(m_server->Port());
        QCOMPARE(ReplyPdu(good, Frame(1, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->Counters().nDropped, 1, kTimeout);
    }

    // Half a frame holds up nobody, and is dropped once its rest is overdue.
    void halfFrame() {
        RawClient half(m_server->Port());
        QVERIFY(half.Send(Frame(1, 1, Read(4, 0, 1)).left(9)));
        RawClient silent(m_server->Port());
        RawClient good(m_server->Port());
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(ReplyPdu(good, Frame(i, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        }
        QVERIFY(half.ClosedWithin(CModbusServer::kFrameTimeoutMs + kTimeout));
        QCOMPARE(m_server->Counters().nDropped, 1);
        // The silent one waits longer (a client between its polls is no fault).
        QVERIFY(!silent.ClosedWithin(0));
        QCOMPARE(m_server->Counters().nOpen, 2);
    }

    // Eight connections that never ask lock no client out: a newcomer takes the place of the
    // one idle longest, one that never asked before any that did, and the log says so.
    void idleConnectionsMakeRoom() {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawClient>(m_server->Port()));
            QTRY_COMPARE_WITH_TIMEOUT(m_server->Counters().nOpen, i + 1, kTimeout);
        }
        // All but the last ask, in turn; then the first asks again.
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(ReplyPdu(*held[i], Frame(i, 1, Read(4, 30105, 1))),
                     QStringLiteral("04 02 00 03"));
        }
        QCOMPARE(ReplyPdu(*held[0], Frame(9, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        StderrCapture log;
        // The one that never asked goes first, though it came last.
        RawClient first(m_server->Port());
        QCOMPARE(ReplyPdu(first, Frame(1, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        QVERIFY(held[7]->ClosedWithin(kTimeout));
        // Then the one idle longest: the second, as the first asked again.
        RawClient second(m_server->Port());
        QCOMPARE(ReplyPdu(second, Frame(1, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        QVERIFY(held[1]->ClosedWithin(kTimeout));
        for (int i : {0, 2, 3, 4, 5, 6}) {
            QCOMPARE(ReplyPdu(*held[i], Frame(i, 1, Read(4, 30105, 1))),
                     QStringLiteral("04 02 00 03"));
        }
        QCOMPARE(ReplyPdu(first, Frame(2, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        QCOMPARE(m_server->Counters().nOpen, 8);
        QCOMPARE(m_server->Counters().nEvicted, 2);
        QCOMPARE(m_server->Counters().nRefused, 0);
        const QString said = log.Take();
        QVERIFY2(said.contains(QStringLiteral(
                     "открыто наибольшее число подключений (8): подключение с адреса 127.0.0.1 "
                     "(без запросов, простой ")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("закрыто, чтобы принять подключение с адреса "
                                              "127.0.0.1")),
                 qPrintable(said));
    }

    // 1000 connections beyond the limit: a client that asks keeps its place while the silent
    // ones make room for each other, and the log has a line, not a thousand.
    void connectionFlood() {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawClient>(m_server->Port()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->Counters().nOpen, 8, kTimeout);
        QCOMPARE(ReplyPdu(*held[3], Frame(1, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        StderrCapture log;
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 1000; ++i) {
            flood.push_back(std::make_unique<RawClient>(m_server->Port()));
            QVERIFY(flood.back()->Connected());
            if (flood.size() > 16) {
                flood.erase(flood.begin());
            }
        }
        QCOMPARE(ReplyPdu(*held[3], Frame(2, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
        // The silent ones made room for the newer flood.
        for (int i : {0, 1, 2, 4, 5, 6, 7}) {
            QVERIFY(held[i]->ClosedWithin(kTimeout));
        }
        QVERIFY(m_server->Counters().nEvicted >= 7);
        QCOMPARE(m_server->Counters().nRefused, 0);
        const QString said = log.Take();
        QVERIFY2(said.contains(QStringLiteral("открыто наибольшее число подключений (8)")),
                 qPrintable(said));
        QVERIFY2(said.count(u'\n') <= 2, qPrintable(said));
        held.clear();
        flood.clear();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->Counters().nOpen, 0, kTimeout);
        RawClient after(m_server->Port());
        QCOMPARE(ReplyPdu(after, Frame(1, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
    }

    void clientOutsideAllow() {
        CModbusServer server(Config(FreeLoopbackPort(), QStringLiteral("127.0.0.2, 10.0.0.0/8")),
                             m_station->snapshot);
        QVERIFY(!server.Start());
        StderrCapture log;
        RawClient client(server.Port());
        QVERIFY(client.Send(Frame(1, 1, Read(4, 30105, 1))));
        QVERIFY(client.ClosedWithin(kTimeout));
        QTRY_COMPARE_WITH_TIMEOUT(server.Counters().nRefused, 1, kTimeout);
        QCOMPARE(server.Counters().nReads, 0);
        const QString said = log.Take();
        QVERIFY2(said.contains(QStringLiteral(
                     "подключение с адреса 127.0.0.1 отклонено (адреса нет в allow)")),
                 qPrintable(said));
    }

    void addressNotToBeHad_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("problem");
        QTest::newRow("port in use") << "127.0.0.1" << true << "уже занят другой программой";
        // TEST-NET-1: on no machine.
        QTest::newRow("not here") << "192.0.2.1" << false << "адреса 192.0.2.1 нет на этой машине";
    }
    void addressNotToBeHad() {
        QFETCH(QString, listen);
        QFETCH(bool, taken);
        QFETCH(QString, problem);
        ServerConfig config = Config(taken ? m_server->Port() : FreeLoopbackPort());
        config.strListen = listen;
        CModbusServer server(config, m_station->snapshot);
        const std::optional<QString> said = server.Start();
        QVERIFY(said);
        QVERIFY2(said->contains(problem), qPrintable(*said));
        QVERIFY(said->contains(config.Address()));
        // The server that has the port goes on.
        RawClient client(m_server->Port());
        QCOMPARE(ReplyPdu(client, Frame(1, 1, Read(4, 30105, 1))), QStringLiteral("04 02 00 03"));
    }

    // The heartbeat rises each second.
    void heartbeat() {
        RawClient client(m_server->Port());
        const auto beat = [&client] {
            const QString reply = ReplyPdu(client, Frame(1, 1, Read(4, 30100, 2)));
            return reply.section(u' ', 2).remove(u' ').toUInt(nullptr, 16);
        };
        const uint first = beat();
        QTest::qWait(2100);
        const uint later = beat();
        QVERIFY2(later >= first + 2 && later <= first + 3,
                 qPrintable(QStringLiteral("%1 -> %2").arg(first).arg(later)));
    }

private:
    std::unique_ptr<Station> m_station;
    std::unique_ptr<CModbusServer> m_server;
};

QTEST_GUILESS_MAIN(ModbusServerTest)
#include "test_modbus_server.moc"
