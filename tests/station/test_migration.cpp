#include "station/Migration.h"
#include "station/StationFacts.h"
#include "tests/cli/CliRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using station::Migration;

namespace {

// Every entry under root with its kind, size, time and bytes: what "changes nothing" compares.
QStringList Snapshot(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QFile file(info.filePath());
        QByteArray digest;
        if (info.isFile() && file.open(QIODevice::ReadOnly)) {
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        }
        entries.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(info.filePath(), QString::number(info.size()),
                                QString::number(info.lastModified().toMSecsSinceEpoch()),
                                QString::number(info.isDir()), QString::fromLatin1(digest)));
    }
    entries.sort();
    return entries;
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList Lines(const QList<station::Finding>& findings) {
    QStringList lines;
    for (const station::Finding& finding : findings) {
        // The free space is the machine's, not the fixture's.
        if (finding.GetArea() != station::Area::Folder) {
            lines.append(finding.Line());
        }
    }
    lines.sort();
    return lines;
}

}  // namespace

class TestMigration : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_source;
    QString m_export;

    station::MigrationOptions Options(const QString& destination) const {
        station::MigrationOptions options;
        options.strSource = m_source;
        options.strRegExport = m_export;
        options.strDestination = destination;
        return options;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("legacy"));
        m_export = m_dir.filePath(QStringLiteral("accounts.reg"));
        QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                                   {QStringLiteral(LEGACY_STATION_SCRIPT), m_source, m_export}),
                 0);
    }

    // The legacy fixture migrated: every station file copied byte for byte under its proper
    // name, the accounts brought over, the findings exactly those the fixture was made with.
    void migratesAndChecks() {
        const QStringList sourceBefore = Snapshot(m_source);
        const QString destination = m_dir.filePath(QStringLiteral("station"));
        Migration migration(Options(destination));
        QVERIFY2(migration.Run(), qPrintable(migration.ErrorText()));
        const QList<QPair<QString, QString>> copies{
            {"OBJECTSCONFIG.DAT", "ObjectsConfig.dat"}, {"rules.txt", "Rules.txt"},
            {"TAVOLIN_01.CFG", "Tavolin_01.cfg"},       {"journal_1.txt", "Journal_1.txt"},
            {"Journal_2.TXT", "Journal_2.txt"},         {"useractions.txt", "UserActions.txt"}};
        for (const auto& [from, to] : copies) {
            QCOMPARE(Read(destination + u'/' + to), Read(m_source + u'/' + from));
        }
        QVERIFY(!QFile::exists(destination + QStringLiteral("/Tavolin.exe")));
        QVERIFY(!QFileInfo::exists(Migration::StagingPath(destination)));
        QCOMPARE(Snapshot(m_source), sourceBefore);

        const QString objects = QStringLiteral("ObjectsConfig.dat: ");
        const QString ports = QStringLiteral("Tavolin_01.ports: ");
        const QStringList expected{
            "ошибка: " + objects +
                "объекты 2, 3 на одном порту и адресе (COM1, адрес 2): блок ответит за всех сразу",
            "ошибка: " + objects +
                "файл оканчивается неполной записью (20 байт из 48): она будет пропущена, а при "
                "следующем сохранении потеряна",
            "ошибка: " + ports +
                "COM1: заглушка вместо устройства - укажите адаптер этого порта (ls -l "
                "/dev/serial/by-id/)",
            "ошибка: " + ports +
                "COM2: заглушка вместо устройства - укажите адаптер этого порта (ls -l "
                "/dev/serial/by-id/)",
            "предупреждение: " + objects +
                "объект 4: счетчик событий 3, но файла Journal_4.txt нет (события учтены, но не "
                "сохранены)",
            "предупреждение: Tavolin_01.accounts: учетная запись без пароля: guest",
            "сведения: UserActions.txt: 94 байт",
            "сведения: журналов 2, всего 139 байт, самый большой Journal_1.txt (92 байт)",
        };
        QCOMPARE(Lines(migration.Findings()), expected);
        QString error;
        const std::optional<QList<station::Finding>> checked =
            station::CheckDataFolder(destination, QDateTime::currentDateTime(), &error);
        QVERIFY(checked);
        QCOMPARE(Lines(*checked), expected);

        // The report in the folder names every copy with its checksum and what the accounts
        // needed; the plain passwords were stored hashed.
        const QString report = QString::fromUtf8(
            Read(destination + QStringLiteral("/") + QLatin1String(station::kMigrationReportName)));
        QCOMPARE(report, migration.Report());
        QVERIFY(report.contains("ObjectsConfig.dat  <- OBJECTSCONFIG.DAT  212 байт  sha256 " +
                                QCryptographicHash::hash(Read(m_source + "/OBJECTSCONFIG.DAT"),
                                                         QCryptographicHash::Sha256)
                                    .toHex()));
        QVERIFY(report.contains("отклонена: old (строка 16): группа \"7\" не 1, 2 или 3"));
        QVERIFY(report.contains(
            "пароль в экспорте открытым текстом, сохранен защищенным (Argon2id): admin, Иванов."));
        QVERIFY(!Read(destination + "/Tavolin_01.accounts").contains("Zx9-admin"));

        // The same migration again changes nothing and says so; another one is refused.
        const QStringList made = Snapshot(destination);
        Migration again(Options(destination));
        QVERIFY2(again.Run(), qPrintable(again.ErrorText()));
        QVERIFY(again.AlreadyDone());
        QCOMPARE(Snapshot(destination), made);
        station::MigrationOptions other = Options(destination);
        other.ports = QMap<int, QString>{{1, QStringLiteral("/dev/serial/by-id/usb-A")}};
        Migration refused(other);
        QVERIFY(!refused.Run());
        QVERIFY(refused.ErrorText().contains(QStringLiteral("не пуст")));
        QCOMPARE(Snapshot(destination), made);
    }

    // A link in the source is never followed, whatever it points to: /etc/shadow behind
    // Journal_12.txt would be shown to operators. It is listed as not moved; a copy's mode is
    // never wider than its source's.
    void linksAreNeverFollowedAndModesNeverWiden() {
        QTemporaryDir scratch;
        const QString source = scratch.filePath(QStringLiteral("src"));
        QDir().mkpath(source);
        QFile secret(scratch.filePath(QStringLiteral("secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("root:x:0:0\n");
        secret.close();
        QVERIFY(QFile::link(secret.fileName(), source + "/Journal_12.txt"));
        QVERIFY(QFile::link(m_source + "/rules.txt", source + "/Rules.txt"));
        QVERIFY(QFile::copy(m_source + "/journal_1.txt", source + "/journal_1.txt"));
        QVERIFY(QFile::copy(m_source + "/OBJECTSCONFIG.DAT", source + "/ObjectsConfig.dat"));
        ::chmod(QFile::encodeName(source + "/journal_1.txt").constData(), 0600);
        ::chmod(QFile::encodeName(source + "/ObjectsConfig.dat").constData(), 0777);
        const QString destination = scratch.filePath(QStringLiteral("station"));
        station::MigrationOptions options;
        options.strSource = source;
        options.strDestination = destination;
        Migration migration(options);
        QVERIFY2(migration.Run(), qPrintable(migration.ErrorText()));
        QVERIFY(!QFileInfo::exists(destination + "/Journal_12.txt"));
        QVERIFY(!QFileInfo::exists(destination + "/Rules.txt"));
        QVERIFY2(migration.Report().contains(
                     "Не переносятся: Journal_12.txt (символическая ссылка), Rules.txt "
                     "(символическая ссылка)"),
                 qPrintable(migration.Report()));
        QVERIFY(!migration.Report().contains(QStringLiteral("Journal_12.txt  <-")));
        const auto mode = [&](const char* name) {
            struct stat status {};
            ::stat(QFile::encodeName(destination + u'/' + QLatin1String(name)).constData(),
                   &status);
            return status.st_mode & 07777;
        };
        QCOMPARE(mode("Journal_1.txt"), mode_t(0600));
        QCOMPARE(mode("ObjectsConfig.dat"), mode_t(0644));
    }

    // The destination is compared with the source after resolving links, both ways: reached
    // through a link into the source, it would have the migration write there.
    void destinationThroughALinkIntoTheSource() {
        QTemporaryDir scratch;
        const QString source = scratch.filePath(QStringLiteral("legacy"));
        QVERIFY(QProcess::execute(QStringLiteral("cp"), {"-a", m_source, source}) == 0);
        QDir().mkpath(scratch.filePath(QStringLiteral("out")));
        QVERIFY(QFile::link(source, scratch.filePath(QStringLiteral("out/linkC"))));
        const QStringList before = Snapshot(source);
        for (const QString& destination : {scratch.filePath(QStringLiteral("out/linkC/newstation")),
                                           scratch.filePath(QStringLiteral("out/linkC"))}) {
            station::MigrationOptions options;
            options.strSource = source;
            options.strDestination = destination;
            Migration migration(options);
            QVERIFY(!migration.Run());
            QVERIFY2(
                migration.ErrorText().contains(QStringLiteral("не должны лежать один в другом")),
                qPrintable(migration.ErrorText()));
            QCOMPARE(Snapshot(source), before);
        }
        // And the source reached through a link inside the destination's folder.
        station::MigrationOptions options;
        options.strSource = scratch.filePath(QStringLiteral("out/linkC"));
        options.strDestination = source + QStringLiteral("/inner");
        Migration inner(options);
        QVERIFY(!inner.Run());
        QCOMPARE(Snapshot(source), before);
    }

    // A destination whose parents do not exist yet: they are made, empty but for the
    // station; no parent gets a station's files laid out in it.
    void newParentsHoldOnlyTheStation() {
        QTemporaryDir scratch;
        const QString parent = scratch.filePath(QStringLiteral("newparent"));
        Migration migration(Options(parent + QStringLiteral("/site1")));
        QVERIFY2(migration.Run(), qPrintable(migration.ErrorText()));
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                        QDir::System),
                 QStringList{"site1"});
        QVERIFY(QFile::exists(parent + "/site1/ObjectsConfig.dat"));
    }

    // Killed right after making its folder, before the marker: the folder is empty, owner
    // only and this account's, and the next run takes it as its own leftover.
    void killedBeforeItsMarkerIsCleared() {
        QTemporaryDir scratch;
        const QString destination = scratch.filePath(QStringLiteral("station"));
        const QString staging = Migration::StagingPath(destination);
        QCOMPARE(::mkdir(QFile::encodeName(staging).constData(), 0700), 0);
        Migration migration(Options(destination));
        QVERIFY2(migration.Run(), qPrintable(migration.ErrorText()));
        QVERIFY(migration.Report().contains(QStringLiteral("Остатки прерванного переноса")));
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(QFile::exists(destination + "/Journal_1.txt"));
    }

    // Ports named in part: the others the objects use still get their placeholder.
    void portsNamedInPart() {
        const QByteArray map =
            station::PortMapText({{1, QStringLiteral("/dev/serial/by-id/usb-A")}}, {1, 2});
        QVERIFY(map.contains("\nCOM1=/dev/serial/by-id/usb-A\n"));
        QVERIFY(map.contains("\nCOM2=/dev/serial/by-id/REPLACE-WITH-ADAPTER-OF-COM2\n"));
        QVERIFY(map.contains("ЗАПОЛНИТЕ"));
        const QByteArray named = station::PortMapText(
            {{1, QStringLiteral("/dev/a")}, {2, QStringLiteral("/dev/b")}}, {1, 2});
        QVERIFY(!named.contains("REPLACE"));
    }

    void dryRunChangesNothing() {
        const QString destination = m_dir.filePath(QStringLiteral("dry"));
        const QStringList before = Snapshot(m_dir.path());
        station::MigrationOptions options = Options(destination);
        options.bDryRun = true;
        Migration migration(options);
        QVERIFY2(migration.Run(), qPrintable(migration.ErrorText()));
        QCOMPARE(Snapshot(m_dir.path()), before);
        QVERIFY(migration.Report().startsWith(QStringLiteral("Пробный перенос")));
        QVERIFY(migration.Report().contains(QStringLiteral("Rules.txt  <- rules.txt  30 байт")));
        QVERIFY(Lines(migration.Findings())
                    .contains("предупреждение: Tavolin_01.accounts: учетная запись без пароля: "
                              "guest"));
    }

    // Stopped after any step, as a kill would stop it: the destination does not exist; the
    // next run clears what was left and completes.
    void interruptedLeavesNothing_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("occurrence");
        QTest::newRow("staging made") << int(Migration::Step::StagingMade) << 1;
        QTest::newRow("first file copied") << int(Migration::Step::FileCopied) << 1;
        QTest::newRow("fourth file copied") << int(Migration::Step::FileCopied) << 4;
        QTest::newRow("accounts imported") << int(Migration::Step::AccountsImported) << 1;
        QTest::newRow("port map written") << int(Migration::Step::PortMapWritten) << 1;
        QTest::newRow("report written") << int(Migration::Step::ReportWritten) << 1;
    }
    void interruptedLeavesNothing() {
        QFETCH(int, step);
        QFETCH(int, occurrence);
        const QString destination =
            m_dir.filePath(QStringLiteral("killed-%1-%2").arg(step).arg(occurrence));
        Migration killed(Options(destination));
        int seen = 0;
        killed.SetStepHook(
            [&](Migration::Step at) { return !(int(at) == step && ++seen == occurrence); });
        QVERIFY(!killed.Run());
        QVERIFY(!QFileInfo::exists(destination));

        Migration resumed(Options(destination));
        QVERIFY2(resumed.Run(), qPrintable(resumed.ErrorText()));
        QVERIFY(resumed.Report().contains(QStringLiteral("Остатки прерванного переноса")));
        QVERIFY(!QFileInfo::exists(Migration::StagingPath(destination)));
        QCOMPARE(Read(destination + "/Journal_1.txt"), Read(m_source + "/journal_1.txt"));
    }

    // An interrupt (Ctrl-C) between files removes what was built.
    void interruptRemovesStaging() {
        const QString destination = m_dir.filePath(QStringLiteral("interrupted"));
        Migration migration(Options(destination));
        int polls = 0;
        migration.SetInterruptedCheck([&] { return ++polls > 3; });
        QVERIFY(!migration.Run());
        QCOMPARE(migration.ErrorText(), QStringLiteral("перенос прерван"));
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY(!QFileInfo::exists(Migration::StagingPath(destination)));
    }

    void refusals_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("source is a data folder") << "datafolder"
                                                 << "каталог данных этой программы";
        QTest::newRow("export in UTF-16 without its mark") << "utf16"
                                                           << "Кодировка файла не распознана";
        QTest::newRow("something else at the staging path") << "staging"
                                                            << "его оставил не перенос";
        QTest::newRow("destination is a file") << "file"
                                               << "не каталог";
        QTest::newRow("two files for one name") << "twice"
                                                << "два файла для Rules.txt";
        QTest::newRow("missing source") << "missing"
                                        << "no-such-folder не читается";
        QTest::newRow("nothing of a station in the source") << "foreign"
                                                            << "нет файлов старой установки";
    }
    void refusals() {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QTemporaryDir scratch;
        station::MigrationOptions options = Options(scratch.filePath(QStringLiteral("dest")));
        if (setup == QLatin1String("datafolder")) {
            options.strSource = m_dir.filePath(QStringLiteral("station-copy"));
            QDir().mkpath(options.strSource);
            QFile::copy(m_source + "/rules.txt", options.strSource + "/Rules.txt");
            QFile::copy(m_source + "/rules.txt", options.strSource + "/Tavolin_01.ports");
        } else if (setup == QLatin1String("utf16")) {
            options.strRegExport = scratch.filePath(QStringLiteral("utf16.reg"));
            QFile file(options.strRegExport);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QString text = QStringLiteral("REGEDIT4\r\n");
            file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        } else if (setup == QLatin1String("staging")) {
            QDir().mkpath(Migration::StagingPath(options.strDestination));
        } else if (setup == QLatin1String("file")) {
            QFile file(options.strDestination);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == QLatin1String("twice")) {
            options.strSource = scratch.filePath(QStringLiteral("src"));
            QDir().mkpath(options.strSource);
            QFile::copy(m_source + "/rules.txt", options.strSource + "/rules.txt");
            QFile::copy(m_source + "/rules.txt", options.strSource + "/RULES.TXT");
        } else if (setup == QLatin1String("missing")) {
            options.strSource = scratch.filePath(QStringLiteral("no-such-folder"));
        } else if (setup == QLatin1String("foreign")) {
            options.strSource = scratch.filePath(QStringLiteral("src"));
            QDir().mkpath(options.strSource);
            QFile::copy(m_source + "/Tavolin.exe", options.strSource + "/Tavolin.exe");
        }
        const QStringList before = Snapshot(scratch.path());
        Migration migration(options);
        QVERIFY(!migration.Run());
        QVERIFY2(migration.ErrorText().contains(message), qPrintable(migration.ErrorText()));
        QCOMPARE(Snapshot(scratch.path()), before);
    }

    void fullDiskIsNamed() {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        QVERIFY(full >= 0);
        QByteArray digest;
        QString error;
        QVERIFY(!station::CopyBytes(m_source + "/journal_1.txt", full, &digest, {}, &error));
        ::close(full);
        QCOMPARE(error, QStringLiteral("на диске нет места"));
    }

    // Run by an account that may not read one of the source's files: refused before
    // anything is made, the file named (root reads everything, so an unprivileged user).
    void unreadableSourceFile() {
        QTemporaryDir scratch;
        ::chmod(QFile::encodeName(scratch.path()).constData(), 0777);
        const QString source = scratch.filePath(QStringLiteral("src"));
        QDir().mkpath(source);
        ::chmod(QFile::encodeName(source).constData(), 0755);
        QFile::copy(m_source + "/rules.txt", source + "/Rules.txt");
        QFile::copy(m_source + "/journal_1.txt", source + "/JOURNAL_1.TXT");
        ::chmod(QFile::encodeName(source + "/JOURNAL_1.TXT").constData(), 0600);
        const QString destination = scratch.filePath(QStringLiteral("dest"));
        QProcess process;
        process.start(QStringLiteral("setpriv"),
                      {"--reuid=65534", "--regid=65534", "--clear-groups",
                       QStringLiteral(TAVOLIN_CLI_PATH), "--dir", destination, "migrate", source});
        QVERIFY(process.waitForFinished(30000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(source + "/JOURNAL_1.TXT не читается"), qPrintable(err));
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY(!QFileInfo::exists(Migration::StagingPath(destination)));
    }

    void portsOption_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("two ports") << "COM1=/dev/serial/by-id/usb-A,com3=/dev/ttyUSB1"
                                   << "1=/dev/serial/by-id/usb-A;3=/dev/ttyUSB1";
        QTest::newRow("relative path") << "COM1=ttyUSB0"
                                       << "--ports: \"COM1=ttyUSB0\" - ожидается "
                                          "COMn=/путь/к/устройству (n = 1..9)";
        QTest::newRow("port 10") << "COM10=/dev/x"
                                 << "--ports: \"COM10=/dev/x\" - ожидается "
                                    "COMn=/путь/к/устройству (n = 1..9)";
        QTest::newRow("twice") << "COM1=/dev/a,COM1=/dev/b"
                               << "--ports: порт COM1 назван дважды";
        QTest::newRow("nothing") << ","
                                 << "--ports: не назван ни один порт";
    }
    void portsOption() {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QString error;
        const std::optional<QMap<int, QString>> ports = station::ParsePortsOption(text, &error);
        QStringList entries;
        const QMap<int, QString> map = ports.value_or(QMap<int, QString>());
        for (auto it = map.begin(); it != map.end(); ++it) {
            entries.append(QStringLiteral("%1=%2").arg(it.key()).arg(it.value()));
        }
        QCOMPARE(ports ? entries.join(u';') : error, result);
    }

    // The command: exit codes, the report on standard output, --dry-run's and --ports' effect.
    void command() {
        QTemporaryDir scratch;
        const QString destination = scratch.filePath(QStringLiteral("station"));
        CliRun dry =
            RunCliIn(scratch.path(), {"--dir", destination, "migrate", m_source, "--dry-run"}, {});
        QCOMPARE(dry.exitCode, 0);
        QVERIFY(!QFileInfo::exists(destination));
        CliRun run = RunCliIn(scratch.path(),
                              {"--dir", destination, "migrate", m_source, "--reg", m_export,
                               "--ports", "COM1=/dev/null,COM2=/dev/zero"},
                              {});
        // Made, but the export's "old" (group 7) was refused: not a whole migration.
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.err.contains(QStringLiteral("old (строка 16): группа \"7\" не 1, 2 или 3")),
                 qPrintable(run.err));
        QCOMPARE(RunCliIn(scratch.path(),
                          {"--dir", destination, "migrate", m_source, "--reg", m_export, "--ports",
                           "COM1=/dev/null,COM2=/dev/zero"},
                          {})
                     .exitCode,
                 4);
        QCOMPARE(Read(destination + "/Tavolin_01.ports").split('\n').mid(3),
                 (QList<QByteArray>{"COM1=/dev/null", "COM2=/dev/zero", ""}));
        CliRun check = RunCli(destination, {"check"}, {});
        QCOMPARE(check.exitCode, int(station::kCheckErrors));
        QVERIFY(!check.out.contains(QStringLiteral("заглушка")));
        // The same findings as JSON: errors are the objects file's two, then the warnings.
        const CliRun json = RunCli(destination, {"check", "--json"}, {});
        QCOMPARE(json.exitCode, int(station::kCheckErrors));
        const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(report.value("errors").toInt(), 2);
        QCOMPARE(report.value("exitCode").toInt(), int(station::kCheckErrors));
        const QJsonArray findings = report.value("findings").toArray();
        QCOMPARE(findings.first().toObject().value("severity").toString(), QStringLiteral("error"));
        QCOMPARE(findings.first().toObject().value("area").toString(), QStringLiteral("objects"));
        CliRun refused = RunCliIn(scratch.path(), {"--dir", destination, "migrate", m_source}, {});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.err.contains(QStringLiteral("не пуст")));
        QCOMPARE(RunCliIn(scratch.path(), {"--dir", "none", "check"}, {}).exitCode,
                 int(station::kCheckUnreadable));
        // The JSON of a folder that cannot be read says so, as JSON.
        const CliRun unreadable =
            RunCliIn(scratch.path(), {"--dir", "none", "check", "--json"}, {});
        QCOMPARE(unreadable.exitCode, int(station::kCheckUnreadable));
        const QJsonObject missing = QJsonDocument::fromJson(unreadable.out.toUtf8()).object();
        QCOMPARE(missing.value("exitCode").toInt(), int(station::kCheckUnreadable));
        QCOMPARE(missing.value("errors").toInt(), 1);
        QVERIFY(missing.value("findings")
                    .toArray()
                    .first()
                    .toObject()
                    .value("text")
                    .toString()
                    .contains(QStringLiteral("не читается")));
        QVERIFY(!QFileInfo::exists(scratch.filePath("none")));
    }
};

QTEST_GUILESS_MAIN(TestMigration)
#include "test_migration.moc"
