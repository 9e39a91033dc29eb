/*
 * Checks that a failed SerialDevice::Open leaves a reason in the operator's language in LastError,
 * and that a later success clears it. Pseudo-terminals stand in for serial lines, so no hardware
 * is needed.
 */
#include "platform/SerialDevice.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempWorkDir.h"

#include <QtTest>

// Why a line could not be opened reaches the operator in words of its own.
class SerialDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void openFailuresSayWhy_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "устройство не найдено";
        QTest::newRow("regular file") << "file"
                                      << "это не последовательный порт";
        QTest::newRow("held by another") << "busy"
                                         << "порт занят другой программой";
    }

    void openFailuresSayWhy() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TempWorkDir dir;
        PseudoTerminal line;
        // Declared outside the branch so that it still holds the line when the second device tries
        // to open it. The refusal must work even between two objects of one process.
        platform::SerialDevice holder;
        // The "missing" kind changes nothing further: no file is made at this path.
        QString path = dir.FilePath("COM1");
        if (kind == "file") {
            dir.WriteFile("COM1", "not a line");
        } else if (kind == "busy") {
            path = line.SlavePath();
            QVERIFY(holder.Open(path));
        }
        platform::SerialDevice device;
        QVERIFY(!device.Open(path));
        QCOMPARE(device.LastError(), reason);
    }

    void aSuccessClearsTheReason() {
        PseudoTerminal line;
        platform::SerialDevice device;
        // Fails first on purpose, so that the empty text at the end proves a reason was cleared.
        QVERIFY(!device.Open("/nonexistent/COM1"));
        QVERIFY(!device.LastError().isEmpty());
        QVERIFY(device.Open(line.SlavePath()));
        QVERIFY(device.Configure());
        QCOMPARE(device.LastError(), QString());
    }

    void permissionNamesTheGroup() {
        // Asks for the text directly, because a run as root would not be refused by file
        // permissions.
        QVERIFY(platform::SerialDeviceErrorText(EACCES).contains("dialout"));
    }
};

QTEST_GUILESS_MAIN(SerialDeviceTest)
#include "test_serial_device.moc"
