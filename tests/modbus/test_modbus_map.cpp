// The register map: where each value sits, how a row becomes values, and the snapshot the
// poll threads keep.
#include "modbus/RegisterMap.h"
#include "modbus/StationSnapshot.h"
#include "tests/support/StateRows.h"

#include <QtTest>
#include <set>
#include <vector>

using namespace modbus;

namespace {

const modbus::Field& FieldNamed(const char* name) {
    for (const Field& field : Fields()) {
        if (qstrcmp(field.name, name) == 0) {
            return field;
        }
    }
    qFatal("no field %s", name);
}

StateRow Row(int id, const QString& state, int eventCode = 0, bool linkFault = false,
             const QString& time = QStringLiteral("16/02/26 00:20:52")) {
    return testing_rows::UnitRow(id, state, eventCode, linkFault, time);
}

std::vector<quint16> Registers(const StationValues& values, qint64 nowMs = 0,
                               quint32 heartbeat = 0) {
    std::vector<quint16> registers(static_cast<size_t>(MapSize()));
    Fill(Reading{values, nowMs, heartbeat}, registers);
    return registers;
}

}  // namespace

class ModbusMapTest : public QObject {
    Q_OBJECT

private slots:
    // Every register belongs to one field at most, and every field lies inside the map.
    void fieldsDoNotOverlap() {
        std::set<int> taken;
        for (const Field& field : Fields()) {
            const int first = field.scope == Scope::Port ? 1 : 0;
            for (int index = first; index < first + field.Count(); ++index) {
                for (int word = 0; word < field.nWords; ++word) {
                    const int reg = field.Register(index) + word;
                    QVERIFY2(
                        taken.insert(reg).second,
                        qPrintable(QStringLiteral("%1 overlaps at %2").arg(field.name).arg(reg)));
                    QVERIFY(reg < MapSize());
                }
            }
        }
        QCOMPARE(MapSize(), *taken.rbegin() + 1);
    }

