/*
 * Drives the command-line tool as a separate process and judges it by its exit code, its two
 * output streams and the files it leaves. A test works in temporary folders of its own, so tests
 * share no state, while the runs within one test build on each other: accounts and files left by
 * one run are what the next one meets. Cli starts the tool on a folder, ObjectsFile makes the
 * bytes of a one-object store, and the tests compare the results with texts in Russian, the tool's
 * language.
 */
#include "data/EventRule.h"
#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"
#include "tests/cli/CliRun.h"
#include "tests/support/TempWorkDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

using Run = CliRun;

// Runs the tool with stdin as a pipe, so passwords are read as lines of input.
Run Cli(const QString& dir, const QStringList& arguments, const QByteArray& input = {}) {
    // RunCli puts --dir and the folder ahead of these arguments. The input is written whole and
    // the pipe then closed, so a run that wants more lines than it was given meets the end of
    // input instead of waiting. With the default empty input that happens at the first read.
    return RunCli(dir, arguments, input);
}

// An objects file holding one object with the identifier.
QByteArray ObjectsFile(int id) {
    ObservationObject object;
    object.nPort = 3;
    object.nAddress = 17;
    object.nId = id;
    // SetName returns true when it refuses the name, the reverse of the usual sense. A refusal
    // here would be a mistake in the test itself, so it ends the whole program.
    if (object.SetName(QStringLiteral("Ввод %1").arg(id))) {
        qFatal("bad object name");
    }
    const ObjectRecordBytes record = EncodeObjectRecord(object);
    // The length is passed because a binary record may hold zero bytes, at which a plain C string
    // would end. QByteArray copies the bytes, so the result outlives the local record. One record
    // with nothing before or after it is already a complete objects file.
    return QByteArray(reinterpret_cast<const char*>(record.data()), record.size());
}

}  // namespace

// QtTest runs the private slots one by one; a slot whose name ends in _data fills the table for
// the slot of the same name without it, which then runs once per row. The exit codes checked
// throughout are 0 for done, 1 for a request that was understood but refused or failed, 2 for a
// command given wrongly, and 3 for a failed login or an account without administrator rights.
class CliTest : public QObject {
    Q_OBJECT

private slots:
    void helpDocumentsCommandsAndExitCodes() {
        TempWorkDir dir;
        const Run run = Cli(dir.Path(), {"--help"});
        QCOMPARE(run.exitCode, 0);
        // The texts stand in for the whole help: some commands, an option with its argument, the
        // heading of the exit codes, and a 3 with two spaces on either side, which a digit inside
        // a longer number or word would not match. A missing text is named in the failure message.
        for (const char* text : {"user import", "objects list", "rules list", "journal ИД",
                                 "--csv ФАЙЛ", "Коды завершения", "  3  "}) {
            QVERIFY2(run.out.contains(QString::fromUtf8(text)), text);
        }
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        // The tool still receives --dir and the folder here, so this row covers options without a
        // command, not an empty command line.
        QTest::newRow("no command") << QStringList();
        QTest::newRow("unknown command") << QStringList{"user", "rename", "a"};
        QTest::newRow("password on the command line")
            << QStringList{"user", "list", "--password", "x"};
        QTest::newRow("missing name") << QStringList{"user", "add"};
        // Groups 1, 2 and 3 are the ones accepted in these tests; 4 is the first number past them.
        QTest::newRow("bad group") << QStringList{"user", "add", "a", "--group", "4"};
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        TempWorkDir dir;
        // A password is supplied although none should be read. If a wrong command were carried out
        // after all, it would not stop for lack of input, and the accounts file checked below
        // would give it away.
        const Run run = Cli(dir.Path(), arguments, "pw\n");
        QCOMPARE(run.exitCode, 2);
        QVERIFY(!run.err.isEmpty());
        QVERIFY(!QFile::exists(dir.FilePath("Tavolin_01.accounts")));
    }

