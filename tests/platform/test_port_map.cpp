/*
 * Checks how COM numbers become device paths. PortMap::FromFile reads a named file and returns its
 * errors in a list, while PortMap::Current keeps one map for the program, read from the set folder
 * or else the working one, and tells the operator of errors. A port the file does not name falls
 * back to /dev/ttyS<n-1>, and one named wrongly is refused and gets no path. Since the folder and
 * the kept map outlive a slot, the slots using Current begin by resetting them.
 */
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
        // A file that does not exist is no error: it leaves all ports at their defaults. The error
        // list may be null.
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
                      "com5 = ./dev/COM5   # relative to the map's folder\n"
                      "COM10=/dev/ttyUSB9\n"
                      "COM2-/dev/ttyUSB2\n");
        QStringList errors;
        const PortMap map = PortMap::FromFile(dir.FilePath("Tavolin_01.ports"), &errors);
        QCOMPARE(map.DevicePath(3), QStringLiteral("/dev/ttyUSB0"));
        // Relative to the map's own folder, wherever the program was started.
        QCOMPARE(map.DevicePath(5), dir.FilePath("dev/COM5"));
        // COM4 is not named, so errors elsewhere in the file leave its default alone.
        QCOMPARE(map.DevicePath(4), QStringLiteral("/dev/ttyS3"));
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].contains(QStringLiteral("строка 5")), qPrintable(errors[0]));
        QVERIFY2(errors[1].contains(QStringLiteral("строка 6")), qPrintable(errors[1]));
    }

    // A port named by a line that is not understood, or by two lines, is refused with the line
    // numbers: never the default /dev/ttyS<n-1> (often the console) nor whichever line came last.
    void portNamedWronglyIsRefused_data() {
        // Bytes and not a QString, because some rows hold what is not valid text. The NUL row
        // passes its length, 39, since the constructor would otherwise stop at the NUL and lose
        // the COM2 line.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");  // in the refusal of COM1
        QTest::newRow("no '='") << QByteArray("COM1 /dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n")
                                << "строка 1: ожидается COMn=путь";
        // Once the comment is cut off nothing is left after '=', which counts as no path and does
        // not mean the default.
        QTest::newRow("no path") << QByteArray("COM2=/dev/ttyUSB1\nCOM1=   # later\n")
                                 << "строка 2: ожидается COMn=путь";
        // Ports are compared without regard to case, and both lines are good by themselves. The
        // later one is reported with the number of the earlier.
        QTest::newRow("twice") << QByteArray(
                                      "COM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n"
                                      "com1=/dev/ttyUSB5\n")
                               << "строка 3: порт COM1 уже назван в строке 1";
        // A good line further down does not heal the port: the first reason stands.
        QTest::newRow("wrong, then right")
            << QByteArray("COM1:/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\nCOM1=/dev/ttyUSB0\n")
            << "строка 1: ожидается COMn=путь";
        // Bytes that would make the path shown differ from the one opened.
        QTest::newRow("NUL in the path")
            << QByteArray("COM1=/dev/ttyUSB0\0/x\nCOM2=/dev/ttyUSB1\n", 39)
            << "строка 1: управляющий символ в строке";
        QTest::newRow("BEL in the path") << QByteArray("COM1=/dev/tty\aUSB0\nCOM2=/dev/ttyUSB1\n")
                                         << "строка 1: управляющий символ в строке";
        // 0xC2 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it; a second
        // 0xC2 is not one.
        QTest::newRow("not UTF-8") << QByteArray("COM1=/dev/\xC2\xC2\nCOM2=/dev/ttyUSB1\n")
                                   << "строка 1: строка не в UTF-8";
        // The blank stands before the closing slash, so trimming the end of the line does not
        // reach it.
        QTest::newRow("a name ending in a blank")
            << QByteArray("COM1=/dev/ttyUSB0 /\nCOM2=/dev/ttyUSB1\n")
            << "строка 1: путь кончается пробелом";
    }

    // A relative path is the map's folder's, whatever it starts with: Qt would take one that
    // starts with ':' for a resource and leave it relative to the working folder.
    void aRelativePathIsTheMapsFolders_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("device");  // below the map's folder
        QTest::newRow("plain") << "dev/COM1"
                               << "dev/COM1";
        QTest::newRow("dot") << "./dev/COM1"
                             << "dev/COM1";
        QTest::newRow("a colon first") << ":ttyUSB0"
                                       << ":ttyUSB0";
        // The path is shortened as text: there is no dev folder below the map's folder to look up.
        QTest::newRow("up and back") << "dev/../dev/COM1"
                                     << "dev/COM1";
    }
    void aRelativePathIsTheMapsFolders() {
        QFETCH(QString, written);
        QFETCH(QString, device);
        TempWorkDir dir;
        dir.WriteFile("Tavolin_01.ports", "COM1=" + written.toUtf8() + "\n");
        QStringList errors;
        const PortMap map = PortMap::FromFile(dir.FilePath("Tavolin_01.ports"), &errors);
        QVERIFY(errors.isEmpty());
        // Joined by hand: QDir::filePath takes ":..." for a resource as well.
        QCOMPARE(map.DevicePath(1), dir.Path() + u'/' + device);
    }

    void portNamedWronglyIsRefused() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        TempWorkDir dir;
        dir.WriteFile("Tavolin_01.ports", content);
        QStringList errors;
        const PortMap map = PortMap::FromFile(dir.FilePath("Tavolin_01.ports"), &errors);
        QVERIFY2(map.Refusal(1).contains(reason), qPrintable(map.Refusal(1)));
        // The empty path is what keeps a caller from opening a default device for a refused port;
        // Refusal gives the words to show instead.
        QCOMPARE(map.DevicePath(1), QString());
        QVERIFY(!map.Entries().contains(1));
        QVERIFY2(errors.join('\n').contains(reason), qPrintable(errors.join('\n')));
        // The other ports are not touched.
        QCOMPARE(map.Refusal(2), QString());
        // All rows name COM2 with this path and leave COM3 out, so one bad line must affect
        // neither a named port nor a default.
        QCOMPARE(map.DevicePath(2), QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(map.DevicePath(3), QStringLiteral("/dev/ttyS2"));
    }

    void currentMapReadsTheFolderItIsGiven() {
        TempWorkDir cwd;
        cwd.WriteFile("Tavolin_01.ports", "COM1=/dev/from-the-working-directory\n");
        // A plain temporary folder, which unlike TempWorkDir does not become the working one. Both
        // maps exist at once, so the path returned tells which was read.
        QTemporaryDir station;
        QFile file(station.filePath("Tavolin_01.ports"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("COM1=/dev/from-the-station\n");
        file.close();
        PortMap::SetFolder(station.path());
        QCOMPARE(PortMap::Current().DevicePath(1), QStringLiteral("/dev/from-the-station"));
        // Returns Current to the working folder, and keeps the station folder, deleted at the end,
        // from reaching later slots.
        PortMap::SetFolder(QString());
        QCOMPARE(PortMap::Current().DevicePath(1),
                 QStringLiteral("/dev/from-the-working-directory"));
    }

    void currentMapReportsErrorsOnceToTheOperator() {
        TempWorkDir dir;
        dir.WriteFile("Tavolin_01.ports", "COM1=/dev/ttyUSB0\nnonsense\n");
        // Drops the map kept from an earlier slot. The next Current reads the file, so the
        // collector has to be in place before it.
        PortMap::Reload();
        MessageCollector messages;
        QCOMPARE(PortMap::Current().DevicePath(1), QStringLiteral("/dev/ttyUSB0"));
        // The second call answers from the kept map, which is why just one message is expected
        // below. The nonsense line names no port, so COM1 keeps its path.
        QCOMPARE(PortMap::Current().DevicePath(1), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(messages.Texts(),
                 QStringList{"Файл Tavolin_01.ports, строка 2: ожидается COMn=путь (n = 1..9)"});
    }
};

QTEST_GUILESS_MAIN(PortMapTest)
#include "test_port_map.moc"