    void placesOfValues_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("reg");
        // A unit's slot is (port - 1) * 32 + address.
        QTest::newRow("id COM1/1") << "object_id" << *UnitSlot(1, 1) << 7001;
        QTest::newRow("state COM2/7") << "state" << *UnitSlot(2, 7) << 39;
        QTest::newRow("state COM9/31") << "state" << *UnitSlot(9, 31) << 287;
        QTest::newRow("no connection COM1/3") << "no_connection" << *UnitSlot(1, 3) << 4003;
        QTest::newRow("32-bit COM1/3") << "seconds_since_good_reply" << *UnitSlot(1, 3) << 8006;
        QTest::newRow("timeouts COM2/7") << "timeouts" << *UnitSlot(2, 7) << 17078;
        QTest::newRow("line lost COM3") << "line_lost" << 3 << 30013;
        QTest::newRow("cycles COM9") << "poll_cycles" << 9 << 30038;
        QTest::newRow("heartbeat") << "heartbeat" << 0 << 30100;
        QTest::newRow("version") << "version_minor" << 0 << 30106;
    }
    void placesOfValues() {
        QFETCH(QString, field);
        QFETCH(int, index);
        QFETCH(int, reg);
        QCOMPARE(FieldNamed(field.toLatin1().constData()).Register(index), reg);
    }

    void slotsOutsideThePorts() {
        QVERIFY(!UnitSlot(0, 1));
        QVERIFY(!UnitSlot(10, 1));
        // As on the line: the address's low five bits.
        QCOMPARE(UnitSlot(1, 33), UnitSlot(1, 1));
    }

    void valuesOfRows_data() {
        QTest::addColumn<StateRow>("row");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<bool>("noConnection");
        QTest::addColumn<bool>("badCheck");
        QTest::addColumn<int>("year");
        QTest::newRow("normal") << Row(1, "Норм") << 0 << false << false << false << 2026;
        QTest::newRow("switched on") << Row(1, "Вкл") << 1 << false << false << false << 2026;
        QTest::newRow("off") << Row(1, "Выкл") << 3 << false << false << false << 2026;
        QTest::newRow("event") << Row(1, "Авария", 3) << 5 << true << false << false << 2026;
        QTest::newRow("mismatch") << Row(1, "Несоотв", 1) << 4 << true << false << false << 2026;
        // A lost unit's row carries the computer's time, which is no time of the unit.
        QTest::newRow("no connection") << Row(1, "Нет связи", 0, true, "16/12/2026 00:21:23") << 7
                                       << true << true << false << 0;
        QTest::newRow("bad check byte")
            << Row(1, "Ошиб.КС", 0, true, QString()) << 8 << true << false << true << 0;
        QTest::newRow("no reply yet") << Row(1, QString(), 0, false, QString()) << int(kNoState)
                                      << false << false << false << 0;
    }
    void valuesOfRows() {
        QFETCH(StateRow, row);
        QFETCH(int, state);
        QFETCH(bool, alarm);
        QFETCH(bool, noConnection);
        QFETCH(bool, badCheck);
        QFETCH(int, year);
        const UnitValues values = UnitValuesOf(row, true);
        QCOMPARE(values.nId, 1);
        QCOMPARE(int(values.nState), state);
        QCOMPARE(values.nEventCode, row.nEventCode);
        QCOMPARE(values.bAlarm, alarm);
        // Acknowledged only while there is an alarm to acknowledge.
        QCOMPARE(values.bAcknowledged, alarm);
        QCOMPARE(values.bNoConnection, noConnection);
        QCOMPARE(values.bBadCheck, badCheck);
        QCOMPARE(int(values.time[0]), year);
    }

    void registersOfAUnit() {
        StateRow row = Row(4, "Авария", 3, false, "05/03/26 14:07:09");
        row.link.total = {0x12345, 0x12340, 3, 2};
        row.link.lastHour = {60, 58, 1, 1};
        row.link.bDegraded = true;
        row.link.lastGoodReply = QDateTime::fromMSecsSinceEpoch(1'000'000);
        auto values = std::make_unique<StationValues>();
        const int slot = *UnitSlot(2, 7);
        values->units[size_t(slot)] = UnitValuesOf(row, false);
        values->ports[1] = {true, false, 0x10002};
        const std::vector<quint16> reg = Registers(*values, 1'000'000 + 75'400, 42);
        const auto at = [&](const char* name, int index = -1) {
            return int(reg[size_t(FieldNamed(name).Register(index < 0 ? slot : index))]);
        };
        QCOMPARE(at("object_id"), 4);
        QCOMPARE(at("state"), 5);
        QCOMPARE(at("event_code"), 3);
        QCOMPARE(at("alarm_active"), 1);
        QCOMPARE(at("alarm_acknowledged"), 0);
        QCOMPARE(at("no_connection"), 0);
        QCOMPARE(at("link_degraded"), 1);
        // 32-bit values: the high word first.
        const int seconds = FieldNamed("seconds_since_good_reply").Register(slot);
        QCOMPARE(reg[size_t(seconds)], 0);
        QCOMPARE(reg[size_t(seconds + 1)], 75);
        const int requests = FieldNamed("requests").Register(slot);
        QCOMPARE(reg[size_t(requests)], 0x0001);
        QCOMPARE(reg[size_t(requests + 1)], 0x2345);
        QCOMPARE(at("unit_year"), 2026);
        QCOMPARE(at("unit_month"), 3);
        QCOMPARE(at("unit_day"), 5);
        QCOMPARE(at("unit_hour"), 14);
        QCOMPARE(at("unit_minute"), 7);
        QCOMPARE(at("unit_second"), 9);
        QCOMPARE(reg[size_t(FieldNamed("hour_replies").Register(slot) + 1)], 58);
        QCOMPARE(at("port_polling", 2), 1);
        QCOMPARE(at("line_lost", 2), 0);
        QCOMPARE(reg[size_t(FieldNamed("poll_cycles").Register(2))], 1);
        QCOMPARE(reg[size_t(FieldNamed("poll_cycles").Register(2) + 1)], 2);
        QCOMPARE(reg[size_t(FieldNamed("heartbeat").Register(0) + 1)], 42);
        QCOMPARE(at("units_in_alarm", 0), 1);
        QCOMPARE(at("units_no_connection", 0), 0);
        QCOMPARE(at("units_polled", 0), 1);
        QCOMPARE(at("version_major", 0), kVersionMajor);
        // The neighbouring places are empty: no object, no state (never "Норм").
        QCOMPARE(reg[size_t(FieldNamed("state").Register(slot + 1))], kNoState);
        QCOMPARE(reg[size_t(FieldNamed("object_id").Register(slot - 1))], 0);
    }

    void neverAGoodReply() {
        auto values = std::make_unique<StationValues>();
        values->units[0] = UnitValuesOf(Row(1, "Нет связи", 0, true), false);
        const std::vector<quint16> reg = Registers(*values, 5'000'000);
        const int seconds = FieldNamed("seconds_since_good_reply").Register(0);
        QCOMPARE(reg[size_t(seconds)], 0xFFFF);
        QCOMPARE(reg[size_t(seconds + 1)], 0xFFFF);
    }

    // Rows, a lost line, a line back and a new start of polling, as the feed hands them on.
    void snapshotOfAFeed() {
        StationSnapshot snapshot;
        bool acknowledged = false;
        CSnapshotFeed feed(snapshot, [&acknowledged](int, int) { return acknowledged; });
        auto values = std::make_unique<StationValues>();
        quint64 version = 0;
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QVERIFY(!snapshot.CopyIfChanged(version, *values));

        const UnitReport unit{Row(3, "Норм"), 1, 3};
        feed.PortStatus(1, IStationFeed::PortState::Polling, QString());
        feed.UnitRow(1, unit);
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QCOMPARE(values->units[3].nState, quint16(0));
        QVERIFY(values->ports[0].bPolling);

        // An alarm, then its acknowledgement by an operator.
        feed.UnitRow(1, {Row(3, "Авария", 3), 1, 3});
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QVERIFY(values->units[3].bAlarm);
        QVERIFY(!values->units[3].bAcknowledged);
        acknowledged = true;
        feed.AlarmHandled(unit, {});
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QVERIFY(values->units[3].bAcknowledged);

        // The line goes: the port says so and its rows read "Нет связи", not the last ones.
        feed.PortStatus(1, IStationFeed::PortState::Failed, QStringLiteral("lost"));
        feed.PollCycle(1, {{Row(3, "Нет связи", 0, true, "16/12/2026 00:21:23"), 1, 3}});
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QVERIFY(values->ports[0].bLineLost);
        QVERIFY(values->ports[0].bPolling);
        QCOMPARE(values->ports[0].nCycles, 1u);
        QVERIFY(values->units[3].bNoConnection);
        QCOMPARE(values->units[3].nEventCode, 0);
        QCOMPARE(values->units[3].time[0], quint16(0));

        // Back: the rows stay until the next ones come.
        feed.PortStatus(1, IStationFeed::PortState::Polling, QStringLiteral("back"));
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QVERIFY(!values->ports[0].bLineLost);
        QCOMPARE(values->units[3].nId, 3);

        // A unit whose mark was taken off: its alarm ends, its row stays.
        feed.UnitRow(1, {Row(4, "Авария", 3), 1, 4});
        feed.AlarmHandled({Row(4, "Авария", 3), 1, 4},
                          {AlarmHandling::Step::PollingEnded, {}, 0, 0, {}});
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QVERIFY(!values->units[4].bAlarm);
        QCOMPARE(values->units[4].nState, quint16(5));
        QVERIFY(values->units[3].bNoConnection);

        // Stopped: the rows stay as the window keeps them, but no alarm stands on a port
        // nothing polls. Started anew: only the units polled now have a place.
        feed.PortStatus(1, IStationFeed::PortState::Stopped, QString());
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QVERIFY(!values->ports[0].bPolling);
        QCOMPARE(values->units[3].nId, 3);
        QVERIFY(!values->units[3].bNoConnection);
        QVERIFY(!values->units[3].bAlarm);
        const std::vector<quint16> stopped = Registers(*values, 0);
        QCOMPARE(stopped[size_t(FieldNamed("units_in_alarm").Register(0))], quint16(0));
        QCOMPARE(stopped[size_t(FieldNamed("units_no_connection").Register(0))], quint16(0));
        feed.PortStatus(1, IStationFeed::PortState::Polling, QString());
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QCOMPARE(values->units[3].nId, 0);

        // Rows of another port never land on this one's places.
        feed.UnitRow(2, {Row(9, "Норм"), 2, 3});
        QVERIFY(snapshot.CopyIfChanged(version, *values));
        QCOMPARE(values->units[3].nId, 0);
        QCOMPARE(values->units[size_t(*UnitSlot(2, 3))].nId, 9);
    }
};

QTEST_GUILESS_MAIN(ModbusMapTest)
#include "test_modbus_map.moc"
