#include "data/ObjectsFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QtTest>
#include <atomic>
#include <optional>
#include <thread>

namespace {

ObservationObject MakeObject(int port, int address, int id, const QString& name, int events) {
    ObservationObject object;
    object.nPort = port;
    object.nAddress = address;
    object.nId = id;
    if (object.SetName(name)) {
        qFatal("test name does not fit");
    }
    object.wEventCount = static_cast<std::uint16_t>(events);
    return object;
}

QByteArray Records(const QList<ObservationObject>& objects) {
    QByteArray bytes;
    for (const ObservationObject& object : objects) {
        ObjectRecordBytes record = EncodeObjectRecord(object);
        bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    return bytes;
}

const QString kFile = QStringLiteral("ObjectsConfig.dat");

// A save of the whole list by a program that read nothing before.
bool SaveAll(const QString& path, const QList<ObservationObject>& objects) {
    QString error;
    return objects_file::SaveEdits(path, {}, objects, nullptr, &error);
}

}  // namespace

class ObjectsFileTest : public QObject {
    Q_OBJECT

private slots:
    void recordIsByteExact() {
        ObservationObject object = MakeObject(3, 17, 0x0102, QStringLiteral("Ячейка"), 0xBEEF);
        object.bObserved = 1;  // runtime only: never stored
        const ObjectRecordBytes record = EncodeObjectRecord(object);
        const QByteArray expected = QByteArray::fromHex(
            "03000000"        // port
            "11000000"        // address
            "02010000"        // id
            "dff7e5e9eae000"  // "Ячейка" in Windows-1251, NUL at offset 18
            "000000000000000000000000000000000000000000"  // name filler up to offset 40
            "00000000"                                    // reserved (observation mark)
            "efbe"                                        // event count
            "0000");                                      // reserved
        QCOMPARE(expected.size(), 48);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(record.data()), 48).toHex(' '),
                 expected.toHex(' '));
    }

    void fiveCharacterNameEndsAtOffset17() {
        const ObjectRecordBytes record = EncodeObjectRecord(MakeObject(1, 0, 1, "abcde", 0));
        QCOMPARE(record[17], std::uint8_t(0));
        QVERIFY(std::all_of(record.begin() + 17, record.begin() + 40,
                            [](std::uint8_t b) { return b == 0; }));
    }

    void decodingIgnoresFillerAndReservedBytes() {
        ObjectRecordBytes record = EncodeObjectRecord(MakeObject(2, 5, 9, "ab", 7));
        record[15] = 'x';   // after the name's NUL
        record[40] = 1;     // reserved place of the observation mark
        record[46] = 0x55;  // reserved
        const ObservationObject object = DecodeObjectRecord(record);
        QCOMPARE(object.Name(), QStringLiteral("ab"));
        QCOMPARE(object.bObserved, 0);
        QCOMPARE(object.wEventCount, std::uint16_t(7));
        QCOMPARE(object.nId, 9);
    }

    void loadAppendsInFileOrderWithMaxId() {
        TempWorkDir dir;
        dir.WriteFile(kFile, Records({MakeObject(1, 1, 3, "a", 0), MakeObject(2, 2, 7, "b", 5),
                                      MakeObject(1, 3, 4, "c", 0)}));
        QList<ObservationObject> objects{MakeObject(9, 9, 1, "already", 0)};
        int maxId = 2;
        MessageCollector messages;
        QVERIFY(objects_file::Load(dir.FilePath(kFile), objects, maxId));
        QCOMPARE(messages.Texts(), QStringList());
        QCOMPARE(objects.size(), 4);
        QCOMPARE(objects[1].Name(), QStringLiteral("a"));
        QCOMPARE(objects[2].wEventCount, std::uint16_t(5));
        QCOMPARE(objects[3].nAddress, 3);
        QCOMPARE(maxId, 7);
    }

    void missingFileIsReported() {
        TempWorkDir dir;
        QList<ObservationObject> objects;
        int maxId = 0;
        MessageCollector messages;
        QVERIFY(!objects_file::Load(dir.FilePath(kFile), objects, maxId));
        QCOMPARE(messages.Texts(),
                 QStringList{"Файл описания конфигурации объектов наблюдения не доступен !"});
    }

    void partialTrailingRecordIsReportedAndDropped() {
        TempWorkDir dir;
        dir.WriteFile(
            kFile,
            Records({MakeObject(1, 1, 3, "a", 0), MakeObject(2, 2, 4, "b", 0)}).left(48 + 20));
        QList<ObservationObject> objects;
        int maxId = 0;
        MessageCollector messages;
        QVERIFY(objects_file::Load(dir.FilePath(kFile), objects, maxId));
        QCOMPARE(objects.size(), 1);
        QCOMPARE(maxId, 3);
        QCOMPARE(messages.Texts(),
                 QStringList{"Файл ObjectsConfig.dat оканчивается неполной записью (20 байт): "
                             "она пропущена"});

        // Read again unchanged (the observation page reads it each time it is shown): no
        // second warning. Once the file changes, its damage is told again.
        objects.clear();
        QVERIFY(objects_file::Load(dir.FilePath(kFile), objects, maxId));
        QCOMPARE(objects.size(), 1);
        QCOMPARE(messages.Texts().size(), 1);
        dir.WriteFile(kFile, Records({MakeObject(1, 1, 3, "a", 0)}) + QByteArray(7, 'x'));
        QVERIFY(objects_file::Load(dir.FilePath(kFile), objects, maxId));
        QCOMPARE(messages.Texts().size(), 2);
        QVERIFY(messages.Texts()[1].contains("(7 байт)"));
    }

    void saveWritesRecordsAndLoadReadsThemBack() {
        TempWorkDir dir;
        const QList<ObservationObject> objects{MakeObject(1, 31, 3, "Ввод №1", 65535),
                                               MakeObject(9, 0, 12, "", 0)};
        QVERIFY(SaveAll(dir.FilePath(kFile), objects));
        QCOMPARE(dir.ReadFile(kFile), Records(objects));
        QList<ObservationObject> loaded;
        int maxId = 0;
        QVERIFY(objects_file::Load(dir.FilePath(kFile), loaded, maxId));
        QCOMPARE(Records(loaded), Records(objects));
    }

    void deletingTheLastObjectDeletesTheFile() {
        TempWorkDir dir;
        const QList<ObservationObject> old{MakeObject(1, 1, 1, "a", 0)};
        dir.WriteFile(kFile, Records(old));
        QString error;
        QVERIFY(objects_file::SaveEdits(dir.FilePath(kFile), old, {}, nullptr, &error));
        QVERIFY(!QFile::exists(dir.FilePath(kFile)));
        QVERIFY(objects_file::SaveEdits(dir.FilePath(kFile), old, {}, nullptr, &error));
    }

    void failedSaveKeepsTheOldFile() {
        TempWorkDir dir;
        const QByteArray old = Records({MakeObject(1, 1, 1, "old", 0)});
        dir.WriteFile(kFile, old);
        QString error;
        {
            FileSizeLimit full(old.size());
            QVERIFY(!objects_file::SaveEdits(dir.FilePath(kFile), {},
                                             {MakeObject(2, 2, 2, "new", 0)}, nullptr, &error));
        }
        QVERIFY2(error.startsWith("cannot write"), qPrintable(error));
        QCOMPARE(dir.ReadFile(kFile), old);
    }

    void saveAppliesOnlyThisProgramsEdits() {
        // This program loaded 1, 2, 3 (counts 5, 6, 7). Meanwhile another program saved
        // counts 50 and 60 and a new object 9. This program deletes 3, renames 2, counts one
        // event of 1, adds 10: the other program's counts and object stay.
        TempWorkDir dir;
        const QList<ObservationObject> loaded{
            MakeObject(1, 1, 1, "a", 5), MakeObject(1, 2, 2, "b", 6), MakeObject(1, 3, 3, "c", 7)};
        dir.WriteFile(kFile, Records({MakeObject(1, 1, 1, "a", 50), MakeObject(1, 2, 2, "b", 60),
                                      MakeObject(1, 3, 3, "c", 7), MakeObject(2, 4, 9, "d", 1)}));
        const QList<ObservationObject> edited{MakeObject(1, 1, 1, "a", 6),
                                              MakeObject(3, 5, 2, "b2", 6),
                                              MakeObject(4, 0, 10, "new", 0)};
        QList<ObservationObject> stored;
        QString error;
        QVERIFY(objects_file::SaveEdits(dir.FilePath(kFile), loaded, edited, &stored, &error));
        const QByteArray expected =
            Records({MakeObject(1, 1, 1, "a", 51), MakeObject(3, 5, 2, "b2", 60),
                     MakeObject(2, 4, 9, "d", 1), MakeObject(4, 0, 10, "new", 0)});
        QCOMPARE(dir.ReadFile(kFile), expected);
        QCOMPARE(Records(stored), expected);
    }

    // A save over what another program did meanwhile: its records stay as it left them. The
    // edits here are saved when they touch none of them, else nothing is, and the refusal
    // names each object in the way.
    void anotherProgramsRecordsAreNeverOverwritten_data() {
        QTest::addColumn<QList<ObservationObject>>("loaded");
        QTest::addColumn<QList<ObservationObject>>("fileNow");
        QTest::addColumn<QList<ObservationObject>>("edited");
        // The lines of the refusal that name an object; none when the save goes ahead.
        QTest::addColumn<QStringList>("conflicts");
        QTest::addColumn<QList<ObservationObject>>("saved");
        const ObservationObject a = MakeObject(1, 1, 1, "a", 0);
        const ObservationObject b = MakeObject(1, 2, 2, "b", 0);
        const ObservationObject aThere = MakeObject(1, 1, 1, "a there", 0);
        const ObservationObject bThere = MakeObject(1, 2, 2, "b there", 0);
        const ObservationObject bHere = MakeObject(1, 2, 2, "b here", 0);
        const ObservationObject theirs = MakeObject(4, 4, 3, "theirs", 0);
        const ObservationObject mine = MakeObject(5, 5, 3, "mine", 0);
        using Objects = QList<ObservationObject>;
        QTest::newRow("a record changed there, another here: both kept")
            << Objects{a, b} << Objects{aThere, b} << Objects{a, bHere} << QStringList()
            << Objects{aThere, bHere};
        QTest::newRow("the same identifier added on both sides")
            << Objects{a, b} << Objects{a, b, theirs} << Objects{a, bHere, mine}
            << QStringList{"  объект 3: добавлен другой программой"} << Objects{a, b, theirs};
        QTest::newRow("one record changed on both sides")
            << Objects{a, b} << Objects{a, bThere} << Objects{a, bHere}
            << QStringList{"  объект 2: изменен другой программой"} << Objects{a, bThere};
        QTest::newRow("deleted here, changed there")
            << Objects{a, b} << Objects{a, bThere} << Objects{a}
            << QStringList{"  объект 2: изменен другой программой"} << Objects{a, bThere};
        QTest::newRow("the same change on both sides")
            << Objects{a, b} << Objects{a, bHere} << Objects{a, bHere} << QStringList()
            << Objects{a, bHere};
        QTest::newRow("each conflict named")
            << Objects{a, b} << Objects{aThere, bThere, theirs} << Objects{bHere, mine}
            << QStringList{"  объект 1: изменен другой программой",
                           "  объект 2: изменен другой программой",
                           "  объект 3: добавлен другой программой"}
            << Objects{aThere, bThere, theirs};
        QTest::newRow("a new object where another program put one")
            << Objects{a} << Objects{a, MakeObject(1, 5, 9, "theirs", 0)}
            << Objects{a, MakeObject(1, 5, 3, "mine", 0)}
            << QStringList{"  объект 3: порт 1, адрес 5 занят объектом 9 другой программы"}
            << Objects{a, MakeObject(1, 5, 9, "theirs", 0)};
        QTest::newRow("moved where another program moved one")
            << Objects{a, b} << Objects{a, MakeObject(1, 7, 2, "b", 0)}
            << Objects{MakeObject(1, 7, 1, "a", 0), b}
            << QStringList{"  объект 1: порт 1, адрес 7 занят объектом 2 другой программы"}
            << Objects{a, MakeObject(1, 7, 2, "b", 0)};
        QTest::newRow("two of this program's objects on one place are its own to settle")
            << Objects{a} << Objects{a} << Objects{a, MakeObject(1, 1, 3, "twin", 0)}
            << QStringList() << Objects{a, MakeObject(1, 1, 3, "twin", 0)};
        QTest::newRow("a record deleted there comes back when edited here")
            << Objects{a, b} << Objects{a} << Objects{a, bHere} << QStringList()
            << Objects{a, bHere};
    }

    void anotherProgramsRecordsAreNeverOverwritten() {
        QFETCH(QList<ObservationObject>, loaded);
        QFETCH(QList<ObservationObject>, fileNow);
        QFETCH(QList<ObservationObject>, edited);
        QFETCH(QStringList, conflicts);
        QFETCH(QList<ObservationObject>, saved);
        TempWorkDir dir;
        dir.WriteFile(kFile, Records(fileNow));
        QString error;
        QList<ObservationObject> stored;
        const bool done =
            objects_file::SaveEdits(dir.FilePath(kFile), loaded, edited, &stored, &error);
        QCOMPARE(dir.ReadFile(kFile), Records(saved));
        QCOMPARE(done, conflicts.isEmpty());
        if (done) {
            QCOMPARE(Records(stored), Records(saved));
            return;
        }
        QStringList named;
        for (const QString& line : error.split(QChar('\n'))) {
            if (line.startsWith(QStringLiteral("  "))) {
                named.append(line);
            }
        }
        QCOMPARE(named, conflicts);
        QVERIFY2(error.startsWith(QStringLiteral("Изменения не сохранены")), qPrintable(error));
    }

    // A file holding one identifier twice (a legacy or hand-edited file): said at load, and
    // every save keeps both records, each with its own fields, until one gets another identifier.
    void recordsSharingAnIdentifierKeepTheirOwnFields() {
        TempWorkDir dir;
        const QList<ObservationObject> twins{MakeObject(1, 1, 5, "first", 3),
                                             MakeObject(2, 7, 5, "second", 4),
                                             MakeObject(1, 2, 6, "other", 0)};
        dir.WriteFile(kFile, Records(twins));
        MessageCollector messages;
        QList<ObservationObject> loaded;
        int maxId = 0;
        QVERIFY(objects_file::Load(dir.FilePath(kFile), loaded, maxId));
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY2(
            messages.Texts()[0].contains(QStringLiteral("несколько объектов с одним индексом (5)")),
            qPrintable(messages.Texts()[0]));
        QCOMPARE(objects_file::DuplicateIds(loaded), QList<int>{5});

        // A save without an edit (the end of polling, the exit) changes nothing.
        QString error;
        QVERIFY(objects_file::SaveEdits(dir.FilePath(kFile), loaded, loaded, nullptr, &error));
        QCOMPARE(dir.ReadFile(kFile), Records(twins));

        // An edit of the second twin and an event on the first land on each alone.
        QList<ObservationObject> edited = loaded;
        edited[1].nAddress = 9;
        edited[0].wEventCount = 4;
        QVERIFY(objects_file::SaveEdits(dir.FilePath(kFile), loaded, edited, nullptr, &error));
        QCOMPARE(dir.ReadFile(kFile),
                 Records({MakeObject(1, 1, 5, "first", 4), MakeObject(2, 9, 5, "second", 4),
                          MakeObject(1, 2, 6, "other", 0)}));

        // Deleting the second twin leaves the first.
        const QList<ObservationObject> before = edited;
        edited.removeAt(1);
        QVERIFY(objects_file::SaveEdits(dir.FilePath(kFile), before, edited, nullptr, &error));
        QCOMPARE(dir.ReadFile(kFile),
                 Records({MakeObject(1, 1, 5, "first", 4), MakeObject(1, 2, 6, "other", 0)}));
    }

    void eventCountSaveChangesTwoBytes() {
        TempWorkDir dir;
        // A trailing partial record and the reserved bytes stay as they are.
        QByteArray bytes = Records({MakeObject(1, 1, 4, "a", 3), MakeObject(1, 2, 8, "b", 9)});
        bytes[46] = 'R';
        bytes += "tail";
        dir.WriteFile(kFile, bytes);
        // What a save killed before its rename left behind goes with this one.
        dir.WriteFile(kFile + ".tmp.Xy12Zw", "killed");
        objects_file::LockedFile file(dir.FilePath(kFile));
        QVERIFY(file.IsReady());
        QCOMPARE(file.EventCount(8), std::optional<std::uint16_t>(9));
        QCOMPARE(file.EventCount(5), std::nullopt);
        QString error;
        bool replaced = false;
        QVERIFY(file.StoreEventCount(8, 0x1234, &error, &replaced));
        QVERIFY(replaced);
        QByteArray expected = bytes;
        expected[48 + 44] = 0x34;
        expected[48 + 45] = 0x12;
        QCOMPARE(dir.ReadFile(kFile), expected);
        QVERIFY(!QFile::exists(dir.FilePath(kFile + ".tmp.Xy12Zw")));
        QVERIFY(!file.StoreEventCount(5, 1, &error, &replaced));
        QVERIFY(!replaced);
    }

    void eventCountSaveWaitsForTheLock() {
        // Another program's read-modify-write holds the lock: the count is written after it.
        TempWorkDir dir;
        dir.WriteFile(kFile, Records({MakeObject(1, 1, 4, "a", 3)}));
        std::optional<platform::FileLock> other(std::in_place, dir.FilePath(kFile));
        std::atomic<bool> done{false};
        std::atomic<pid_t> saverThread{0};
        std::thread saver([&] {
            saverThread = static_cast<pid_t>(::syscall(SYS_gettid));
            objects_file::LockedFile file(dir.FilePath(kFile));
            QString error;
            bool replaced = false;
            file.StoreEventCount(4, 10, &error, &replaced);
            done = true;
        });
        // The saver is seen asleep in the lock's system call before the file changes.
        QVERIFY(QTest::qWaitFor([&saverThread] {
            QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(saverThread.load()));
            return saverThread.load() != 0 && call.open(QIODevice::ReadOnly) &&
                   call.readAll().startsWith(QByteArray::number(SYS_flock) + ' ');
        }));
        // The other program replaces the file while it holds the lock.
        dir.WriteFile(kFile, Records({MakeObject(1, 1, 4, "a", 3), MakeObject(2, 2, 5, "b", 0)}));
        QVERIFY(!done.load());
        other.reset();
        saver.join();
        QCOMPARE(dir.ReadFile(kFile),
                 Records({MakeObject(1, 1, 4, "a", 10), MakeObject(2, 2, 5, "b", 0)}));
    }

    void namesThatDoNotFitAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fits");
        QTest::newRow("27 cyrillic") << QString(27, QChar(0x0416)) << true;
        QTest::newRow("28 cyrillic") << QString(28, QChar(0x0416)) << false;
        QTest::newRow("outside code page") << QStringLiteral("Линия ∑") << false;
        QTest::newRow("CR LF") << QStringLiteral("Ввод\r\n12, Ложный") << false;
        QTest::newRow("tab") << QStringLiteral("a\tb") << false;
    }
    void namesThatDoNotFitAreRefused() {
        QFETCH(QString, name);
        QFETCH(bool, fits);
        ObservationObject object = MakeObject(1, 1, 1, "keep", 0);
        std::optional<QString> problem = object.SetName(name);
        QCOMPARE(!problem.has_value(), fits);
        QCOMPARE(object.Name(), fits ? name : QStringLiteral("keep"));
    }
};

QTEST_GUILESS_MAIN(ObjectsFileTest)
#include "test_objects_file.moc"
