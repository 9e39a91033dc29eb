// The server's settings file: defaults, each key's checks and the client addresses allowed.
#include "modbus/ServerConfig.h"
#include "tests/support/TempWorkDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <QtTest>

using namespace modbus;

namespace {

ConfigResult Load(const QByteArray& ini) {
    TempWorkDir dir;
    dir.WriteFile(QString::fromLatin1(kConfigFileName), ini);
    return LoadServerConfig(dir.FilePath(QString::fromLatin1(kConfigFileName)));
}

// Whether the networks of the text hold the address (IPv4, IPv6 or IPv4 mapped into IPv6).
bool Allows(const QString& allow, const char* peer) {
    sockaddr_storage address{};
    if (inet_pton(AF_INET, peer, &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
        address.ss_family = AF_INET;
    } else if (inet_pton(AF_INET6, peer, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr) ==
               1) {
        address.ss_family = AF_INET6;
    } else {
        qFatal("bad test address %s", peer);
    }
    const AllowList list = ParseAllowList(allow);
    return std::any_of(list.networks.begin(), list.networks.end(), [&](const ClientNetwork& n) {
        return n.Contains(reinterpret_cast<const sockaddr*>(&address));
    });
}

}  // namespace

class ModbusConfigTest : public QObject {
    Q_OBJECT

private slots:
    void noFileIsOff() {
        TempWorkDir dir;
        const ConfigResult result = LoadServerConfig(dir.FilePath("Tavolin_modbus.ini"));
        QCOMPARE(result.outcome, ConfigResult::Outcome::Absent);
        QVERIFY(result.problems.isEmpty());
    }

    // An empty section turns the server on with the loopback defaults.
    void defaults() {
        const ConfigResult result = Load("[modbus]\n");
        QCOMPARE(result.outcome, ConfigResult::Outcome::Ready);
        QCOMPARE(result.config->strListen, QStringLiteral("127.0.0.1"));
        QCOMPARE(result.config->nPort, 1502);
        QCOMPARE(result.config->nUnitId, 1);
        QCOMPARE(result.config->nMaxConnections, 8);
        QCOMPARE(result.config->allow.size(), 2);
        QCOMPARE(result.config->Address(), QStringLiteral("127.0.0.1:1502"));
    }

    void everyKey() {
        const ConfigResult result = Load(
            "[modbus]\nlisten=::\nport=5020\nunit_id=17\nallow=10.0.0.0/8, 192.168.1.20\n"
            "max_connections=32\n");
        QCOMPARE(result.outcome, ConfigResult::Outcome::Ready);
        QCOMPARE(result.config->strListen, QStringLiteral("::"));
        QCOMPARE(result.config->Address(), QStringLiteral("[::]:5020"));
        QCOMPARE(result.config->nUnitId, 17);
        QCOMPARE(result.config->nMaxConnections, 32);
        QCOMPARE(result.config->allow.size(), 2);
    }

