/*
 * Drives the CLI's objects commands (add, edit, del, import) and checks exit codes, messages and
 * the records they leave in ObjectsConfig.dat. initTestCase creates an admin and an operator in
 * one shared folder; the command table then runs there row after row, and the operator test
 * follows on the same folder. The import and simultaneous-command tests each make a fresh folder
 * with its own admin, so the shared objects cannot collide with theirs. Results are read back from
 * disk through Objects(), which turns binary records into text, so a success message alone does
 * not pass a test. The last test holds the file's lock itself to force the commands to compete.
 */
#include "data/ObjectRules.h"
#include "data/ObjectsFile.h"
#include "tests/cli/CliRun.h"

#include <sys/syscall.h>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A file that cannot be opened reads as empty, so callers cannot tell a missing file from an empty
// one.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The objects file as "id:port:address:name" entries.
QStringList Objects(const QString& dir) {
    QStringList entries;
    const QByteArray bytes = ReadFile(dir + QStringLiteral("/ObjectsConfig.dat"));
    // Records lie back to back, 48 bytes each, and a shorter tail is ignored: with 100 bytes the
    // loop reads at 0 and 48, then stops because 96 + 48 is past the end. The step has to agree
    // with the size of ObjectRecordBytes, which sets how much is copied.
    for (qsizetype at = 0; at + 48 <= bytes.size(); at += 48) {
        ObjectRecordBytes record;
        std::memcpy(record.data(), bytes.constData() + at, record.size());
        const ObservationObject object = DecodeObjectRecord(record);
        entries.append(QStringLiteral("%1:%2:%3:%4")
                           .arg(object.nId)
                           .arg(object.nPort)
                           .arg(object.nAddress)
                           .arg(object.Name()));
    }
    return entries;
}

// Whether the process's main thread sleeps in flock (a lock it waits for).
bool WaitsOnALock(qint64 pid) {
    // On Linux this file begins with the number of the system call the thread is blocked in. The
    // space added after the number keeps a longer number with the same first digits from matching.
    // If the file cannot be opened, for instance because the process is gone, the answer is false.
    QFile call(QStringLiteral("/proc/%1/syscall").arg(pid));
    return call.open(QIODevice::ReadOnly) &&
           call.readAll().startsWith(QByteArray::number(SYS_flock) + ' ');
}

}  // namespace

// Lets a list of argument lists travel through QVariant as a test data column. The macro has to
// stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(QList<QStringList>)

class TestCliObjects : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Runs a command in the shared folder as the admin made by initTestCase; the one input line
    // answers the password prompt.
    CliRun Admin(const QStringList& arguments) {
        return RunCli(m_dir.path(), QStringList{"--user", "admin"} + arguments, "pw\n");
    }

