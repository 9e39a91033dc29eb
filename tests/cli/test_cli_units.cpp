// tavolin-cli's unit commands run as a process against tavolin-sim, in a working directory
// holding the objects, the accounts and the port map.
#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"
#include "tests/cli/CliRun.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

using Run = CliRun;

// The tool in dir (where the simulator published Tavolin_01.ports), with the password on
// standard input.
Run Cli(const QString& dir, const QStringList& arguments, const QByteArray& password) {
    return RunCli(dir, arguments, password + '\n');
}

const QByteArray kOperatorPassword = "op-pw";
const QByteArray kChiefPassword = "chief-pw";

// Units 1..n on COM1 with frozen clocks, as objects 11.. named "Ввод 1".. in the directory,
// with the accounts Chief (group 3) and Oper (group 2).
struct UnitsBench {
    UnitsBench(const QByteArray& accounts, int units, const QByteArray& silentUnit = "0")
        : sim(dir.Path(), Scenario(units, silentUnit)) {
        dir.WriteFile("Tavolin_01.accounts", accounts);
        QList<ObservationObject> objects;
        for (int unit = 1; unit <= units; ++unit) {
            ObservationObject object;
            object.nPort = 1;
            object.nAddress = unit;
            object.nId = 10 + unit;
            if (object.SetName(QStringLiteral("Ввод %1").arg(unit))) {
                qFatal("bad object name");
            }
            objects.append(object);
        }
        if (!objects_file::Save(dir.FilePath("ObjectsConfig.dat"), objects)) {
            qFatal("cannot write the objects");
        }
    }

    static QByteArray Scenario(int units, const QByteArray& silentUnit) {
        QByteArray list;
        for (int unit = 1; unit <= units; ++unit) {
            list += (unit > 1 ? "," : "") +
                    QByteArray(R"({"address": %1, "clock": "2007-03-14T10:22:05", "frozen": true)")
                        .replace("%1", QByteArray::number(unit)) +
                    (QByteArray::number(unit) == silentUnit ? R"(, "faults": [{"kind": "silent"}]})"
                                                            : "}");
        }
        return R"({"lines": [{"name": "COM1", "port": 1, "units": [)" + list + "]}]}";
    }

    Run Operator(const QStringList& arguments) {
        return Cli(dir.Path(), QStringList{"--user", "Oper"} + arguments, kOperatorPassword);
    }
    Run Chief(const QStringList& arguments) {
        return Cli(dir.Path(), QStringList{"--user", "Chief"} + arguments, kChiefPassword);
    }
    QString Text(const QString& file) const { return platform::DecodeCp1251(dir.ReadFile(file)); }
    // The requests the units heard, as hex, optionally only those of one command byte.
    QStringList Requests(int command = -1) const {
        QStringList requests;
        for (const SimProcess::Frame& frame : sim.Requests()) {
            if (command < 0 || quint8(frame.bytes[0]) == command) {
                requests.append(QString::fromLatin1(ToHex(frame.bytes)));
            }
        }
        return requests;
    }

    TempWorkDir dir;
    SimProcess sim;
};

}  // namespace

class CliUnitsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        TempWorkDir dir;
        QCOMPARE(Cli(dir.Path(), {"user", "add", "Chief", "--group", "3"}, kChiefPassword).exitCode,
                 0);
        QCOMPARE(Cli(dir.Path(), {"--user", "Chief", "user", "add", "Oper", "--group", "2"},
                     kChiefPassword + '\n' + kOperatorPassword)
                     .exitCode,
                 0);
        m_accounts = dir.ReadFile("Tavolin_01.accounts");
    }

    void readClocksReportsTheSilentUnitAndTheOthersResults() {
        UnitsBench bench(m_accounts, 3, "2");
        Run run = bench.Operator({"read-clocks"});
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.err.contains(
                     QStringLiteral("Нет связи с объектом \"Ввод 2\" ! Порт : 1, адрес : 2")),
                 qPrintable(run.err));
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(QStringLiteral("Индекс")));
        QVERIFY2(lines[1].startsWith("11 ") && lines[1].contains(QStringLiteral("Ввод 1")) &&
                     lines[1].endsWith("14/03/07 10:22:05"),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith("13 ") && lines[2].endsWith("14/03/07 10:22:05"),
                 qPrintable(lines[2]));
        QCOMPARE(bench.Requests(), (QStringList{"63 01 9D", "63 02 9E", "63 03 9F"}));

        // The same command on the answering units alone succeeds.
        run = bench.Operator({"--objects", "13,11", "--json", "read-clocks"});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray results = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].toObject().value("id").toInt(), 11);
        QCOMPARE(results[1].toObject().value("id").toInt(), 13);
        QCOMPARE(bench.Requests().size(), 5);
    }

    void resetJournalsEachUnitCountsItAndLogsTheAction() {
        UnitsBench bench(m_accounts, 2);
        const Run run = bench.Operator({"reset"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains(QStringLiteral("Сброс выбранных ЦБ произведен !")));
        QCOMPARE(bench.Requests(0x67).size(), 2);
        for (int id : {11, 12}) {
            const QString journal = bench.Text(QStringLiteral("Journal_%1.txt").arg(id));
            QCOMPARE(journal.count(QStringLiteral("\r\n")), 1);
            QVERIFY2(
                journal.startsWith(QStringLiteral("%1, Ввод %2, , Сброс, ").arg(id).arg(id - 10)),
                qPrintable(journal));
        }
        const QStringList actions =
            bench.Text("UserActions.txt").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(actions.size(), 1);
        QVERIFY2(actions[0].startsWith(QStringLiteral("2, Oper, Сброс ЦБ, ")),
                 qPrintable(actions[0]));
        QList<ObservationObject> saved;
        int maxId = 0;
        QVERIFY(objects_file::Load(bench.dir.FilePath("ObjectsConfig.dat"), saved, maxId));
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved[0].wEventCount, std::uint16_t(1));
        QCOMPARE(saved[1].wEventCount, std::uint16_t(1));
    }

    void recorderMemoryCommandsAreForGroup3Only_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("dump") << QStringList{"dump"};
        QTest::newRow("clear-recorder") << QStringList{"clear-recorder"};
        QTest::newRow("write-byte") << QStringList{"write-byte", "0", "0"};
    }
    void recorderMemoryCommandsAreForGroup3Only() {
        QFETCH(QStringList, command);
        UnitsBench bench(m_accounts, 1);
        Run run = bench.Operator(command);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.contains(QStringLiteral("только группе 3")), qPrintable(run.err));
        run = Cli(bench.dir.Path(), command, {});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(bench.Requests().isEmpty());
    }

    void writeByteTakesHexadecimalLikeTheDialog() {
        UnitsBench bench(m_accounts, 1);
        Run run = bench.Chief({"write-byte", "100", "1"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.contains(QStringLiteral("Значение адреса должно быть в диапазоне 0 - FF")));
        run = bench.Chief({"write-byte", "1", "1FF"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.contains(QStringLiteral("Введите значение в диапазоне 0 - FF")));
        QVERIFY(bench.Requests().isEmpty());
        run = bench.Chief({"write-byte", " FF", "0x1f"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(bench.Requests(), QStringList{"65 01 FF 1F 7B"});
    }

    void pollPrintsEachCycleAsAJsonLineAndStopsAfterTheLast() {
        UnitsBench bench(m_accounts, 2);
        const Run run = bench.Operator({"--json", "poll", "--cycles", "2"});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (int cycle = 1; cycle <= 2; ++cycle) {
            const QJsonObject line = QJsonDocument::fromJson(lines[cycle - 1].toUtf8()).object();
            QCOMPARE(line.value("port").toInt(), 1);
            QCOMPARE(line.value("cycle").toInt(), cycle);
            const QJsonArray rows = line.value("rows").toArray();
            QCOMPARE(rows.size(), 2);
            for (int i = 0; i < 2; ++i) {
                const QJsonObject row = rows[i].toObject();
                QCOMPARE(row.value("id").toInt(), 11 + i);
                QCOMPARE(row.value("name").toString(), QStringLiteral("Ввод %1").arg(i + 1));
                QCOMPARE(row.value("state").toString(), QStringLiteral("Норм"));
                QCOMPARE(row.value("time").toString(), QStringLiteral("14/03/07 10:22:05"));
            }
        }
        // Exactly two cycles went out on the line.
        QCOMPARE(bench.Requests(0x66).size(), 4);
        const QString actions = bench.Text("UserActions.txt");
        QVERIFY(actions.contains(QStringLiteral("2, Oper, Старт опроса, ")));
        QVERIFY(actions.contains(QStringLiteral("2, Oper, Останов опроса, ")));
    }

private:
    QByteArray m_accounts;
};

QTEST_GUILESS_MAIN(CliUnitsTest)
#include "test_cli_units.moc"