    void badSettings_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("problem");
        QTest::newRow("host name") << QByteArray("[modbus]\nlisten=scada.local\n")
                                   << "listen: \"scada.local\" не IP-адрес";
        QTest::newRow("port zero") << QByteArray("[modbus]\nport=0\n")
                                   << "порт сервера Modbus должен быть числом 1 - 65535";
        QTest::newRow("port text")
            << QByteArray("[modbus]\nport=abc\n") << "(modbus/port = \"abc\")";
        QTest::newRow("unit id 0") << QByteArray("[modbus]\nunit_id=0\n")
                                   << "адрес устройства Modbus должен быть числом 1 - 255";
        QTest::newRow("unit id 256")
            << QByteArray("[modbus]\nunit_id=256\n") << "(modbus/unit_id = \"256\")";
        QTest::newRow("no connections")
            << QByteArray("[modbus]\nmax_connections=0\n")
            << "наибольшее число подключений должен быть числом 1 - 256";
        QTest::newRow("allow a name")
            << QByteArray("[modbus]\nallow=127.0.0.1, scada\n") << "allow: \"scada\" не IP-адрес";
        QTest::newRow("allow prefix")
            << QByteArray("[modbus]\nallow=10.0.0.0/33\n") << "allow: \"10.0.0.0/33\"";
        // A sign or a blank is no prefix length: "-0" read as 0 would allow every client.
        QTest::newRow("allow prefix -0") << QByteArray("[modbus]\nallow=127.0.0.1/-0\n")
                                         << "allow: \"127.0.0.1/-0\" длина префикса должна быть "
                                            "числом 0 - 32, а не \"-0\"";
        QTest::newRow("allow prefix +8")
            << QByteArray("[modbus]\nallow=10.0.0.0/+8\n") << "allow: \"10.0.0.0/+8\" длина";
        QTest::newRow("allow prefix blank")
            << QByteArray("[modbus]\nallow=10.0.0.0/ 8\n") << "allow: \"10.0.0.0/ 8\" длина";
        QTest::newRow("allow prefix missing")
            << QByteArray("[modbus]\nallow=10.0.0.0/\n") << "allow: \"10.0.0.0/\" длина";
        QTest::newRow("allow prefix huge")
            << QByteArray("[modbus]\nallow=::1/0128\n") << "allow: \"::1/0128\" длина";
        QTest::newRow("allow v6 prefix")
            << QByteArray("[modbus]\nallow=fd00::/129\n") << "числом 0 - 128";
        QTest::newRow("allow mapped wide")
            << QByteArray("[modbus]\nallow=::ffff:10.0.0.0/80\n")
            << "allow: \"::ffff:10.0.0.0/80\" сеть адресов IPv4 в виде IPv6";
        QTest::newRow("allow empty") << QByteArray("[modbus]\nallow=\n") << "allow пуст";
        // inet_pton reads a C string: what follows a NUL must not pass unseen.
        QTest::newRow("listen with NUL and a high byte")
            << QByteArray("[modbus]\nlisten=0::\0\0\x80\n", 23)
            << "listen: в значении управляющие или не ASCII символы";
        QTest::newRow("allow with NUL") << QByteArray("[modbus]\nallow=127.0.0.1\0x\n", 27)
                                        << "содержит управляющие или не ASCII символы";
        QTest::newRow("unknown key") << QByteArray("[modbus]\nlisten_port=1502\n")
                                     << "неизвестный параметр modbus/listen_port";
        QTest::newRow("no section") << QByteArray("port=1502\n") << "неизвестный параметр port";
    }
    void badSettings() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, problem);
        const ConfigResult result = Load(ini);
        QCOMPARE(result.outcome, ConfigResult::Outcome::Invalid);
        QVERIFY(!result.config);
        QVERIFY2(result.problems.join(u'\n').contains(problem),
                 qPrintable(result.problems.join(u'\n')));
    }

    // Every problem of the file at once, each on its own line.
    void everyProblemTold() {
        const ConfigResult result = Load("[modbus]\nport=0\nunit_id=x\nallow=a\n");
        QCOMPARE(result.problems.size(), 3);
    }

    void directoryInPlaceOfTheFile() {
        TempWorkDir dir;
        QVERIFY(QDir(dir.Path()).mkdir(QString::fromLatin1(kConfigFileName)));
        const ConfigResult result =
            LoadServerConfig(dir.FilePath(QString::fromLatin1(kConfigFileName)));
        QCOMPARE(result.outcome, ConfigResult::Outcome::Invalid);
        QVERIFY(result.problems.join(u'\n').contains(QStringLiteral("не читается")));
    }

    void allowedClients_data() {
        QTest::addColumn<QString>("allow");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("same") << "127.0.0.1"
                              << "127.0.0.1" << true;
        QTest::newRow("other") << "127.0.0.1"
                               << "127.0.0.2" << false;
        QTest::newRow("network") << "10.1.0.0/16"
                                 << "10.1.200.3" << true;
        QTest::newRow("outside network") << "10.1.0.0/16"
                                         << "10.2.0.1" << false;
        QTest::newRow("odd prefix in") << "192.168.1.0/25"
                                       << "192.168.1.127" << true;
        QTest::newRow("odd prefix out") << "192.168.1.0/25"
                                        << "192.168.1.128" << false;
        QTest::newRow("list") << "10.0.0.1, 10.0.0.2"
                              << "10.0.0.2" << true;
        QTest::newRow("v4 mapped") << "127.0.0.1"
                                   << "::ffff:127.0.0.1" << true;
        QTest::newRow("v6") << "::1"
                            << "::1" << true;
        QTest::newRow("v6 not v4") << "::1"
                                   << "127.0.0.1" << false;
        QTest::newRow("v6 network") << "fd00::/8"
                                    << "fd12::5" << true;
        // An IPv4 address written mapped into IPv6 matches the client as either form.
        QTest::newRow("mapped entry") << "::ffff:127.0.0.1"
                                      << "127.0.0.1" << true;
        QTest::newRow("mapped entry, mapped peer") << "::ffff:127.0.0.1"
                                                   << "::ffff:127.0.0.1" << true;
        QTest::newRow("mapped entry, other") << "::ffff:127.0.0.1"
                                             << "127.0.0.2" << false;
        QTest::newRow("mapped network") << "::ffff:10.1.0.0/112"
                                        << "10.1.77.3" << true;
        QTest::newRow("mapped network out") << "::ffff:10.1.0.0/112"
                                            << "10.2.0.1" << false;
        QTest::newRow("mapped whole") << "::ffff:0.0.0.0/96"
                                      << "203.0.113.9" << true;
        QTest::newRow("mapped not v6") << "::ffff:0.0.0.0/96"
                                       << "::1" << false;
        QTest::newRow("prefix with leading zero") << "10.0.0.0/08"
                                                  << "10.200.0.1" << true;
        QTest::newRow("everyone v4") << "0.0.0.0/0"
                                     << "203.0.113.9" << true;
    }
    void allowedClients() {
        QFETCH(QString, allow);
        QFETCH(QString, peer);
        QFETCH(bool, allowed);
        QCOMPARE(Allows(allow, peer.toLatin1().constData()), allowed);
    }
};

QTEST_GUILESS_MAIN(ModbusConfigTest)
#include "test_modbus_config.moc"
