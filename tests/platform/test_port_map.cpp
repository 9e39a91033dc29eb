#include "platform/PortMap.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <QtTest>

using platform::PortMap;

class PortMapTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsToTtyS() {
        TempWorkDir dir;
        const PortMap map = PortMap::FromFile(dir.FilePath("none.ports"), nullptr);
        QCOMPARE(map.DevicePath(1), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(map.DevicePath(9), QStringLiteral("/dev/ttyS8"));
    }

    void fileOverridesAndReportsBadLines() {
        TempWorkDir dir;
        dir.WriteFile("Tavolin_01.ports",
                      "# lines of the test bench\n"
                      "COM3=/dev/ttyUSB0\n"
                      "\n"
                      "com5 = ./dev/COM5   # relative to the working directory\n"
                      "COM10=/dev/ttyUSB9\n"
                      "COM2\n");
        QStringList errors;
        const PortMap map = PortMap::FromFile(dir.FilePath("Tavolin_01.ports"), &errors);
        QCOMPARE(map.DevicePath(3), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(map.DevicePath(5), QStringLiteral("./dev/COM5"));
        QCOMPARE(map.DevicePath(2), QStringLiteral("/dev/ttyS1"));
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].contains(QStringLiteral("строка 5")), qPrintable(errors[0]));
        QVERIFY2(errors[1].contains(QStringLiteral("строка 6")), qPrintable(errors[1]));
    }

    void currentMapReportsErrorsOnceToTheOperator() {
        TempWorkDir dir;
        dir.WriteFile("Tavolin_01.ports", "COM1=/dev/ttyUSB0\nnonsense\n");
        MessageCollector messages;
        QCOMPARE(PortMap::Current().DevicePath(1), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(PortMap::Current().DevicePath(1), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(messages.Texts(),
                 QStringList{"Файл Tavolin_01.ports, строка 2: ожидается COMn=путь (n = 1..9)"});
    }
};

QTEST_GUILESS_MAIN(PortMapTest)
#include "test_port_map.moc"
