#include "tests/comm/CommTestBench.h"

#include <QtTest>

// A line that stays away is told to the operator once, not once a cycle.
class LineFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void aFaultIsToldOnceUntilTheLineWorks() {
        MessageCollector messages;
        CPortChannel channel(4);
        channel.ReportLineFault(QStringLiteral("Ошибка коммуникации ! порт - 4"));
        channel.ReportLineFault(QStringLiteral("Ошибка коммуникации ! порт - 4"));
        channel.ReportLineFault(QStringLiteral("Ошибка записи в порт 4 !!!"));
        QCOMPARE(messages.Texts(),
                 (QStringList{"Ошибка коммуникации ! порт - 4", "Ошибка записи в порт 4 !!!"}));
        channel.LineWorks();
        channel.ReportLineFault(QStringLiteral("Ошибка коммуникации ! порт - 4"));
        QCOMPARE(messages.Texts().size(), 3);
        QCOMPARE(messages.Texts().last(), QStringLiteral("Ошибка коммуникации ! порт - 4"));
    }

    // Polling restarted on a line that went away says so once; opening the port anew (the
    // next start of polling) counts as a new outage.
    void pollingALostLineTellsItOnce() {
        CommTestBench bench(R"([{"address": 1}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        QVERIFY(bench.OpenLine());
        bench.channel.m_bPolling = true;
        QCOMPARE(bench.Cycle().size(), 1);
        bench.sim.Kill();
        for (int cycle = 0; cycle < 3; ++cycle) {
            bench.channel.m_bPolling = true;
            bench.Cycle();
            QVERIFY(!bench.channel.m_bPolling);
        }
        QCOMPARE(bench.messages.Texts(), QStringList{"Ошибка записи в порт 1 !!!"});
    }

    void aPortThatCannotBeOpenedSaysWhy() {
        TempWorkDir dir;
        dir.WriteFile("Tavolin_01.ports", "COM2=" + QFile::encodeName(dir.FilePath("gone")));
        platform::PortMap::Reload();
        CPortChannel channel(2);
        QVERIFY(!channel.Open());
        QCOMPARE(channel.OpenFailure(), QStringLiteral("Порт COM2 (%1) не открыт: устройство "
                                                       "не найдено")
                                            .arg(dir.FilePath("gone")));
    }
};

QTEST_GUILESS_MAIN(LineFaultsTest)
#include "test_line_faults.moc"