private slots:
    // Both accounts must exist before any other slot runs. The first user is added without --user,
    // as there is nobody yet to sign in as.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QCOMPARE(RunCli(m_dir.path(), {"user", "add", "admin", "--group", "1"}, "pw\n").exitCode,
                 0);
        // Two password lines are supplied here, as the admin signs in and the new user needs a
        // password too. No group is given, and operatorsMayNotEdit relies on this account lacking
        // the right to edit.
        QCOMPARE(
            RunCli(m_dir.path(), {"--user", "admin", "user", "add", "oper"}, "pw\npw\n").exitCode,
            0);
    }

    // Each row runs on the objects the rows before it left; a refused row changes nothing and
    // says what the objects page says.
    void commands_data() {
        // The order of the rows is part of the test: "delete" run alone would find no object 1,
        // and a row inserted in the middle must leave the objects the next rows expect.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("objects");
        // The expected file after the first row, and again after each refusal until object 9 is
        // added; from then on the second list applies, until "edit" changes it.
        const QStringList one{"1:1:5:Ввод 5"};
        const QStringList two{"1:1:5:Ввод 5", "9:9:31:Секция, ячейка 2"};
        QTest::newRow("add") << QStringList{"objects", "add", "1", "5", "Ввод 5"} << 0
                             << "Объект 1 (COM1, адрес 5, \"Ввод 5\") добавлен" << one;
        // Ports 0 and 10 are refused here while 1 and 9 are accepted in other rows, which pins
        // both ends of the range.
        QTest::newRow("port 0") << QStringList{"objects", "add", "0", "1", "A"} << 1
                                << object_rules::kBadPort << one;
        QTest::newRow("port 10") << QStringList{"objects", "add", "10", "1", "A"} << 1
                                 << object_rules::kBadPort << one;
        QTest::newRow("port not a number")
            << QStringList{"objects", "add", "1x", "1", "A"} << 1 << object_rules::kBadPort << one;
        // Addresses 32 and -1 lie just outside the range; 31 is accepted when object 9 is added
        // and 0 when it is edited.
        QTest::newRow("address 32") << QStringList{"objects", "add", "1", "32", "A"} << 1
                                    << object_rules::kBadAddress << one;
        QTest::newRow("address -1") << QStringList{"objects", "add", "1", "-1", "A"} << 1
                                    << object_rules::kBadAddress << one;
        QTest::newRow("empty name")
            << QStringList{"objects", "add", "1", "1", ""} << 1 << object_rules::kNoName << one;
        // The expected text is taken from ObjectNameProblem, so a reworded message needs no change
        // here. The dereference requires that the function does object to this name.
        QTest::newRow("name of 28 bytes")
            << QStringList{"objects", "add", "1", "1", QString(28, QChar(u'Я'))} << 1
            << *ObjectNameProblem(QString(28, QChar(u'Я'))) << one;
        QTest::newRow("line break in the name")
            << QStringList{"objects", "add", "1", "1", "A\nB"} << 1
            << *ObjectNameProblem(QStringLiteral("A\nB")) << one;
        QTest::newRow("name outside the code page")
            << QStringList{"objects", "add", "1", "1", "A中"} << 1
            << *ObjectNameProblem(QStringLiteral("A中")) << one;
        QTest::newRow("port and address taken") << QStringList{"objects", "add", "1", "5", "B"} << 1
                                                << "Порт 1, адрес 5 уже занят объектом 1 !" << one;
        // Port 2, address 5 is free, so the identifier is the one thing that can be refused.
        QTest::newRow("identifier taken")
            << QStringList{"objects", "add", "2", "5", "B", "--id", "1"} << 1
            << "Объект с индексом 1 уже есть !" << one;
        QTest::newRow("add with identifier, 27 bytes and a comma")
            << QStringList{"objects", "add", "9", "31", "Секция, ячейка 2", "--id", "9"} << 0
            << "Объект 9 (COM9, адрес 31, \"Секция, ячейка 2\") добавлен" << two;
        // Each value is valid by itself; the pair belongs to object 1, so the edit must be checked
        // against the other objects.
        QTest::newRow("edit onto another's address")
            << QStringList{"objects", "edit", "9", "--port", "1", "--address", "5"} << 1
            << "Порт 1, адрес 5 уже занят объектом 1 !" << two;
        QTest::newRow("edit to port 0") << QStringList{"objects", "edit", "9", "--port", "0"} << 1
                                        << object_rules::kBadPort << two;
        QTest::newRow("edit unknown") << QStringList{"objects", "edit", "4", "--port", "2"} << 1
                                      << "Объекта с индексом 4 нет" << two;
        // The port is not given and stays 9, showing that an edit keeps the fields it is not told
        // to change.
        QTest::newRow("edit") << QStringList{"objects", "edit",   "9",       "--address",
                                             "0",       "--name", "Насосная"}
                              << 0 << "Объект 9 (COM9, адрес 0, \"Насосная\") изменен"
                              << QStringList{"1:1:5:Ввод 5", "9:9:0:Насосная"};
        QTest::newRow("delete") << QStringList{"objects", "del", "1"} << 0
                                << "Объект 1 (COM1, адрес 5, \"Ввод 5\") удален"
                                << QStringList{"9:9:0:Насосная"};
        // Identifier 1 was freed by the row before but is not reused: the largest left is 9, so
        // the new object gets 10.
        QTest::newRow("next free identifier after the largest")
            << QStringList{"objects", "add", "2", "2", "B"} << 0
            << "Объект 10 (COM2, адрес 2, \"B\") добавлен"
            << QStringList{"9:9:0:Насосная", "10:2:2:B"};
    }
    // The whole message is compared, from standard output on success and from standard error on
    // refusal; trimming drops the final line break.
    void commands() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFETCH(QStringList, objects);
        const CliRun run = Admin(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE((exitCode == 0 ? run.out : run.err).trimmed(), message);
        QCOMPARE(Objects(m_dir.path()), objects);
    }

    // Port 3, address 3 is valid and free, so the refusal can come from the user's rights alone.
    // It has its own exit code, 3, where a refused value gives 1. The file is compared byte for
    // byte, not as decoded objects.
    void operatorsMayNotEdit() {
        const QByteArray before = ReadFile(m_dir.filePath("ObjectsConfig.dat"));
        const CliRun run =
            RunCli(m_dir.path(), {"--user", "oper", "objects", "add", "3", "3", "C"}, "pw\n");
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(ReadFile(m_dir.filePath("ObjectsConfig.dat")), before);
    }

    // All or nothing: one bad row refuses the file, and every bad row is named.
    void importNamesEveryRefusedRow() {
        QTemporaryDir dir;
        QCOMPARE(RunCli(dir.path(), {"user", "add", "admin"}, "pw\n").exitCode, 0);
        const QString csv = dir.filePath("objects.csv");
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // After the header and one good row, each row breaks a single rule. The second object
        // collides with the first, which is in the same file, so rows are checked against earlier
        // rows as well as saved objects. The header counts as row 1, which is why the refusals
        // start at row 3.
        file.write(
            "id,port,address,name\r\n"
            "1,1,1,Ввод 1\r\n"
            "2,1,1,Ввод 2\r\n"
            "3,0,2,A\r\n"
            "1,2,2,B\r\n"
            "x,2,3,C\r\n"
            "4,2,4,\r\n");
        file.close();
        CliRun run = RunCli(dir.path(), {"--user", "admin", "objects", "import", csv}, "pw\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err,
                 QStringLiteral("Ничего не импортировано: отклонено строк 5\n"
                                "  строка 3 (2,1,1,Ввод 2), столбцы 2, 3: Порт 1, адрес 1 уже "
                                "занят объектом 1 !\n"
                                "  строка 4 (3,0,2,A), столбец 2: Неправильный номер порта !\n"
                                "  строка 5 (1,2,2,B), столбец 1: Объект с индексом 1 уже есть !\n"
                                "  строка 6 (x,2,3,C), столбец 1: индекс \"x\" - не целое число\n"
                                "  строка 7 (4,2,4,), столбец 4: Незадано название объекта !\n"));
        // The good first row must not be saved either: no objects file may appear at all.
        QVERIFY(!QFile::exists(dir.filePath("ObjectsConfig.dat")));

        // Opening for writing empties the file first. The new content has no header and plain line
        // feeds, and its quoted name holds a comma and doubled quotes, which must come back as
        // single ones.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1,1,1,Ввод 1\n2,1,2,\"Шкаф \"\"А\"\", ячейка 2\"\n");
        file.close();
        run = RunCli(dir.path(), {"--user", "admin", "objects", "import", csv}, "pw\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(Objects(dir.path()), (QStringList{"1:1:1:Ввод 1", "2:1:2:Шкаф \"А\", ячейка 2"}));
    }

    // What spreadsheets and the journal export write: ';' or ',', every field quoted, UTF-8
    // with or without its mark, UTF-16 with its mark, Windows-1251. What no reading makes
    // right is refused with its row and column, and nothing is saved.
    void importReadsWhatSpreadsheetsWrite_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("outcome");  // the objects saved, or the refusal's text
        // Copies the string's code units in the machine's own byte order, two bytes each. The mark
        // put in front is the little-endian one, so the data is consistent on a little-endian
        // machine.
        const auto utf16 = [](const QString& text, bool mark) {
            QByteArray bytes = mark ? QByteArray("\xFF\xFE") : QByteArray();
            bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            return bytes;
        };
        // The first name contains the separator inside its quotes, so splitting at every semicolon
        // would break it into two fields.
        const QString rows = QStringLiteral(
            "\"id\";\"port\";\"address\";\"name\"\r\n\"3\";\"1\";\"3\";\"Ввод; секция\"\r\n"
            "4;2;1;\"Шкаф \"\"А\"\"\"\r\n");
        // The objects as Objects() gives them, joined with '|'. The test tells success from
        // refusal by the leading "3:1:3:", so a new accepted row must begin with that object and
        // no refusal text may.
        const QString saved = QStringLiteral("3:1:3:Ввод; секция|4:2:1:Шкаф \"А\"");
        QTest::newRow("semicolons, quoted, UTF-8 with mark")
            << QByteArray("\xEF\xBB\xBF") + rows.toUtf8() << saved;
        QTest::newRow("semicolons, UTF-8 without mark") << rows.toUtf8() << saved;
        // A hex escape swallows every hex digit that follows it, so keep each one followed by
        // another escape, a space or punctuation when editing these bytes.
        QTest::newRow("semicolons, Windows-1251")
            << QByteArray(
                   "3;1;3;\"\xC2\xE2\xEE\xE4; \xF1\xE5\xEA\xF6\xE8\xFF\"\r\n"
                   "4;2;1;\"\xD8\xEA\xE0\xF4 \"\"\xC0\"\"\"\r\n")
            << saved;
        // The name still holds a semicolon although commas separate the fields, so the mere
        // presence of a semicolon must not decide the separator.
        QTest::newRow("commas, every field quoted (RFC 4180)")
            << QByteArray(
                   "\"3\",\"1\",\"3\",\"Ввод; секция\"\r\n\"4\",\"2\",\"1\",\"Шкаф \"\"А\"\"\"\r\n")
            << saved;
        QTest::newRow("UTF-16 with its mark") << utf16(rows, true) << saved;
        QTest::newRow("UTF-16 without its mark")
            << utf16(rows, false) << QStringLiteral("нулевые байты без метки порядка байтов");
        // The first row is good, yet nothing may be saved, as the test also requires an empty
        // object list.
        QTest::newRow("semicolons, refused port named by row and column")
            << QByteArray("3;1;3;A\r\n4;10;1;B\r\n")
            << QStringLiteral("строка 2 (4;10;1;B), столбец 2: Неправильный номер порта !");
        QTest::newRow("quote never closed")
            << QByteArray("3,1,3,A\n4,2,1,\"Unclosed\n")
            << QStringLiteral("строка 2 (4,2,1,\"Unclosed), столбец 4: кавычка не закрыта");
        // Six fields, the last two empty: the refusal names column 5, the first beyond the four
        // expected, and being empty does not excuse it.
        QTest::newRow("extra empty columns")
            << QByteArray("3,1,3,Name,,\n")
            << QStringLiteral("строка 1 (3,1,3,Name,,), столбец 5: лишний столбец");
        QTest::newRow("text after a closing quote")
            << QByteArray("3,1,3,\"A\"B\n")
            << QStringLiteral("строка 1 (3,1,3,\"A\"B), столбец 4: текст после закрывающей");
        QTest::newRow("a column missing")
            << QByteArray("3;1;3\n") << QStringLiteral("строка 1 (3;1;3), столбец 4: нет столбца");
    }
    void importReadsWhatSpreadsheetsWrite() {
        QFETCH(QByteArray, csv);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        QCOMPARE(RunCli(dir.path(), {"user", "add", "admin"}, "pw\n").exitCode, 0);
        const QString path = dir.filePath("objects.csv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(csv);
        file.close();
        const CliRun run =
            RunCli(dir.path(), {"--user", "admin", "objects", "import", path}, "pw\n");
        if (!outcome.startsWith(QLatin1String("3:1:3:"))) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains(outcome), qPrintable(run.err));
            // Refusals quote the offending row, and text from the UTF-16 data without a mark is
            // full of zero characters that must not reach the terminal.
            QVERIFY(!run.err.contains(QChar(0)));
            QVERIFY(Objects(dir.path()).isEmpty());
        } else {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(Objects(dir.path()).join(u'|'), outcome);
        }
    }

    // Commands started together while the test holds the objects file's lock: all of them
    // wait on it at once, then they take turns, each checking the objects that the ones
    // before it saved. None may lose another's object, nor give one port and address or one
    // identifier twice.
    void commandsAtOnceTakeTurns_data() {
        QTest::addColumn<QList<QStringList>>("commands");
        QTest::addColumn<int>("succeeding");
        // How the others' standard error begins.
        QTest::addColumn<QString>("refusal");
        // The file's objects afterwards as "port:address", sorted.
        QTest::addColumn<QStringList>("places");
        // The expected places leave out identifiers, because which command gets which one depends
        // on who takes the lock first.
        QTest::newRow("new objects each get an identifier of their own")
            << QList<QStringList>{{"objects", "add", "1", "1", "A"},
                                  {"objects", "add", "1", "2", "B"},
                                  {"objects", "add", "1", "3", "C"}}
            << 3 << QString() << QStringList{"1:1", "1:2", "1:3"};
        QTest::newRow("an import among additions")
            << QList<QStringList>{{"objects", "import", "@csv"},
                                  {"objects", "add", "1", "1", "A"},
                                  {"objects", "add", "1", "2", "B"}}
            << 3 << QString() << QStringList{"1:1", "1:2", "2:1", "2:2"};
        // The refusal text stops before the identifier of the object that won the place, so it
        // does not depend on that number.
        QTest::newRow("one port and address")
            << QList<QStringList>{{"objects", "add", "2", "7", "A"},
                                  {"objects", "add", "2", "7", "B"},
                                  {"objects", "add", "2", "7", "C"}}
            << 1 << "Порт 2, адрес 7 уже занят объектом " << QStringList{"2:7"};
        // Both the identifier and the place collide for the losers; the expected text shows that
        // the identifier is reported first.
        QTest::newRow("one identifier, port and address given")
            << QList<QStringList>{{"objects", "add", "3", "1", "A", "--id", "40"},
                                  {"objects", "add", "3", "1", "B", "--id", "40"},
                                  {"objects", "add", "3", "1", "C", "--id", "40"}}
            << 1 << "Объект с индексом 40 уже есть !" << QStringList{"3:1"};
    }

    void commandsAtOnceTakeTurns() {
        QFETCH(QList<QStringList>, commands);
        QFETCH(int, succeeding);
        QFETCH(QString, refusal);
        QFETCH(QStringList, places);
        QTemporaryDir dir;
        QCOMPARE(RunCli(dir.path(), {"user", "add", "admin"}, "pw\n").exitCode, 0);
        const QString csv = dir.filePath("objects.csv");
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("20,2,1,D\n21,2,2,E\n");
        file.close();

        // Held in an optional so that it can be released in the middle of the test. It is declared
        // before the processes, so if a check fails early they are destroyed, and thereby killed,
        // while the lock is still held.
        std::optional<platform::FileLock> hold(std::in_place, dir.filePath("ObjectsConfig.dat"));
        QVERIFY(hold->IsHeld());
        std::vector<std::unique_ptr<QProcess>> processes;
        for (QStringList arguments : commands) {
            arguments.replaceInStrings(QStringLiteral("@csv"), csv);
            // QProcess can be neither copied nor moved, so the vector holds pointers. The
            // reference is valid until the next emplace_back, that is, for this pass of the loop.
            auto& process = processes.emplace_back(std::make_unique<QProcess>());
            process->setWorkingDirectory(dir.path());
            process->start(QStringLiteral(TAVOLIN_CLI_PATH),
                           QStringList{"--dir", dir.path(), "--user", "admin"} + arguments);
            // The password is buffered and sent while the waits below run; closing the channel
            // takes effect after it is written and gives the command an end of input.
            process->write("pw\n");
            process->closeWriteChannel();
        }
        // A command seen sleeping in flock stays there while the test holds the lock, so checking
        // one after another still ends with all of them waiting together. Without this wait a fast
        // command could finish before a slow one started, and they would never compete.
        for (const auto& process : processes) {
            QVERIFY(process->waitForStarted());
            const qint64 pid = process->processId();
            QVERIFY2(QTest::qWaitFor([pid] { return WaitsOnALock(pid); }, 30000),
                     qPrintable(QString::fromUtf8(process->readAllStandardError())));
        }
        // Must come before waiting for the processes to finish, as none can get past the lock
        // until then.
        hold.reset();

        int succeeded = 0;
        QStringList added;
        for (const auto& process : processes) {
            QVERIFY(process->waitForFinished(60000));
            const QString out = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
            const QString err = QString::fromUtf8(process->readAllStandardError()).trimmed();
            if (process->exitCode() == 0) {
                ++succeeded;
                // What the command says it added is what the file holds.
                const QRegularExpressionMatch said =
                    QRegularExpression(
                        QStringLiteral(
                            R"re(^Объект (\d+) \(COM(\d), адрес (\d+), "(.*)"\) добавлен$)re"))
                        .match(out);
                // Rebuilds the "id:port:address:name" form used by Objects(), so that the two can
                // be compared directly. An import's output that does not match is not collected
                // here; its objects are covered by the comparison of places.
                if (said.hasMatch()) {
                    added.append(QStringLiteral("%1:%2:%3:%4")
                                     .arg(said.captured(1), said.captured(2), said.captured(3),
                                          said.captured(4)));
                }
            } else {
                QCOMPARE(process->exitCode(), 1);
                QVERIFY2(err.startsWith(refusal), qPrintable(err));
            }
        }
        QCOMPARE(succeeded, succeeding);

        const QStringList objects = Objects(dir.path());
        // Catches a lost update: a command that reported success but whose object was overwritten
        // by a later save.
        for (const QString& object : added) {
            QVERIFY2(objects.contains(object), qPrintable(objects.join(QStringLiteral("; "))));
        }
        QStringList ids;
        QStringList placesNow;
        for (const QString& object : objects) {
            // For "20:2:1:D" this takes "20" as the identifier and the next line takes "2:1" as
            // the place.
            ids.append(object.section(QChar(':'), 0, 0));
            placesNow.append(object.section(QChar(':'), 1, 2));
        }
        // A set drops duplicates, so it is smaller than the list as soon as two objects share an
        // identifier.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        // The order in the file follows the order of turns, so it is sorted away. The sort is by
        // text: an expected "1:10" would have to stand before "1:2".
        placesNow.sort();
        QCOMPARE(placesNow, places);
    }
};

// No graphical session is needed, but the macro still creates the core application whose events
// qWaitFor processes.
QTEST_GUILESS_MAIN(TestCliObjects)
#include "test_cli_objects.moc"
