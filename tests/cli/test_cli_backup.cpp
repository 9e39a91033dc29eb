// tavolin-cli backup DEST: the station's files copied whole into a new folder, the journals
// with their counts under the objects file's lock, nothing written over.
#include "platform/FileLock.h"
#include "tests/cli/CliRun.h"
#include "tests/support/TempWorkDir.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <memory>

namespace {

mode_t ModeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                      : mode_t(0);
}

QStringList Entries(const QString& path) {
    return QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A station as programs leave it: stores, a journal with a commit record and an owed mark, the
// log, a lock file, a save's temporary, the simulator's links.
std::unique_ptr<TempWorkDir> MakeStation() {
    auto station = std::make_unique<TempWorkDir>();
    station->WriteFile("ObjectsConfig.dat", QByteArray(48, '\1'));
    station->WriteFile("Rules.txt", "1,1,0,\xc4\xf3\xe3\xe0\r\n");
    station->WriteFile("Tavolin_01.cfg", QByteArray(1, '\1'));
    station->WriteFile("Tavolin_01.accounts", "{\"accounts\": 1}");
    QFile::setPermissions(station->FilePath("Tavolin_01.accounts"),
                          QFile::ReadOwner | QFile::WriteOwner);
    station->WriteFile("Journal_1.txt", "1, a, b, c, 16/02/26 00:00:01\r\n");
    station->WriteFile("Journal_1.txt.intent", "31 2\n");
    station->WriteFile("Journal_1.txt.owed", "");
    station->WriteFile("UserActions.txt", "1, admin, x, 16/12/2026 00:00:00\r\n");
    station->WriteFile("Tavolin_01.ports", "COM1=dev/COM1\n");
    station->WriteFile("ObjectsConfig.dat.lock", "");
    station->WriteFile("Rules.txt.tmp.Ab12Cd", "half a save");
    QDir(station->Path()).mkdir("dev");
    QFile::link("/dev/null", station->FilePath("dev/COM1"));
    return station;
}

}  // namespace

class CliBackupTest : public QObject {
    Q_OBJECT

private slots:
    void copiesTheStationNotTheWork() {
        const auto station = MakeStation();
        TempWorkDir outside;
        const QString target = outside.FilePath("copy");
        const CliRun run = RunCli(station->Path(), {"backup", target}, {});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(target), qPrintable(run.out));
        QVERIFY2(run.out.contains("dev"), qPrintable(run.out));
        const QStringList copied{
            "Journal_1.txt",  "Journal_1.txt.intent", "Journal_1.txt.owed", "ObjectsConfig.dat",
            "Rules.txt",      "Tavolin_01.accounts",  "Tavolin_01.cfg",     "Tavolin_01.ports",
            "UserActions.txt"};
        QCOMPARE(Entries(target), copied);
        for (const QString& name : copied) {
            QFile file(target + "/" + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), station->ReadFile(name));
            QCOMPARE(ModeOf(target + "/" + name), ModeOf(station->FilePath(name)));
        }
        QCOMPARE(ModeOf(target + "/Tavolin_01.accounts"), mode_t(0600));
        // Only the copy was made beside it; the station is as it was.
        QCOMPARE(Entries(outside.Path()), QStringList{"copy"});
        QCOMPARE(station->ReadFile("Rules.txt.tmp.Ab12Cd"), QByteArray("half a save"));
    }

    void refused_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("missingStation");
        QTest::newRow("an empty folder") << "empty" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("inside the data folder") << "@station/copy" << false;
        QTest::newRow("no data folder") << "new" << true;
    }
    void refused() {
        QFETCH(QString, target);
        QFETCH(bool, missingStation);
        const auto station = MakeStation();
        TempWorkDir outside;
        QDir(outside.Path()).mkdir("empty");
        outside.WriteFile("file", "mine");
        const QString path = target.startsWith('@') ? station->FilePath(target.section('/', 1))
                                                    : outside.FilePath(target);
        const QString folder = missingStation ? outside.FilePath("no-station") : station->Path();
        const QStringList before = Entries(station->Path());
        const CliRun run = RunCliIn(outside.Path(), {"--dir", folder, "backup", path}, {});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.err.isEmpty());
        QCOMPARE(Entries(outside.Path()), (QStringList{"empty", "file"}));
        QCOMPARE(outside.ReadFile("file"), QByteArray("mine"));
        QCOMPARE(Entries(station->Path()), before);
    }

    // A journal line and its count are one commit under the objects file's lock: a copy taken
    // while a commit holds the lock waits for it and has both.
    void waitsForACommitInProgress() {
        const auto station = MakeStation();
        TempWorkDir outside;
        const QString target = outside.FilePath("copy");
        QProcess backup;
        {
            platform::FileLock commit(station->FilePath("ObjectsConfig.dat"));
            QVERIFY(commit.IsHeld());
            backup.start(QStringLiteral(TAVOLIN_CLI_PATH),
                         {"--dir", station->Path(), "backup", target});
            QVERIFY(backup.waitForStarted());
            // It cannot finish while the lock is held; how long it is given only decides how
            // much of its work it has done by then.
            QVERIFY(!backup.waitForFinished(1500));
            QFile journal(station->FilePath("Journal_1.txt"));
            QVERIFY(journal.open(QIODevice::Append));
            journal.write("1, a, b, d, 16/02/26 00:00:02\r\n");
            journal.close();
            station->WriteFile("ObjectsConfig.dat", QByteArray(48, '\2'));
            QFile::remove(station->FilePath("Journal_1.txt.intent"));
        }
        QVERIFY(backup.waitForFinished(60000));
        QCOMPARE(backup.exitCode(), 0);
        QFile journal(target + "/Journal_1.txt");
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QCOMPARE(journal.readAll(), station->ReadFile("Journal_1.txt"));
        QFile objects(target + "/ObjectsConfig.dat");
        QVERIFY(objects.open(QIODevice::ReadOnly));
        QCOMPARE(objects.readAll(), QByteArray(48, '\2'));
        QVERIFY(!QFile::exists(target + "/Journal_1.txt.intent"));
    }
};

QTEST_GUILESS_MAIN(CliBackupTest)
#include "test_cli_backup.moc"
