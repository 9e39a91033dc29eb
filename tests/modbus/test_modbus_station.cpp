// The server through the workstation's own paths: the settings file of the data folder, the
// poll threads and the alarm desk, with the simulator on the lines and real clients (mbpoll,
// pymodbus) reading what the alarm windows show.
#include "app/CMainApp.h"
#include "app/PortWorkers.h"
#include "modbus/StationServing.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "tests/modbus/ModbusTestSupport.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QTcpServer>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <optional>

using namespace modbus;
using namespace modbustest;

namespace {

constexpr int kTimeout = 30000;

QString Settings(int port) {
    return QStringLiteral(
               "[modbus]\nlisten=127.0.0.1\nport=%1\nunit_id=1\nallow=127.0.0.1\n"
               "max_connections=8\n")
        .arg(port);
}

// The rows the poll threads hand on, as the alarm windows get them: the last one per unit.
class RowRecorder : public IStationFeed {
public:
    void UnitRow(int, const UnitReport& unit) override {
        ++m_nUnitRows;
        Keep(unit.row);
    }
    void PollCycle(int, const QList<UnitReport>& units) override {
        for (const UnitReport& unit : units) {
            Keep(unit.row);
        }
    }
    void JournalLine(const UnitReport&, const JournalRow&) override {}
    void RecorderLines(const UnitReport&, const QList<JournalRow>&) override {}
    void PortStatus(int, PortState, const QString&) override {}

    // Rows handed on as each reply was decoded, before their cycle ended.
    int UnitRows() const { return m_nUnitRows.load(); }

    StateRow Row(int id) const {
        std::lock_guard lock(m_mutex);
        return m_rows.value(id);
    }

private:
    void Keep(const StateRow& row) {
        std::lock_guard lock(m_mutex);
        m_rows.insert(row.nId, row);
    }

    mutable std::mutex m_mutex;
    QHash<int, StateRow> m_rows;
    std::atomic<int> m_nUnitRows{0};
};

// Units 1 (normal), 2 (an event once injected) and 3 (silent) on COM1, unit 7 on COM2.
struct ServingStation {
    explicit ServingStation(const QString& settings) {
        sim.emplace(dir.Path(), R"({"lines": [
            {"name": "COM1", "port": 1, "units": [{"address": 1}, {"address": 2},
                {"address": 3, "faults": [{"kind": "silent"}]}]},
            {"name": "COM2", "port": 2, "units": [{"address": 7}]}]})");
        platform::PortMap::Reload();
        dir.WriteFile(QString::fromLatin1(kConfigFileName), settings.toUtf8());
        app.SetDataDirectory(dir.Path());
        app.SetCurrentUser(QStringLiteral("oper"), 2);
    }

    int Observe(int port, int address) {
        const int index = app.AddObject(port, address, QStringLiteral("Ячейка %1").arg(address));
        app.SetObjectObserved(index, 1);
        app.EnsurePortChannel(port);
        app.Channel(port)->ChangeObservedCount(true);
        return app.Objects()[index].nId;
    }

    void StopPolling() {
        for (int port : {1, 2}) {
            app.Channel(port)->StopPolling();
        }
        if (!QTest::qWaitFor([this] { return app.ActiveThreads() == 0; }, kTimeout)) {
            qFatal("a poll thread did not stop");
        }
    }

    TempWorkDir dir;
    MessageCollector messages;
    std::optional<SimProcess> sim;
    CMainApp app;
};

// Register (0-based) of a unit's field: its base plus the unit's slot.
int At(int base, int port, int address) {
    return base + *UnitSlot(port, address);
}

// mbpoll's references start at 1.
QStringList Registers(const char* type, int reg, int count) {
    return {QStringLiteral("-t"),     QString::fromLatin1(type), QStringLiteral("-r"),
            QString::number(reg + 1), QStringLiteral("-c"),      QString::number(count)};
}

}  // namespace

class ModbusStationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        m_previousBeep = platform::SetBeepHandler([](int, int) {});
    }
    void cleanupTestCase() { platform::SetBeepHandler(m_previousBeep); }

    // Units normal, in alarm, without connection and on a lost line, read by mbpoll and
    // pymodbus, against the rows the poll made of them.
    void clientsReadWhatTheWindowsShow() {
        const int port = FreeLoopbackPort();
        ServingStation station(Settings(port));
        auto& app = station.app;
        const int normal = station.Observe(1, 1);
        const int event = station.Observe(1, 2);
        const int silent = station.Observe(1, 3);
        const int away = station.Observe(2, 7);
        RowRecorder rows;
        app.SetStationFeed(&rows);
        {
            CStationServing serving(app);
            QVERIFY(serving.Server());
            QVERIFY(station.messages.Texts().isEmpty());
            QVERIFY(station.sim->Control("inject COM1 2 3").startsWith("ok"));
            QVERIFY(StartPolling(app, 1, nullptr));
            QVERIFY(StartPolling(app, 2, nullptr));

            // The states of COM1's places 0 - 7 (65535: nobody there): Норм, Авария,
            // Нет связи.
            const QList<int> settled{65535, 0, 5, 7, 65535, 65535, 65535, 65535};
            QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port, Registers("3", At(0, 1, 0), 8)), settled,
                                      kTimeout);
            QCOMPARE(Mbpoll(port, Registers("4", At(0, 1, 0), 8)), settled);
            // The rows came one by one as the replies were decoded, as the windows get them.
            QVERIFY(rows.UnitRows() >= 3);

            // Each unit as its row has it, through both clients and all three tables.
            for (const auto& [id, where] : {std::pair{normal, 1}, {event, 2}, {silent, 3}}) {
                const UnitValues row = UnitValuesOf(rows.Row(id), false);
                QCOMPARE(Mbpoll(port, Registers("3", At(7000, 1, where), 1)), QList<int>{id});
                QCOMPARE(Mbpoll(port, Registers("3", At(0, 1, where), 1)), QList<int>{row.nState});
                QCOMPARE(Mbpoll(port, Registers("4", At(1000, 1, where), 1)),
                         QList<int>{row.nEventCode});
                QCOMPARE(
                    Pymodbus(port, {"read", "discrete", QString::number(At(2000, 1, where)), "1"}),
                    QStringList{QString::number(row.bAlarm)});
                QCOMPARE(
                    Pymodbus(port, {"read", "input", QString::number(At(4000, 1, where)), "1"}),
                    QStringList{QString::number(row.bNoConnection)});
                QCOMPARE(
                    Pymodbus(port, {"read", "holding", QString::number(At(9000, 1, where)), "1"}),
                    QStringList{QString::number(row.time[0])});
            }
            QCOMPARE(UnitValuesOf(rows.Row(event), false).nEventCode, 3);
            QVERIFY(UnitValuesOf(rows.Row(silent), false).bNoConnection);

            // An operator acknowledges the event: the register follows.
            QCOMPARE(Mbpoll(port, Registers("1", At(3000, 1, 2), 1)), QList<int>{0});
            QCOMPARE(app.Alarms().Acknowledge({{1, event, app.Alarms().NewestSerialOf(1, event)}}),
                     1);
            QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port, Registers("1", At(3000, 1, 2), 1)),
                                      QList<int>{1}, kTimeout);

            // COM2's adapter is pulled out: its unit reads "Нет связи", not its last good row,
            // and the port says its line is lost.
            QCOMPARE(Mbpoll(port, Registers("3", At(0, 2, 7), 1)), QList<int>{0});
            QVERIFY(station.sim->Control("unplug COM2").startsWith("ok"));
            QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port, Registers("3", 30011, 2)), (QList<int>{0, 1}),
                                      kTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port, Registers("3", At(0, 2, 7), 1)), QList<int>{7},
                                      kTimeout);
            QCOMPARE(rows.Row(away).strState, QStringLiteral("Нет связи"));
            QCOMPARE(Mbpoll(port, Registers("3", At(4000, 2, 7), 1)), QList<int>{1});
            QCOMPARE(Mbpoll(port, Registers("3", At(9000, 2, 7), 1)), QList<int>{0});
            QCOMPARE(Mbpoll(port, Registers("3", 30001, 2)), (QList<int>{1, 1}));
            // The station: three units in alarm, two of them without connection, four polled.
            QCOMPARE(Mbpoll(port, Registers("3", 30102, 3)), (QList<int>{3, 2, 4}));

            // Nothing can be written, and nothing is read past the map.
            const QStringList writes = Pymodbus(port, {"writes"});
            QCOMPARE(writes, (QStringList{"05 exception 1", "06 exception 1", "15 exception 1",
                                          "16 exception 1", "22 exception 1", "23 exception 1"}));
            QCOMPARE(Pymodbus(port, {"read", "input", QString::number(MapSize() - 1), "2"}),
                     QStringList{"exception 2"});
            station.StopPolling();
        }
        // The feed before the server is back in place.
        QCOMPARE(app.StationFeed(), static_cast<IStationFeed*>(&rows));
        app.SetStationFeed(nullptr);
    }

    // Settings that cannot be used, or an address that cannot be had: said once, the
    // server off, the station feed left as it was.
    void serverStaysOff_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("said");
        QTest::newRow("bad settings")
            << "[modbus]\nport=70000\nallow=everyone\n"
            << "Сервер Modbus выключен, файл %1:\nпорт сервера Modbus должен быть числом 1 - 65535";
        QTest::newRow("port in use") << "[modbus]\nport=%2\n"
                                     << "порт %2 уже занят";
    }
    void serverStaysOff() {
        QFETCH(QString, settings);
        QFETCH(QString, said);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(holder.serverPort());
        TempWorkDir dir;
        MessageCollector messages;
        dir.WriteFile(QString::fromLatin1(kConfigFileName),
                      QString(settings).replace(QStringLiteral("%2"), port).toUtf8());
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        {
            CStationServing serving(app);
            QVERIFY(!serving.Server());
            QCOMPARE(app.StationFeed(), nullptr);
        }
        QCOMPARE(messages.Texts().size(), 1);
        const QString expected =
            QString(said)
                .replace(QStringLiteral("%1"), dir.FilePath(QString::fromLatin1(kConfigFileName)))
                .replace(QStringLiteral("%2"), port);
        QVERIFY2(messages.Texts()[0].contains(expected), qPrintable(messages.Texts()[0]));
    }

private:
    platform::BeepHandler m_previousBeep;
};

QTEST_MAIN(ModbusStationTest)
#include "test_modbus_station.moc"
