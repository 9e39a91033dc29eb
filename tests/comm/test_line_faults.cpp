#include "tests/comm/CommTestBench.h"
#include "tests/support/PortChannelProbe.h"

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
        // Queued, never a box: a poll cycle reports while it holds its line.
        for (const platform::OperatorMessage& message : messages.Messages()) {
            QCOMPARE(message.kind, platform::MessageKind::Notice);
        }
        channel.LineWorks();
        channel.ReportLineFault(QStringLiteral("Ошибка коммуникации ! порт - 4"));
        QCOMPARE(messages.Texts().size(), 3);
        QCOMPARE(messages.Texts().last(), QStringLiteral("Ошибка коммуникации ! порт - 4"));
    }

    // A device that goes away under a cycle closes the port, once and silently; further
    // cycles send nothing, and the port opened anew on the device that came back polls again.
    void aLineThatGoesAwayIsDroppedAndOpensAnew() {
        CommTestBench bench(R"([{"address": 1}])");
        bench.context.AddObservedObject(1, 1, 1, "a");
        QVERIFY(bench.OpenLine());
        bench.channel.BeginPolling();
        QCOMPARE(bench.Cycle().size(), 1);
        QCOMPARE(bench.sim.Control("unplug COM1"), QString("ok"));
        QVERIFY(bench.Cycle().isEmpty());
        QVERIFY(bench.channel.TakeLineLost());
        for (int cycle = 0; cycle < 3; ++cycle) {
            QVERIFY(bench.Cycle().isEmpty());
        }
        QVERIFY(!CPortChannelProbe::LineLost(bench.channel));
        QVERIFY(bench.channel.IsPolling());
        QVERIFY(bench.messages.Texts().isEmpty());
        QCOMPARE(bench.sim.Control("plug COM1"), QString("ok"));
        QVERIFY(bench.OpenLine());
        QCOMPARE(bench.Cycle().size(), 1);
        QCOMPARE(bench.Cycle()[0].strState, QStringLiteral("Норм"));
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