    // Only an administrator may be the first account: an operator alone could administer
    // nothing, and nobody could add an administrator after it.
    void firstAccountMustBeAnAdministrator_data() {
        // Groups 1 and 3 both administer and group 2 does not, so only the row with 2 expects a
        // refusal. It is counted as a wrong command, exit code 2, not as a failed login.
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("operator") << "2" << 2;
        QTest::newRow("administrator") << "1" << 0;
        QTest::newRow("administrator with recorder rights") << "3" << 0;
    }
    void firstAccountMustBeAnAdministrator() {
        QFETCH(QString, group);
        QFETCH(int, exitCode);
        TempWorkDir dir;
        Run run = Cli(dir.Path(), {"user", "add", "Oper", "--group", group}, "pw\n");
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode != 0) {
            // The refusal must name the groups that would do, so that the operator can correct the
            // command. The store is then searched for the name; unlike usageErrors, this test does
            // not demand that the file be absent.
            QVERIFY2(run.err.contains("группа 1 или 3"), qPrintable(run.err));
            QVERIFY(!dir.ReadFile("Tavolin_01.accounts").contains("Oper"));
            // The store is still empty: an administrator can still be the first account.
            run = Cli(dir.Path(), {"user", "add", "Admin"}, "pw\n");
            QCOMPARE(run.exitCode, 0);
            return;
        }
        // The first account administers the station.
        run = Cli(dir.Path(), {"--user", "Oper", "user", "add", "Second"}, "pw\npw2\n");
        // The input had two lines, read in order: the password of the account given with --user,
        // then the one for the new account. Success shows that the first account may both log in
        // and administer.
        QCOMPARE(run.exitCode, 0);
        run = Cli(dir.Path(), {"--user", "Oper", "objects", "add", "1", "5", "Ввод"}, "pw\n");
        QCOMPARE(run.exitCode, 0);
    }

    // The last administrator can be neither demoted nor deleted; once there is another, it can.
    void lastAdministratorStays() {
        TempWorkDir dir;
        QCOMPARE(Cli(dir.Path(), {"user", "add", "Admin"}, "pw\n").exitCode, 0);
        QCOMPARE(
            Cli(dir.Path(), {"--user", "Admin", "user", "add", "Oper", "--group", "2"}, "pw\nop\n")
                .exitCode,
            0);
        // The first command spells the name in lower case, yet the message below must show Admin:
        // names are matched without regard to case and reported as they are stored. Oper exists by
        // now but is in group 2, so it does not count as a second administrator.
        const QList<QStringList> refused{{"user", "group", "admin", "2"}, {"user", "del", "Admin"}};
        for (const QStringList& arguments : refused) {
            const Run run = Cli(dir.Path(), QStringList{"--user", "Admin"} + arguments, "pw\n");
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains("Admin - единственный администратор (группа 1 или 3)"),
                     qPrintable(run.err));
        }
        // Still an administrator: it administers.
        QCOMPARE(
            Cli(dir.Path(), {"--user", "Admin", "user", "group", "admin", "3"}, "pw\n").exitCode,
            0);
        // Oper's move to group 1 makes two administrators, so Admin can next be put into group 2
        // and then deleted by Oper. That leaves Oper as the only one, and its deletion of itself
        // must be refused again. The order matters: without this step the next command would fail.
        QCOMPARE(
            Cli(dir.Path(), {"--user", "Admin", "user", "group", "Oper", "1"}, "pw\n").exitCode, 0);
        QCOMPARE(
            Cli(dir.Path(), {"--user", "Admin", "user", "group", "Admin", "2"}, "pw\n").exitCode,
            0);
        QCOMPARE(Cli(dir.Path(), {"--user", "Oper", "user", "del", "Admin"}, "op\n").exitCode, 0);
        const Run run = Cli(dir.Path(), {"--user", "Oper", "user", "del", "Oper"}, "op\n");
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("Oper - единственный администратор"), qPrintable(run.err));
    }

    void accountAdministrationRoundTrip() {
        TempWorkDir dir;
        // The first account of an empty store needs no login and becomes an administrator.
        Run run = Cli(dir.Path(), {"user", "add", "Admin"}, "first-pw\n");
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!dir.ReadFile("Tavolin_01.accounts").contains("first-pw"));

        // From now on an administrator must log in, with the password on standard input.
        run = Cli(dir.Path(), {"user", "add", "Oper"}, "x\n");
        // Leaving out --user once accounts exist is a wrong command, code 2. Giving a name with a
        // wrong password, as the next run does, is a failed login, code 3.
        QCOMPARE(run.exitCode, 2);
        run = Cli(dir.Path(), {"--user", "admin", "user", "list"}, "wrong\n");
        QCOMPARE(run.exitCode, 3);
        QVERIFY(run.err.contains("Пароль не верен"));

        run = Cli(dir.Path(), {"--user", "admin", "user", "add", "Петя"}, "first-pw\nop-pw\n");
        QCOMPARE(run.exitCode, 0);
        // Differs from the account just made only in the case of Cyrillic letters, so a comparison
        // that folds Latin letters alone would let the duplicate in.
        run = Cli(dir.Path(), {"--user", "Admin", "user", "add", "ПЕТЯ"}, "first-pw\nop-pw\n");
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("Пользователь уже существует в БД"));

        // An operator may not administer.
        run = Cli(dir.Path(), {"--user", "петя", "user", "list"}, "op-pw\n");
        QCOMPARE(run.exitCode, 3);

        // Group 3 gives Петя administrator rights. The later runs depend on it: Петя lists the
        // accounts, deletes Admin and stays behind as the remaining administrator.
        run = Cli(dir.Path(), {"--user", "Admin", "user", "group", "петя", "3"}, "first-pw\n");
        QCOMPARE(run.exitCode, 0);
        run = Cli(dir.Path(), {"--user", "Admin", "user", "passwd", "Петя"}, "first-pw\nnew-pw\n");
        QCOMPARE(run.exitCode, 0);
        run = Cli(dir.Path(), {"--user", "Петя", "--json", "user", "list"}, "new-pw\n");
        QCOMPARE(run.exitCode, 0);
        const QJsonArray users = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(users.size(), 2);
        QCOMPARE(users[1].toObject().value("name").toString(), QStringLiteral("Петя"));
        QCOMPARE(users[1].toObject().value("group").toInt(), 3);
        // The listing names the scheme that protects the password, not the password or its hash.
        QCOMPARE(users[1].toObject().value("password").toString(), QStringLiteral("argon2id"));

        run = Cli(dir.Path(), {"--user", "Петя", "user", "del", "admin"}, "new-pw\n");
        QCOMPARE(run.exitCode, 0);
        run = Cli(dir.Path(), {"--user", "Петя", "user", "list"}, "new-pw\n");
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains("Admin"));
        QVERIFY(run.out.contains("Петя"));
        run = Cli(dir.Path(), {"--user", "Петя", "user", "del", "Nobody"}, "new-pw\n");
        QCOMPARE(run.exitCode, 1);
    }

    void importSummarisesWhatCameAndWhatWasRefused() {
        TempWorkDir dir;
        // The group appears in both forms a registry export can hold: as binary, where the byte 31
        // in hex is the character 1, and as a string. The import needs no login because the store
        // is still empty.
        dir.WriteFile("old.reg",
                      "REGEDIT4\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Oper]\r\n"
                      "\"Pswd\"=\"oper\"\r\n\"Group\"=hex:31\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\TooLongName]\r\n"
                      "\"Pswd\"=\"x\"\r\n\"Group\"=\"2\"\r\n");
        Run run = Cli(dir.Path(), {"user", "import", dir.FilePath("old.reg")});
        // One refused entry is enough for code 1, although the other account was imported and
        // stays. A script must read the summary to tell a partial import from a failed one.
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.contains("Импортировано учетных записей: 1"));
        QVERIFY(run.out.contains("Отклонено: 1"));
        QVERIFY(run.out.contains("TooLongName"));
        run = Cli(dir.Path(), {"--user", "oper", "--json", "user", "list"}, "oper\n");
        QCOMPARE(run.exitCode, 0);
        const QJsonObject oper = QJsonDocument::fromJson(run.out.toUtf8()).array()[0].toObject();
        QCOMPARE(oper.value("group").toInt(), 1);
        QCOMPARE(oper.value("password").toString(), QStringLiteral("argon2id"));
    }

    void namesAreNeitherPlaceholdersNorLineBreaks() {
        TempWorkDir dir;
        // The name holds the place markers of QString::arg. Were a message built by chained calls,
        // the name put in for %1 would bring a new %1 with it, and the next call would replace
        // that one: a group of 1 would turn the name into a%2b1 and leave the real %2 unfilled.
        // The exact comparison of the output catches this.
        Run run = Cli(dir.Path(), {"user", "add", "a%2b%1"}, "pw\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Учетная запись a%2b%1 (группа 1) создана\n"));
        run = Cli(dir.Path(), {"--user", "a%2b%1", "user", "group", "a%2b%1", "3"}, "pw\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Группа a%2b%1: 3\n"));

        // No account is made or changed with an empty password.
        run = Cli(dir.Path(), {"--user", "a%2b%1", "user", "add", "Пусто"}, "pw\n\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Пароль не введен\n"));
        run = Cli(dir.Path(), {"--user", "a%2b%1", "user", "passwd", "a%2b%1"}, "pw\n\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Пароль не введен\n"));

        // The new password is not empty, so only the line break in the name can cause the refusal.
        // Unrefused, the rest of the name would read as a line of its own wherever the name is
        // written out.
        run = Cli(dir.Path(), {"--user", "a%2b%1", "user", "add", "x\r\n3, y"}, "pw\nnew\n");
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Имя пользователя не может содержать управляющие "
                                                 "символы")),
                 qPrintable(run.err));

        // A .reg key named with a tab is refused; one without a password is named as such.
        dir.WriteFile("old.reg",
                      "REGEDIT4\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\p%1q]\r\n"
                      "\"Group\"=\"2\"\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Tab\there]\r\n"
                      "\"Pswd\"=\"x\"\r\n\"Group\"=\"2\"\r\n");
        run = Cli(dir.Path(), {"--user", "a%2b%1", "user", "import", dir.FilePath("old.reg")},
                  "pw\n");
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(QStringLiteral("  p%1q (группа 2, без пароля)\n")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("Tab\there (строка 6): Имя пользователя не может "
                                                 "содержать управляющие символы")),
                 qPrintable(run.out));
        // The account without a password still logs in with the empty one.
        run = Cli(dir.Path(), {"--user", "p%1q", "user", "list"}, "\n");
        // Code 3 also stands for a wrong password, so the message decides: it speaks of missing
        // rights, which is reached only after the empty password was accepted.
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.err, QStringLiteral("Пользователь p%1q (группа 2) не администратор\n"));
    }

    // Without --dir the tool works on the workstation's folder, never on the folder it was
    // started in; the folder is made owner-only as the workstation makes it.
    void withoutDirTheWorkstationsFolderIsUsed() {
        TempWorkDir started;
        // A decoy: object 12 lies in the folder the tool is started in, object 34 is later put in
        // the station's folder. Listing 34 alone proves which folder was read.
        started.WriteFile("ObjectsConfig.dat", ObjectsFile(12));
        QTemporaryDir dataHome;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", dataHome.path());
        const QDir station(dataHome.filePath("tavolin"));

        Run run =
            RunCliIn(started.Path(), {"user", "add", "First", "--group", "1"}, "pw\n", environment);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(station.exists("Tavolin_01.accounts"));
        QVERIFY(!QFile::exists(started.FilePath("Tavolin_01.accounts")));
        // Qt gives each class of user one hex digit; 0x0077 picks the group's and the others'
        // bits, and none of them may be set.
        QCOMPARE(int(QFileInfo(station.path()).permissions() & 0x0077), 0);  // owner-only
        QVERIFY2(!run.err.contains(QStringLiteral("Внимание")), qPrintable(run.err));

        QFile objects(station.filePath("ObjectsConfig.dat"));
        QVERIFY(objects.open(QIODevice::WriteOnly));
        objects.write(ObjectsFile(34));
        // Closing flushes the buffered record to disk; the tool is another process and would
        // otherwise find the file empty.
        objects.close();
        run = RunCliIn(started.Path(), {"--json", "objects", "list"}, {}, environment);
        QCOMPARE(run.exitCode, 0);
        const QJsonArray listed = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].toObject().value("id").toInt(), 34);

        // Neither HOME nor XDG_DATA_HOME: nothing to fall back on, and the started folder is
        // not taken instead.
        environment.remove("XDG_DATA_HOME");
        environment.remove("HOME");
        run = RunCliIn(started.Path(), {"objects", "list"}, {}, environment);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("HOME"), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    // A command that only reads, given a folder that is not there (a mistyped --dir), says so
    // and makes nothing: no folder, no station laid out in it.
    void readingCommandsNeverMakeTheFolder_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("modbus-map") << QStringList{"modbus-map"};
        QTest::newRow("objects list") << QStringList{"objects", "list"};
        QTest::newRow("rules list") << QStringList{"rules", "list"};
        QTest::newRow("journal") << QStringList{"journal", "1"};
        QTest::newRow("user list") << QStringList{"--user", "admin", "user", "list"};
        QTest::newRow("check") << QStringList{"check"};
    }
    void readingCommandsNeverMakeTheFolder() {
        QFETCH(QStringList, command);
        QTemporaryDir scratch;
        // Two levels are missing, not one. Checking for the outer one afterwards also catches a
        // tool that made the path only in part.
        const QString mistyped = scratch.filePath("statoin/site");
        const Run run = RunCliIn(scratch.path(), QStringList{"--dir", mistyped} + command, "pw\n");
        QVERIFY2(run.exitCode != 0, qPrintable(run.out));
        QVERIFY2(run.err.contains(mistyped), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(scratch.filePath("statoin")));
    }

    // A folder others may write to is used, with a warning said once.
    void sharedFolderIsWarnedAboutOnce() {
        TempWorkDir dir;
        dir.WriteFile("ObjectsConfig.dat", ObjectsFile(12));
        // Opens the folder to everyone. The file was written before, and the listing must still
        // succeed, as this state earns a warning and not a refusal.
        QVERIFY(QFile::setPermissions(dir.Path(), QFileDevice::Permissions(0x7777)));
        const Run run = Cli(dir.Path(), {"objects", "list"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err.count(QStringLiteral("Внимание: каталог данных")), 1);
        QVERIFY2(run.err.contains(QStringLiteral("доступен для записи другим пользователям")),
                 qPrintable(run.err));
    }

    void objectsAndRulesAreListedAsTheWorkstationLoadsThem() {
        TempWorkDir dir;
        ObservationObject object;
        object.nPort = 3;
        object.nAddress = 17;
        object.nId = 12;
        QVERIFY(!object.SetName(QStringLiteral("Ввод 1")));
        const ObjectRecordBytes record = EncodeObjectRecord(object);
        dir.WriteFile("ObjectsConfig.dat",
                      QByteArray(reinterpret_cast<const char*>(record.data()), record.size()));
        // The text of the first rule holds a comma, and the listing shows Arc and the part after
        // the comma on separate lines. A value that cannot be accepted is reported on standard
        // error, while the command still ends with 0.
        dir.WriteFile("Rules.txt", "2,1,3,Arc, cell 5\r\n4,9,0,bad\r\n");

        Run run = Cli(dir.Path(), {"objects", "list", "--json"});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject first = QJsonDocument::fromJson(run.out.toUtf8()).array()[0].toObject();
        QCOMPARE(first.value("id").toInt(), 12);
        QCOMPARE(first.value("port").toInt(), 3);
        QCOMPARE(first.value("address").toInt(), 17);
        QCOMPARE(first.value("name").toString(), QStringLiteral("Ввод 1"));

        run = Cli(dir.Path(), {"rules", "list"});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].startsWith("2   1   3    Arc"));
        QVERIFY(lines[2].endsWith(" cell 5"));
        QVERIFY(run.err.contains("некорректное значение ЛС"));

        QFile::remove(dir.FilePath("Rules.txt"));
        run = Cli(dir.Path(), {"rules", "list", "--json"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("Файл ограничений не доступен"));
        // No rules may be listed when the file is missing. Output that is empty and output that is
        // an empty array both give a size of 0 here.
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).array().size(), 0);
    }

    void journalIsSearchedAndExportedWithoutBeingWritten() {
        TempWorkDir dir;
        // The lines differ on purpose: a name with quotes and a comma, a plain one, and one whose
        // state stands before the message, with a four-digit year and no seconds.
        const QStringList texts{
            "7, Ввод \"А\", секция 2, Дуговое замыкание, Авария, 14/03/24 10:22:05",
            "7, Ввод 1, Возврат, Норм, 15/03/24 08:00:00",
            "7, Ввод 1, Авария, ДУГОВОЕ замыкание, 16/03/2024 09:15"};
        QByteArray content;
        for (const QString& text : texts) {
            content += platform::EncodeCp1251Lossy(text) + "\r\n";
        }
        // The length of 32 is spelled out because the line holds a zero byte, where a C string
        // would end after four characters. It is the line reported as number 4.
        content += QByteArray("7, B\0, x, y, 17/03/24 00:00:00\r\n", 32);
        dir.WriteFile("Journal_7.txt", content);
        const QString journal = dir.FilePath("Journal_7.txt");
        const QDateTime modified = QFileInfo(journal).lastModified();

        // Matching lines in file order; the count and the odd line on standard error.
        Run run = Cli(dir.Path(), {"journal", "7", "--text", "дуговое"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, texts[0] + "\n" + texts[2] + "\n");
        QVERIFY2(run.err.contains("Найдено строк: 2 из 4"), qPrintable(run.err));
        QVERIFY2(run.err.contains("Journal_7.txt: Строк не в кодировке Windows-1251: 1 (№ 4);"),
                 qPrintable(run.err));

        // Both ends count: the second line falls exactly on the start, 08:00:00. An end given as a
        // date alone covers that whole day, so 09:15 on the 16th is in and the line of the 17th is
        // out.
        run = Cli(dir.Path(), {"journal", "7", "--from", "2024-03-15T08:00", "--to", "2024-03-16"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, texts[1] + "\n" + texts[2] + "\n");

        // The first column is the line's number in the journal, hence 1 and 3, not a count of the
        // rows. A name with quotes or a comma is quoted and its quotes doubled, and the third
        // line's state and message are put into their proper columns.
        const QByteArray csv =
            "\xEF\xBB\xBF" +
            QStringLiteral(
                "Строка,Индекс,Название,Сообщение,Состояние,Время\r\n"
                "1,7,\"Ввод \"\"А\"\", секция 2\",Дуговое замыкание,Авария,14/03/24 "
                "10:22:05\r\n"
                "3,7,Ввод 1,ДУГОВОЕ замыкание,Авария,16/03/2024 09:15\r\n")
                .toUtf8();
        run = Cli(dir.Path(), {"journal", "7", "--text", "ДУГОВОЕ", "--csv", "out.csv"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString());
        QCOMPARE(dir.ReadFile("out.csv"), csv);

        // Standard output byte for byte: decoding it would drop the byte order mark.
        QProcess raw;
        raw.setWorkingDirectory(dir.Path());
        raw.start(QStringLiteral(TAVOLIN_CLI_PATH),
                  {"--dir", dir.Path(), "journal", "7", "--text", "дуговое", "--csv", "-"});
        QVERIFY(raw.waitForFinished(60000));
        QCOMPARE(raw.exitCode(), 0);
        QCOMPARE(raw.readAllStandardOutput(), csv);

        run = Cli(dir.Path(), {"--json", "journal", "7", "--text", "секция"});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray items = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(items.size(), 1);
        const QJsonObject item = items[0].toObject();
        QCOMPARE(item["line"].toInt(), 1);
        QCOMPARE(item["name"].toString(), QStringLiteral("Ввод \"А\", секция 2"));
        QCOMPARE(item["message"].toString(), QStringLiteral("Дуговое замыкание"));
        QCOMPARE(item["state"].toString(), QStringLiteral("Авария"));
        QCOMPARE(item["text"].toString(), texts[0]);

        QCOMPARE(dir.ReadFile("Journal_7.txt"), content);
        // The time was taken before the first run, so it also shows a rewrite that puts back the
        // same bytes.
        QCOMPARE(QFileInfo(journal).lastModified(), modified);
    }

    // In JSON a journal line has its fields, its identifier as the text it is; a line that is
    // no journal line (another writer's, a damaged one) is all message, as in the CSV.
    void journalJsonKeepsALineThatIsNoJournalLineWhole() {
        TempWorkDir dir;
        const QString other = QStringLiteral("1, admin, Запуск программы, 15/03/2024 08:01:00");
        dir.WriteFile("Journal_7.txt",
                      platform::EncodeCp1251Lossy(
                          "7, Ввод, секция 2, Возврат, Норм, 15/03/24 08:00:00\r\n" + other +
                          "\r\n7, Ввод 1, Вкл, МТЗ ввода, 15/03/2024 08:02\r\n"));
        const Run run = Cli(dir.Path(), {"--json", "journal", "7"});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray items = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(items.size(), 3);
        const auto fields = [&items](int index) {
            const QJsonObject item = items[index].toObject();
            QStringList values;
            for (const char* key : {"id", "name", "message", "state", "time"}) {
                // A number would turn into an empty string through toString and look like an empty
                // field. The marker keeps an identifier written as a number, or a missing key,
                // from passing unnoticed.
                const QJsonValue value = item[QLatin1String(key)];
                values.append(value.isString() ? value.toString() : QStringLiteral("<not text>"));
            }
            return values;
        };
        QCOMPARE(fields(0),
                 (QStringList{"7", "Ввод, секция 2", "Возврат", "Норм", "15/03/24 08:00:00"}));
        QCOMPARE(fields(1), (QStringList{"", "", other, "", ""}));
        QCOMPARE(items[1].toObject()["text"].toString(), other);
        // A recorder entry: the state stands before the message in its line.
        QCOMPARE(fields(2), (QStringList{"7", "Ввод 1", "МТЗ ввода", "Вкл", "15/03/2024 08:02"}));
    }

    void journalRefusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Dates on the command line are written year first; the day-first form used inside the
        // journal is refused.
        QTest::newRow("bad date") << QStringList{"journal", "7", "--from", "15/03/2024"} << 2
                                  << "Неверная дата --from 15/03/2024";
        QTest::newRow("range reversed")
            << QStringList{"journal", "7", "--from", "2024-03-02", "--to", "2024-03-01"} << 2
            << "Начало периода позже его конца !";
        QTest::newRow("bad identifier")
            << QStringList{"journal", "семь"} << 2 << "Неверный идентификатор объекта: семь";
        QTest::newRow("unknown option") << QStringList{"journal", "7", "--since", "2024-01-01"} << 2
                                        << "Неизвестный параметр --since";
        QTest::newRow("no journal")
            << QStringList{"journal", "9"} << 1 << "Журнал Journal_9.txt не найден";
        QTest::newRow("a folder at the CSV path")
            << QStringList{"journal", "7", "--csv", "taken.csv"} << 1 << ": это папка";
        // Linux's /dev/full can be opened, but writing to it fails for lack of space, so this row
        // reaches the error that comes after a successful open.
        QTest::newRow("a full device") << QStringList{"journal", "7", "--csv", "/dev/full"} << 1
                                       << "Ошибка записи файла /dev/full: ";
    }
    void journalRefusals() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        TempWorkDir dir;
        dir.WriteFile("Journal_7.txt", "7, A, x, y, 01/03/24 00:00:00\r\n");
        // The folder inside makes taken.csv a folder that is not empty, and the last check shows
        // that it was neither replaced nor cleared.
        QVERIFY(QDir(dir.Path()).mkpath("taken.csv/kept"));
        const Run run = Cli(dir.Path(), arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(dir.ReadFile("Journal_7.txt"), QByteArray("7, A, x, y, 01/03/24 00:00:00\r\n"));
        // Only the journal may remain among the files: a refused export must leave no partial or
        // temporary file behind.
        QCOMPARE(QDir(dir.Path()).entryList(QDir::Files), QStringList{"Journal_7.txt"});
        QVERIFY(QFileInfo(dir.FilePath("taken.csv/kept")).isDir());
    }
};

// Runs the tests with a core application only, so no display is needed. The generated file
// included after it is required because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
