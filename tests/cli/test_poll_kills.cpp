// Two `tavolin-cli poll` processes on one station (COM1 and COM2 of one simulator), each killed
// with SIGKILL at random instants while the units record events; between kills a recorder is
// cleared by the clear command and a journal is made unwritable for a while. At the end the
// lines are polled until quiet, and every unit's journal holds each of its events exactly
// once, in order, with the count at the unit's counter.
//
// Each event is told apart by its unit's clock, set (frozen) to a minute of its own before it
// is recorded: a polled line and a recorder line both carry that minute.
//
// POLL_KILLS=N runs N rounds (3 by default: one of each kind); POLL_KILLS_SEED=S picks the seed.

#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"
#include "tests/cli/CliRun.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <random>

namespace {

const QByteArray kOperatorPassword = "op-pw";
const QByteArray kChiefPassword = "chief-pw";
constexpr int kUnitsPerLine = 3;

int EnvNumber(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

QByteArray Scenario() {
    QByteArray lines;
    for (int port = 1; port <= 2; ++port) {
        QByteArray units;
        for (int address = 1; address <= kUnitsPerLine; ++address) {
            units +=
                (address > 1 ? "," : "") +
                QByteArray(R"({"address": %1, "clock": "2007-03-14T00:00:05", "frozen": true})")
                    .replace("%1", QByteArray::number(address));
        }
        lines += (port > 1 ? "," : "") +
                 QByteArray(R"({"name": "COM%1", "port": %1, "units": [)")
                     .replace("%1", QByteArray::number(port)) +
                 units + "]}";
    }
    return R"({"lines": [)" + lines + "]}";
}

int IdOf(int port, int address) {
    return port * 10 + address;
}

struct Station {
    explicit Station(const QByteArray& accounts) : sim(dir.Path(), Scenario()) {
        dir.WriteFile("Tavolin_01.accounts", accounts);
        QByteArray bytes;
        for (int port = 1; port <= 2; ++port) {
            for (int address = 1; address <= kUnitsPerLine; ++address) {
                ObservationObject object;
                object.nPort = port;
                object.nAddress = address;
                object.nId = IdOf(port, address);
                if (object.SetName(QStringLiteral("Ввод %1").arg(object.nId))) {
                    qFatal("bad object name");
                }
                const ObjectRecordBytes record = EncodeObjectRecord(object);
                bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
            }
        }
        dir.WriteFile("ObjectsConfig.dat", bytes);
    }

    // A poller of one line, in the background.
    void StartPoller(QProcess& process, int port, const QStringList& extra = {}) {
        process.setWorkingDirectory(dir.Path());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(dir.FilePath(QStringLiteral("poll%1.err").arg(port)),
                                     QIODevice::Append);
        QStringList objects;
        for (int address = 1; address <= kUnitsPerLine; ++address) {
            objects.append(QString::number(IdOf(port, address)));
        }
        process.start(
            QStringLiteral(TAVOLIN_CLI_PATH),
            QStringList{"--dir", dir.Path(), "--user", "Oper", "--objects", objects.join(',')} +
                QStringList{"poll"} + extra);
        process.write(kOperatorPassword + '\n');
        process.closeWriteChannel();
        process.waitForStarted();
    }

    // Records an event on a unit, with the unit's clock at a minute of its own.
    void Inject(int port, int address, std::mt19937& random) {
        const int serial = ++m_nEvents;
        const QString time = QStringLiteral("2007-03-14T%1:%2:05")
                                 .arg(serial / 60, 2, 10, QLatin1Char('0'))
                                 .arg(serial % 60, 2, 10, QLatin1Char('0'));
        const QString unit = QStringLiteral("COM%1 %2").arg(port).arg(address);
        QVERIFY(sim.Control(QStringLiteral("clock %1 %2").arg(unit, time)).startsWith("ok"));
        const int code = 1 + int(random() % 5);
        QVERIFY(sim.Control(QStringLiteral("inject %1 %2").arg(unit).arg(code)).startsWith("ok"));
        m_expected[IdOf(port, address)].append(time.mid(11, 5));
    }

    // The HH:mm of every line of the unit's journal, in order.
    QStringList JournalStamps(int id) const {
        const QString text =
            platform::DecodeCp1251(dir.ReadFile(QStringLiteral("Journal_%1.txt").arg(id)));
        static const QRegularExpression stamp(QStringLiteral("(\\d\\d:\\d\\d)(:\\d\\d)?$"));
        QStringList stamps;
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            stamps.append(stamp.match(line).captured(1));
        }
        return stamps;
    }

    // Every event the unit recorded since its journal last lost the right to hold it.
    QHash<int, QStringList> m_expected;
    int m_nEvents = 0;
    TempWorkDir dir;
    SimProcess sim;
};

// Kills a running poller with SIGKILL; true when there was one.
bool Kill(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return false;
    }
    process.kill();
    process.waitForFinished(10000);
    return true;
}

}  // namespace

class PollKillsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        TempWorkDir dir;
        QCOMPARE(RunCli(dir.Path(), {"user", "add", "Chief", "--group", "3"}, kChiefPassword + '\n')
                     .exitCode,
                 0);
        QCOMPARE(RunCli(dir.Path(), {"--user", "Chief", "user", "add", "Oper", "--group", "2"},
                        kChiefPassword + '\n' + kOperatorPassword + '\n')
                     .exitCode,
                 0);
        m_accounts = dir.ReadFile("Tavolin_01.accounts");
    }

    void everyEventJournalledOnceThroughKills() {
        const int kills = EnvNumber("POLL_KILLS", 3);
        const std::uint32_t seed = std::uint32_t(EnvNumber("POLL_KILLS_SEED", 7));
        std::mt19937 random(seed);
        Station station(m_accounts);
        QProcess pollers[2];
        const QString journal12 = station.dir.FilePath("Journal_12.txt");
        QList<int> recent;
        int killed = 0;

        for (int round = 0; round < kills; ++round) {
            for (int port = 1; port <= 2; ++port) {
                if (pollers[port - 1].state() == QProcess::NotRunning) {
                    station.StartPoller(pollers[port - 1], port);
                }
            }
            // A few events on random units, then a kill of one poller at a random instant. A
            // unit's events come a few seconds apart: a polled line shows the unit's clock at
            // its reply, which must still be its event's own.
            const int events = 1 + int(random() % 4);
            for (int event = 0; event < events; ++event) {
                QThread::msleep(800 + random() % 700);
                int unit = 0;
                do {
                    unit = int(random() % (2 * kUnitsPerLine));
                } while (recent.contains(unit));
                recent.append(unit);
                if (recent.size() > 3) {
                    recent.removeFirst();
                }
                station.Inject(1 + unit / kUnitsPerLine, 1 + unit % kUnitsPerLine, random);
                if (QTest::currentTestFailed()) {
                    return;
                }
            }
            QThread::msleep(random() % 900);
            killed += Kill(pollers[random() % 2]);

            if (round % 3 == 1) {
                // A journal that cannot be written for a while: a directory at its path.
                killed += Kill(pollers[0]);
                const bool existed = QFile::exists(journal12);
                if (existed) {
                    QVERIFY(QFile::rename(journal12, journal12 + ".aside"));
                }
                QVERIFY(QDir().mkpath(journal12));
                station.StartPoller(pollers[0], 1);
                QThread::msleep(400);
                station.Inject(1, 2, random);
                recent = {1};
                QThread::msleep(1500);
                killed += Kill(pollers[0]);
                QVERIFY(QDir(journal12).removeRecursively());
                if (existed) {
                    QVERIFY(QFile::rename(journal12 + ".aside", journal12));
                }
            }
            if (round % 3 == 2) {
                // A recorder cleared between: its events are polled in first, then the clear
                // command (which sets the count to 0 once the unit's counter reads 0).
                killed += Kill(pollers[1]);
                QProcess settle;
                station.StartPoller(settle, 2, {"--cycles", "12"});
                QVERIFY(settle.waitForFinished(60000));
                const CliRun clear = RunCli(
                    station.dir.Path(),
                    {"--user", "Chief", "--objects", QString::number(IdOf(2, 3)), "clear-recorder"},
                    kChiefPassword + '\n');
                QVERIFY2(clear.exitCode == 0, qPrintable(QStringLiteral("exit %1: %2 %3")
                                                             .arg(clear.exitCode)
                                                             .arg(clear.out, clear.err)));
            }
        }
        Kill(pollers[0]);
        Kill(pollers[1]);

        // Quiet now: every line polled until its reads are done.
        for (int port = 1; port <= 2; ++port) {
            QProcess settle;
            station.StartPoller(settle, port, {"--cycles", "15"});
            QVERIFY(settle.waitForFinished(120000));
        }

        qInfo("seed %u: %d rounds, %d pollers killed, %d events", seed, kills, killed,
              station.m_nEvents);
        QList<ObservationObject> objects;
        int maxId = 0;
        QVERIFY(objects_file::Load(station.dir.FilePath("ObjectsConfig.dat"), objects, maxId));
        for (const ObservationObject& object : objects) {
            const QStringList stamps = station.JournalStamps(object.nId);
            const QString unit = QStringLiteral("COM%1 %2").arg(object.nPort).arg(object.nAddress);
            QVERIFY2(stamps == station.m_expected.value(object.nId),
                     qPrintable(QStringLiteral("seed %1, object %2: journal %3, events %4")
                                    .arg(seed)
                                    .arg(object.nId)
                                    .arg(stamps.join(' '),
                                         station.m_expected.value(object.nId).join(' '))));
            const QString shown = station.sim.Control(QStringLiteral("show %1").arg(unit));
            QVERIFY2(shown.contains(QStringLiteral("counter %1 ").arg(object.wEventCount)),
                     qPrintable(QStringLiteral("object %1 count %2: %3")
                                    .arg(object.nId)
                                    .arg(object.wEventCount)
                                    .arg(shown)));
        }
    }

private:
    QByteArray m_accounts;
};

QTEST_GUILESS_MAIN(PollKillsTest)
#include "test_poll_kills.moc"
