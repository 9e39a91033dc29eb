// tavolin-cli modbus-map: the map and the places of the data folder's objects.
#include "app/CMainApp.h"
#include "modbus/RegisterMap.h"
#include "tests/cli/CliRun.h"
#include "tests/support/TempWorkDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class ModbusCliTest : public QObject {
    Q_OBJECT

private slots:
    void mapOfTheObjects() {
        TempWorkDir dir;
        {
            CMainApp app;
            app.SetDataDirectory(dir.Path());
            app.AddObject(1, 2, QStringLiteral("Ввод 2 секции"));
            app.AddObject(2, 7, QStringLiteral("ТП-7"));
            QVERIFY(app.SaveObjects());
        }
        const CliRun json = RunCli(dir.Path(), {"--json", "modbus-map"}, {});
        QCOMPARE(json.exitCode, 0);
        const QJsonObject map = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(map.value("size").toInt(), modbus::MapSize());
        QCOMPARE(map.value("registers").toArray().size(), int(modbus::Fields().size()));
        const QJsonArray objects = map.value("objects").toArray();
        QCOMPARE(objects.size(), 2);
        // COM2 address 7: place 39.
        const QJsonObject second = objects[1].toObject();
        QCOMPARE(second.value("slot").toInt(), 39);
        const QJsonObject registers = second.value("registers").toObject();
        QCOMPARE(registers.value("state").toInt(), 39);
        QCOMPARE(registers.value("seconds_since_good_reply").toInt(), 8078);
        QCOMPARE(registers.value("timeouts").toInt(), 17078);

        const CliRun text = RunCli(dir.Path(), {"modbus-map"}, {});
        QCOMPARE(text.exitCode, 0);
        QVERIFY(text.out.contains(QStringLiteral("8000 + 2 × место   seconds_since_good_reply")));
        QVERIFY(text.out.contains(QStringLiteral("30010 + порт       line_lost")));
        const QRegularExpression row(
            QStringLiteral("\\n1 +1 +2 +Ввод 2 секции +2 +2 +1002 "
                           "+2002 +4002\\n"));
        QVERIFY2(text.out.contains(row),
                 qPrintable(text.out.section(QStringLiteral("станции:"), 1)));
    }
};

QTEST_GUILESS_MAIN(ModbusCliTest)
#include "test_modbus_cli.moc"
