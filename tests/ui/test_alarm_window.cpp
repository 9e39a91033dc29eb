#include "app/CMainApp.h"
#include "comm/Protocol.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/StationWindow.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AlarmConsole.h"
#include "ui/AlarmViews.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/LineOverview.h"
#include "ui/WireTraceDialog.h"
#include "ui/Workstation.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <csignal>

using namespace uitest;

namespace {

constexpr int kTimeout = 10000;
const QString kUser = QStringLiteral("night");
const QString kPassword = QStringLiteral("Secret2");
const QString kStopAction = QStringLiteral("Останов опроса");
const QString kStartAction = QStringLiteral("Старт опроса");
const QString kExitAction = QStringLiteral("Выход из прог-мы");

// The simulator serves units 1 and 2 on COM1 and unit 5 on COM2. The objects file lists
// them in that order; an operator's main window shows the observation page, and the ports
// get real alarm windows.
struct PolledStation : StationWindow {
    PolledStation()
        : StationWindow(R"({"lines": [
                {"name": "COM1", "port": 1, "units": [{"address": 1}, {"address": 2}]},
                {"name": "COM2", "port": 2, "units": [{"address": 5}]}]})",
                        kUser, kPassword, 2, AlarmWindows::Real) {}

    void Mark(int row) {
        DoubleClickCell(page->m_pObjectList, row, CObservationPropertyPage::kMarkColumn);
    }

    CAlarmDialog* Window(int port) const { return page->m_apAlarmWnds[port].get(); }
    QTableWidget* List(int port) const { return Window(port)->m_pStateList; }

    // Clicks a button that asks for a confirming login; a null name cancels it.
    static void ClickConfirmed(QPushButton* button, const QString& name) {
        WhenModal<CAutorizationDialog>(
            [name](CAutorizationDialog* login) { AnswerLogin(login, name, kPassword); });
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // As ClickConfirmed, also for a button whose window was never shown.
    static void PressConfirmed(QPushButton* button) {
        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
        button->click();
    }

    void StartPolling() {
        QTest::mouseClick(page->m_pStartPolling, Qt::LeftButton);
        QVERIFY(app.IsBusy());
    }

    // COM1's two units marked and polled, the second heard once.
    void PollCom1() {
        Mark(0);
        Mark(1);
        StartPolling();
        WaitForState(1, 1, QStringLiteral("Норм"));
    }

    // Waits until every poll thread has ended.
    void WaitStopped() { QTRY_COMPARE_WITH_TIMEOUT(app.ActiveThreads(), 0, kTimeout); }

    void WaitForState(int port, int row, const QString& state) {
        QTRY_COMPARE_WITH_TIMEOUT(CellText(List(port), row, 3), state, kTimeout);
    }

    QStringList Row(int port, int row) const {
        QStringList texts;
        for (int column = 0; column < List(port)->columnCount(); ++column) {
            texts.append(CellText(List(port), row, column));
        }
        return texts;
    }

    QColor RowColour(int port, int row) const {
        return List(port)->item(row, 0)->foreground().color();
    }

    int StateRequestsTo(int address) const {
        int count = 0;
        for (const SimProcess::Frame& frame : sim.Requests()) {
            count += quint8(frame.bytes[0]) == 0x66 && quint8(frame.bytes[1]) == address;
        }
        return count;
    }
};

const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// The actions of the log's lines ("group, user, action, time").
QStringList LoggedActions() {
    QStringList actions;
    for (const QString& line : ActionLog()) {
        actions.append(line.section(QStringLiteral(", "), 2, 2));
    }
    return actions;
}

bool IsGrey(const QColor& colour) {
    return colour.red() == colour.green() && colour.green() == colour.blue();
}

}  // namespace

class AlarmWindowTest : public QObject {
    Q_OBJECT

private slots:
    void pollingShowsEachPortsUnitsUntilStopped() {
        PolledStation station;
        station.Mark(0);
        station.Mark(1);
        station.Mark(2);
        station.StartPolling();
        CAlarmDialog* window = station.Window(1);
        QVERIFY(window->isVisible() && !window->isMinimized());
        QCOMPARE(window->windowTitle(), QStringLiteral("Порт : 1"));
        QVERIFY(window->m_pTimer->isActive());
        QCOMPARE(window->m_pTimer->interval(), 28'800'000);
        QCOMPARE(station.List(1)->rowCount(), 2);
        QCOMPARE(station.List(2)->rowCount(), 1);
        QCOMPARE(station.Window(2)->pos() - window->pos(), QPoint(20, 20));
        station.WaitForState(1, 1, QStringLiteral("Норм"));
        station.WaitForState(2, 0, QStringLiteral("Норм"));
        for (int row : {0, 1}) {
            const QStringList texts = station.Row(1, row);
            QCOMPARE(texts.mid(0, 4),
                     (QStringList{row ? "5" : "3", row ? "Ввод 2" : "Ввод 1", "", "Норм"}));
            QVERIFY2(!texts[4].isEmpty(), "the unit's time");
            QCOMPARE(station.RowColour(1, row), kBlack);
        }
        QCOMPARE(station.Row(2, 0).mid(0, 2), (QStringList{"9", "ТП-9"}));
        QCOMPARE(ActionLog().size(), 1);
        QVERIFY(ActionLog().last().contains(kStartAction));
        // The list is busy now: a second start and the marks are refused without a word.
        QTest::mouseClick(station.page->m_pStartPolling, Qt::LeftButton);
        QCOMPARE(ActionLog().size(), 1);

        PolledStation::ClickConfirmed(station.page->m_pStopPolling, kUser);
        station.WaitStopped();
        QVERIFY(ActionLog().last().contains(kStopAction));
        QVERIFY(!station.app.Channel(1)->IsOpen());
        QVERIFY(window->isVisible());
        QVERIFY(station.messages.Texts().isEmpty());

        // Next run without port 2's object: its window from the last run is hidden, and only
        // port 1 is polled.
        station.Mark(2);
        const int requestsToUnit5 = station.StateRequestsTo(5);
        station.StartPolling();
        QVERIFY(!station.Window(2)->isVisible());
        QVERIFY(window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(station.StateRequestsTo(1) > 0, kTimeout);
        PolledStation::ClickConfirmed(station.page->m_pStopPolling, kUser);
        station.WaitStopped();
        QCOMPARE(station.StateRequestsTo(5), requestsToUnit5);
    }

    // An alarm brings its window up once, when it becomes new: unacknowledged, it is told by
    // its mark and tone on every reply but leaves the window where the operator put it (raised
    // on every reply, the windows of a flood took turns on top); acknowledged, the same.
    // Another alarm comes up again.
    void anAlarmComesUpOnceWhenItBecomesNew() {
        PolledStation station;
        station.PollCom1();
        CAlarmDialog* window = station.Window(1);
        window->showMinimized();
        QVERIFY(window->isMinimized());

        const int restacks = CAlarmDialog::Restacks();
        QVERIFY(station.sim.Control("event COM1 2 3").startsWith("ok"));
        station.WaitForState(1, 1, protocol::AlarmText(3));
        QCOMPARE(station.RowColour(1, 1), kRed);
        QCOMPARE(station.RowColour(1, 0), kBlack);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(CellText(station.List(1), 1, CAlarmDialog::kMarkColumn),
                                  QStringLiteral("● новая"), kTimeout);
        QCOMPARE(CAlarmDialog::Restacks(), restacks + 1);
        // Not acknowledged, minimised again: it stays where the operator put it, still marked.
        window->showMinimized();
        station.sheet->showMinimized();
        const int polled = station.StateRequestsTo(2);
        QTRY_VERIFY_WITH_TIMEOUT(station.StateRequestsTo(2) >= polled + 3, kTimeout);
        QApplication::processEvents();
        QVERIFY(window->isMinimized());
        QVERIFY(station.sheet->isMinimized());
        QCOMPARE(CellText(station.List(1), 1, CAlarmDialog::kMarkColumn),
                 QStringLiteral("● новая"));
        QCOMPARE(CAlarmDialog::Restacks(), restacks + 1);
        window->showNormal();

        station.List(1)->selectRow(1);
        QTest::mouseClick(window->m_pAcknowledge, Qt::LeftButton);
        QCOMPARE(CellText(station.List(1), 1, CAlarmDialog::kMarkColumn), QStringLiteral("квит."));
        QCOMPARE(
            LoggedActions().filter(QStringLiteral("Квитирование")),
            QStringList{QStringLiteral("Квитирование: объект 5 (%1)").arg(protocol::AlarmText(3))});
        window->showMinimized();
        const int requests = station.StateRequestsTo(2);
        QTRY_VERIFY_WITH_TIMEOUT(station.StateRequestsTo(2) >= requests + 3, kTimeout);
        QApplication::processEvents();
        QVERIFY(window->isMinimized());
        QCOMPARE(station.RowColour(1, 1), kRed);

        // Another code is another alarm.
        QVERIFY(station.sim.Control("event COM1 2 4").startsWith("ok"));
        station.WaitForState(1, 1, protocol::AlarmText(4));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), kTimeout);
        QCOMPARE(CAlarmDialog::Restacks(), restacks + 2);

        QVERIFY(station.sim.Control("event COM1 2 0").startsWith("ok"));
        station.WaitForState(1, 1, QStringLiteral("Норм"));
        QCOMPARE(station.RowColour(1, 1), kBlack);
        // Cleared before anyone saw it: it stays to be acknowledged.
        QTRY_COMPARE_WITH_TIMEOUT(CellText(station.List(1), 1, CAlarmDialog::kMarkColumn),
                                  QStringLiteral("снята, не квит."), kTimeout);
        QTest::mouseClick(window->m_pAcknowledgeAll, Qt::LeftButton);
        QCOMPARE(CellText(station.List(1), 1, CAlarmDialog::kMarkColumn), QString());
        QCOMPARE(station.app.Alarms().Tally().nUnacknowledged, 0);
    }

    // One list of every port's alarms: counts in the title, acknowledged from the list, a
    // double-click brings up the unit's row.
    void theSummaryGathersEveryPortsAlarms() {
        PolledStation station;
        station.Mark(0);
        station.Mark(1);
        station.Mark(2);
        station.StartPolling();
        station.WaitForState(2, 0, QStringLiteral("Норм"));
        QVERIFY(station.sim.Control("event COM1 2 3").startsWith("ok"));
        station.WaitForState(1, 1, protocol::AlarmText(3));
        QVERIFY(station.sim.Control("event COM2 5 4").startsWith("ok"));
        station.WaitForState(2, 0, protocol::AlarmText(4));

        QTest::mouseClick(station.page->m_pAlarmSummaryButton, Qt::LeftButton);
        CAlarmSummaryDialog* summary = station.page->m_pAlarmSummary.get();
        QVERIFY(summary && summary->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(summary->m_pList->rowCount(), 2, kTimeout);
        QCOMPARE(summary->windowTitle(),
                 QStringLiteral(
                     "Сводка тревог: активных 2, не квитировано 2 (из них ушедших 0), отложено 0"));
        // Newest first: unit 9 of COM2, then unit 5 of COM1.
        QCOMPARE(CellText(summary->m_pList, 0, CAlarmSummaryDialog::kId), QStringLiteral("9"));
        QCOMPARE(CellText(summary->m_pList, 1, CAlarmSummaryDialog::kId), QStringLiteral("5"));
        QCOMPARE(CellText(summary->m_pList, 1, CAlarmSummaryDialog::kPort), QStringLiteral("1"));

        summary->m_pList->selectRow(0);
        QTest::mouseClick(summary->m_pAcknowledge, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            summary->windowTitle(),
            QStringLiteral(
                "Сводка тревог: активных 2, не квитировано 1 (из них ушедших 0), отложено 0"),
            kTimeout);
        QCOMPARE(CellText(summary->m_pList, 0, CAlarmSummaryDialog::kAckBy), kUser);
        QVERIFY(summary->m_pFigures->text().contains(QStringLiteral("тревог 2")));

        // Acknowledged, unit 5's alarm no longer raises its window: only the double-click does.
        station.List(1)->selectRow(1);
        QTest::mouseClick(station.Window(1)->m_pAcknowledge, Qt::LeftButton);
        station.List(1)->clearSelection();
        station.Window(1)->showMinimized();
        const QPoint cell =
            summary->m_pList->visualRect(summary->m_pList->model()->index(1, 2)).center();
        QTest::mouseClick(summary->m_pList->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(summary->m_pList->viewport(), Qt::LeftButton, {}, cell);
        QVERIFY(!station.Window(1)->isMinimized());
        const QModelIndexList selected = station.List(1)->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].row(), 1);

        // Enter does what the double-click does.
        station.Window(1)->showMinimized();
        station.List(1)->clearSelection();
        summary->m_pList->setCurrentCell(1, 2);
        QTest::keyClick(summary->m_pList, Qt::Key_Return);
        QVERIFY(!station.Window(1)->isMinimized());
        QCOMPARE(station.List(1)->selectionModel()->selectedRows().value(0).row(), 1);
    }

    // A new alarm never brings its window over the window the operator types in: it asks for
    // attention instead, and its mark and tone tell it.
    void aNewAlarmNeverCoversTheWindowWithTheKeyboard() {
        PolledStation station;
        station.PollCom1();
        CAlarmDialog* window = station.Window(1);
        station.page->ShowAlarmSummary();
        CAlarmSummaryDialog* summary = station.page->m_pAlarmSummary.get();
        summary->setGeometry(window->geometry());
        window->showMinimized();
        summary->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(summary));
        const int restacks = CAlarmDialog::Restacks();
        QVERIFY(station.sim.Control("event COM1 2 3").startsWith("ok"));
        station.WaitForState(1, 1, protocol::AlarmText(3));
        QTRY_COMPARE_WITH_TIMEOUT(CellText(station.List(1), 1, CAlarmDialog::kMarkColumn),
                                  QStringLiteral("● новая"), kTimeout);
        QApplication::processEvents();
        QVERIFY(window->isMinimized());
        QCOMPARE(CAlarmDialog::Restacks(), restacks);
        QCOMPARE(QApplication::activeWindow(), summary);
    }

    // Polling stopped, nothing watches the units: the summary and the windows no longer tell
    // of an alarm standing, and the one nobody saw stays to be acknowledged.
    void aStopEndsThePortsAlarmsInEveryView() {
        PolledStation station;
        station.Mark(0);
        station.Mark(1);
        station.StartPolling();
        QVERIFY(station.sim.Control("event COM1 2 3").startsWith("ok"));
        station.WaitForState(1, 1, protocol::AlarmText(3));
        QTRY_COMPARE_WITH_TIMEOUT(station.app.Alarms().Tally().nActive, 1, kTimeout);
        PolledStation::ClickConfirmed(station.page->m_pStopPolling, kUser);
        station.WaitStopped();
        QTRY_COMPARE_WITH_TIMEOUT(CellText(station.List(1), 1, CAlarmDialog::kMarkColumn),
                                  QStringLiteral("снята, не квит."), kTimeout);
        QCOMPARE(station.app.Alarms().Tally().nActive, 0);
        QCOMPARE(station.app.Alarms().Tally().nUnacknowledged, 1);
        station.page->ShowAlarmSummary();
        CAlarmSummaryDialog* summary = station.page->m_pAlarmSummary.get();
        QCOMPARE(summary->m_pList->rowCount(), 1);
        QVERIFY2(CellText(summary->m_pList, 0, CAlarmSummaryDialog::kState)
                     .endsWith(QStringLiteral("(опрос прекращен, не квит.)")),
                 qPrintable(CellText(summary->m_pList, 0, CAlarmSummaryDialog::kState)));
    }

    // The summary's selection stays on the alarms the operator chose: a new alarm arriving on
    // top, or a row going away, never moves it onto another; and an acknowledgement takes the
    // alarms of the rows chosen, not a newer one of the same unit.
    void theSummarysSelectionFollowsTheChosenAlarms() {
        TempWorkDir dir;
        CMainApp app;
        app.SetCurrentUser(kUser, 2);
        qint64 now = 1'800'000'000'000;
        app.Alarms().m_fnNow = [&now] { return now; };
        const auto alarm = [](int id, int code) {
            StateRow row;
            row.nId = id;
            row.nEventCode = code;
            row.strState = protocol::AlarmText(code);
            return row;
        };
        const auto normal = [](int id) {
            StateRow row;
            row.nId = id;
            row.strState = QStringLiteral("Норм");
            return row;
        };
        AlarmDesk& desk = app.Alarms();
        CAlarmSummaryDialog summary(app, nullptr);
        const auto selectedUnits = [&summary] {
            QList<int> ids;
            for (const QModelIndex& index : summary.m_pList->selectionModel()->selectedRows()) {
                ids.append(summary.UnitAt(index.row()));
            }
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        desk.Observe(7, alarm(217, 3));
        now += 1000;
        desk.Observe(7, alarm(300, 3));
        desk.Observe(7, normal(300));  // cleared, nobody saw it
        summary.Refresh();
        QCOMPARE(summary.UnitAt(0), 300);
        summary.m_pList->setCurrentCell(1, 0);
        summary.m_pList->selectRow(1);
        QCOMPARE(selectedUnits(), QList<int>{217});

        now += 1000;
        desk.Observe(4, alarm(402, 3));  // a new alarm on top
        summary.Refresh();
        QCOMPARE(summary.UnitAt(0), 402);
        QCOMPARE(selectedUnits(), QList<int>{217});
        QCOMPARE(summary.UnitAt(summary.m_pList->currentRow()), 217);

        // The summary drawn, unit 217's alarm ends and another starts before anyone looks
        // again: the acknowledgement takes the one that was shown.
        now += 1000;
        desk.Observe(7, alarm(217, 4));
        summary.AcknowledgeSelected();
        QCOMPARE(LoggedActions().filter(QStringLiteral("Квитирование")),
                 QStringList{
                     QStringLiteral("Квитирование: объект 217 (%1)").arg(protocol::AlarmText(3))});
        QCOMPARE(desk.MarkOf(7, 217), alarms::RowMark::New);

        // The cleared alarm of unit 300 acknowledged: its row goes, and the selection does
        // not land on whatever moves into its place.
        summary.Refresh();
        for (int row = 0; row < summary.m_pList->rowCount(); ++row) {
            if (summary.UnitAt(row) == 300) {
                summary.m_pList->clearSelection();
                summary.m_pList->setCurrentCell(row, 0);
                summary.m_pList->selectRow(row);
            }
        }
        QCOMPARE(selectedUnits(), QList<int>{300});
        summary.AcknowledgeSelected();
        summary.Refresh();
        QCOMPARE(selectedUnits(), QList<int>{});
        QCOMPARE(summary.m_pList->currentRow(), -1);
        // Nothing chosen: said, and nothing acknowledged.
        MessageCollector messages;
        const int before = desk.Tally().nUnacknowledged;
        summary.AcknowledgeSelected();
        QCOMPARE(desk.Tally().nUnacknowledged, before);
        QCOMPARE(messages.Texts(), QStringList{QStringLiteral("Выберите строку тревоги !")});
    }

    // "Пульт тревог": the overview, the summary and the port windows in one window, none
    // over another; a port with an alarm nobody acknowledged has its tab marked; the newest
    // such alarm is one key away; closed, every part is a window again.
    void theConsoleShowsEverythingAtOnce() {
        PolledStation station;
        station.Mark(0);
        station.Mark(1);
        station.Mark(2);
        station.StartPolling();
        station.WaitForState(2, 0, QStringLiteral("Норм"));
        station.page->ShowAlarmConsole();
        CAlarmConsole* console = station.page->Console();
        QVERIFY(console && console->isVisible());
        QCOMPARE(console->m_pTabs->count(), 2);
        QCOMPARE(console->TabText(1), QStringLiteral("Порт : 1"));
        CLineOverviewDialog* overview = station.page->m_pLineOverview.get();
        CAlarmSummaryDialog* summary = station.page->m_pAlarmSummary.get();
        for (QWidget* part : std::initializer_list<QWidget*>{overview, summary, station.Window(1),
                                                             station.Window(2)}) {
            QVERIFY(!part->isWindow());
            QCOMPARE(part->window(), console);
        }
        const auto inConsole = [console](QWidget* part) {
            return QRect(part->mapTo(console, QPoint(0, 0)), part->size());
        };
        QVERIFY(!inConsole(overview).intersects(inConsole(summary)));
        QVERIFY(!inConsole(overview).intersects(inConsole(console->m_pTabs)));
        QVERIFY(!inConsole(summary).intersects(inConsole(console->m_pTabs)));

        console->m_pTabs->setCurrentIndex(0);
        QVERIFY(station.sim.Control("event COM2 5 4").startsWith("ok"));
        station.WaitForState(2, 0, protocol::AlarmText(4));
        QTRY_COMPARE_WITH_TIMEOUT(console->m_pTabs->tabText(1), QStringLiteral("Порт : 2 ●"),
                                  kTimeout);
        console->m_pTabs->setCurrentIndex(0);
        QVERIFY(station.page->ShowNewestUnacknowledged());
        QCOMPARE(console->m_pTabs->currentWidget(), station.Window(2));
        const QModelIndexList selected = station.List(2)->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].row(), 0);
        QTest::mouseClick(station.Window(2)->m_pAcknowledge, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(console->m_pTabs->tabText(1), QStringLiteral("Порт : 2"),
                                  kTimeout);

        station.page->CloseAlarmConsole();
        QVERIFY(!station.page->Console());
        for (QWidget* part : std::initializer_list<QWidget*>{overview, summary, station.Window(1),
                                                             station.Window(2)}) {
            QVERIFY(part->isWindow());
            QVERIFY(part->isVisible());
        }
        QVERIFY(!WindowLayoutStore(
                     station.app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)))
                     .ConsoleOpen());
    }

    // A station whose operators left the console open gets it back when polling starts,
    // before any summary was ever opened.
    void theConsoleComesBackAsItWasLeft() {
        PolledStation station;
        WindowLayoutStore(
            station.app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)))
            .SaveConsole(true, {}, {});
        QVERIFY(!station.page->m_pAlarmSummary);
        station.Mark(0);
        station.StartPolling();
        CAlarmConsole* console = station.page->Console();
        QVERIFY(console && console->isVisible());
        QCOMPARE(console->m_pTabs->count(), 1);
        QVERIFY(console->windowTitle().startsWith(QStringLiteral("Пульт тревог. Сводка тревог")));
        QVERIFY(!station.page->m_pAlarmSummary->isWindow());
    }

    void stoppingAsksForALogin_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("windowAfter");  // shown, minimized, hidden
        QTest::newRow("pause cancelled") << "pause" << false << "shown";
        QTest::newRow("pause") << "pause" << true << "minimized";
        QTest::newRow("close cancelled") << "close" << false << "shown";
        QTest::newRow("close") << "close" << true << "hidden";
        QTest::newRow("page stop cancelled") << "stop" << false << "shown";
        QTest::newRow("page stop") << "stop" << true << "shown";
    }

    void stoppingAsksForALogin() {
        QFETCH(QString, button);
        QFETCH(bool, confirmed);
        QFETCH(QString, windowAfter);
        PolledStation station;
        station.Mark(0);
        station.StartPolling();
        CAlarmDialog* window = station.Window(1);
        const QMap<QString, QPushButton*> buttons{{"pause", window->m_pPause},
                                                  {"close", window->m_pClose},
                                                  {"stop", station.page->m_pStopPolling}};
        PolledStation::ClickConfirmed(buttons[button], confirmed ? kUser : QString());
        if (confirmed) {
            station.WaitStopped();
            QVERIFY(ActionLog().last().contains(kStopAction));
        } else {
            // Polling goes on: more state requests arrive after the cancelled login.
            const int before = station.StateRequestsTo(1);
            QTRY_VERIFY_WITH_TIMEOUT(station.StateRequestsTo(1) > before, kTimeout);
            QVERIFY(station.app.IsBusy());
            QVERIFY(station.app.Channel(1)->IsPolling());
            QCOMPARE(ActionLog().size(), 1);
        }
        const QString state = !window->isVisible()    ? "hidden"
                              : window->isMinimized() ? "minimized"
                                                      : "shown";
        QCOMPARE(state, windowAfter);
        QCOMPARE(ActionLog().size(), confirmed ? 2 : 1);
    }

    // Whatever stops polling, the log gets one stop for the start; a stop of polling that no
    // longer runs, or never ran, logs nothing.
    void aStopIsLoggedOnlyForPollingThatRan_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("before");  // running, stopped, never
        QTest::addColumn<QStringList>("actions");
        const QStringList pair{kStartAction, kStopAction};
        for (const char* path : {"pause", "close", "page stop", "signal"}) {
            QTest::addRow("%s while polling", path) << path << "running" << pair;
            QTest::addRow("%s after a stop", path) << path << "stopped" << pair;
            QTest::addRow("%s, never polled", path) << path << "never" << QStringList{};
        }
        QTest::newRow("main window after a stop")
            << "main window"
            << "stopped" << QStringList{kStartAction, kStopAction, kExitAction};
        QTest::newRow("main window, never polled") << "main window"
                                                   << "never" << QStringList{kExitAction};
        // The poll cycle clears the run flag itself when a write to the port fails.
        QTest::newRow("the poll thread itself") << "itself"
                                                << "running" << pair;
    }

    void aStopIsLoggedOnlyForPollingThatRan() {
        QFETCH(QString, path);
        QFETCH(QString, before);
        QFETCH(QStringList, actions);
        PolledStation station;
        station.Mark(0);
        if (before != "never") {
            station.StartPolling();
            station.WaitForState(1, 0, QStringLiteral("Норм"));
        }
        if (before == "stopped") {
            PolledStation::PressConfirmed(station.page->m_pStopPolling);
            station.WaitStopped();
        }
        CAlarmDialog* window = station.Window(1);
        if (path == "pause") {
            PolledStation::PressConfirmed(window->m_pPause);
        } else if (path == "close") {
            PolledStation::PressConfirmed(window->m_pClose);
        } else if (path == "page stop") {
            PolledStation::PressConfirmed(station.page->m_pStopPolling);
        } else if (path == "signal") {
            station.sheet->EndAfterSignal(SIGTERM);
        } else if (path == "main window") {
            PolledStation::PressConfirmed(station.sheet->m_pClose);
        } else {
            station.app.Channel(1)->StopPolling();
        }
        station.WaitStopped();
        // The window has heard of the end, so a stop it would log is in the log by now.
        if (before == "running") {
            QTRY_VERIFY_WITH_TIMEOUT(window->m_pPollingStatus->text().startsWith(
                                         QStringLiteral("Опрос порта COM1 остановлен")),
                                     kTimeout);
        }
        QCoreApplication::processEvents();
        QCOMPARE(LoggedActions(), actions);
        QVERIFY(station.messages.Texts().isEmpty());
    }

    // Pausing one of two polled ports logs its stop; pausing it again logs nothing, and the
    // other port's stop is logged when the page stops it.
    void eachPortIsLoggedStoppedOnce() {
        PolledStation station;
        station.Mark(0);
        station.Mark(2);
        station.StartPolling();
        station.WaitForState(2, 0, QStringLiteral("Норм"));
        PolledStation::PressConfirmed(station.Window(2)->m_pPause);
        QTRY_VERIFY_WITH_TIMEOUT(!station.app.Channel(2)->IsPollThreadRunning(), kTimeout);
        QVERIFY(station.app.Channel(1)->IsPolling());
        QCOMPARE(LoggedActions(), (QStringList{kStartAction, kStopAction}));
        PolledStation::PressConfirmed(station.Window(2)->m_pPause);
        QCOMPARE(LoggedActions(), (QStringList{kStartAction, kStopAction}));
        PolledStation::PressConfirmed(station.page->m_pStopPolling);
        station.WaitStopped();
        QCoreApplication::processEvents();
        QCOMPARE(LoggedActions(), (QStringList{kStartAction, kStopAction, kStopAction}));
    }

    // After a stop the rows stay as the last cycle left them, faded, and the window says since
    // when polling of its port is stopped; a new start takes both back.
    void aStoppedPortSaysSoAndFadesItsRows() {
        PolledStation station;
        station.Mark(0);
        station.Mark(1);
        station.StartPolling();
        CAlarmDialog* window = station.Window(1);
        QVERIFY(window->m_pPollingStatus->isHidden());
        QVERIFY(station.sim.Control("event COM1 2 3").startsWith("ok"));
        station.WaitForState(1, 1, protocol::AlarmText(3));
        station.WaitForState(1, 0, QStringLiteral("Норм"));
        QVERIFY(window->m_pPollingStatus->isHidden());
        const QStringList quietRow = station.Row(1, 0).mid(0, 4);
        const QStringList alarmRow = station.Row(1, 1).mid(0, 4);

        const QDateTime before = QDateTime::currentDateTime();
        PolledStation::ClickConfirmed(window->m_pPause, kUser);
        station.WaitStopped();
        QTRY_VERIFY_WITH_TIMEOUT(window->m_pPollingStatus->isVisibleTo(window), kTimeout);
        const QDateTime after = QDateTime::currentDateTime();
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("^Опрос порта COM1 остановлен в (.+)\\. "
                                              "Состояния в таблице не обновляются\\.$"))
                .match(window->m_pPollingStatus->text());
        QVERIFY2(said.hasMatch(), qPrintable(window->m_pPollingStatus->text()));
        const QDateTime stoppedAt =
            QDateTime::fromString(said.captured(1), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        QVERIFY2(stoppedAt.isValid(), qPrintable(said.captured(1)));
        QVERIFY(stoppedAt >= before.addMSecs(-before.time().msec()) && stoppedAt <= after);

        QCOMPARE(station.Row(1, 0).mid(0, 4), quietRow);
        QCOMPARE(station.Row(1, 1).mid(0, 4), alarmRow);
        for (int column = 0; column < station.List(1)->columnCount(); ++column) {
            for (int row : {0, 1}) {
                const QBrush background = station.List(1)->item(row, column)->background();
                QVERIFY(background.style() == Qt::SolidPattern && IsGrey(background.color()));
            }
            const QColor quiet = station.List(1)->item(0, column)->foreground().color();
            QVERIFY(IsGrey(quiet) && quiet != kBlack);
            // The alarm the unit had is still told from the quiet unit, faded too.
            const QColor alarm = station.List(1)->item(1, column)->foreground().color();
            QVERIFY(alarm != kRed && alarm.red() > alarm.green());
        }

        station.StartPolling();
        QVERIFY(window->m_pPollingStatus->isHidden());
        station.WaitForState(1, 1, protocol::AlarmText(3));
        station.WaitForState(1, 0, QStringLiteral("Норм"));
        QCOMPARE(station.RowColour(1, 0), kBlack);
        QCOMPARE(station.RowColour(1, 1), kRed);
        QCOMPARE(station.List(1)->item(0, 0)->background().style(), Qt::NoBrush);
        QVERIFY(window->m_pPollingStatus->isHidden());
    }

    void startIsRefused_data() {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("nothing marked")
            << false << false << QStringList{"Не выбран ни один объект наблюдения !"};
        QTest::newRow("busy") << true << true << QStringList{};
    }

    void startIsRefused() {
        QFETCH(bool, marked);
        QFETCH(bool, busy);
        QFETCH(QStringList, messages);
        PolledStation station;
        if (marked) {
            station.Mark(0);
        }
        if (busy) {
            station.app.IncrementActiveThreads();
        }
        QTest::mouseClick(station.page->m_pStartPolling, Qt::LeftButton);
        QCOMPARE(station.messages.Texts(), messages);
        QCOMPARE(station.app.ActiveThreads(), int(busy));
        QVERIFY(!station.Window(1) || !station.Window(1)->m_bCreated);
        QVERIFY(ActionLog().isEmpty());
        if (busy) {
            station.app.DecrementActiveThreads();
        }
    }

    void theCaptionCannotCloseTheWindow() {
        PolledStation station;
        station.Mark(0);
        station.StartPolling();
        CAlarmDialog* window = station.Window(1);
        QVERIFY(!window->close());
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(window->isVisible());
        QTest::mouseClick(window->m_pMinimize, Qt::LeftButton);
        QVERIFY(window->isMinimized());
        QVERIFY(station.app.Channel(1)->IsPolling());
    }

    // "Трасса" is an administrator's: hidden from an operator, who cannot open it either.
    // Open, it shows the line's frames; paused it holds still, it saves what it shows, and
    // closed it turns tracing off.
    void theWireTraceShowsTheFramesToAdministrators() {
        PolledStation station;
        station.Mark(0);
        station.StartPolling();
        CAlarmDialog* window = station.Window(1);
        QVERIFY(window->m_pTrace->isHidden());
        window->OpenWireTrace();
        QVERIFY(!window->m_pTraceWindow);

        station.app.SetCurrentUser(station.app.UserName(), 3);
        window->OpenWireTrace();
        QPointer<CWireTraceDialog> trace = window->m_pTraceWindow;
        QVERIFY(trace && trace->isVisible());
        CPortChannel& channel = *station.app.Channel(1);
        QVERIFY(channel.Trace().Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(trace->ShownText().count('\n') >= 3, kTimeout);
        const QStringList lines = trace->ShownText().split('\n');
        QVERIFY2(lines[0].contains(QStringLiteral("  ->  01  66 01 aa aa aa 32  запрос состояния  "
                                                  "КС верна")) ||
                     lines[1].contains(QStringLiteral("  ->  01  66 01 aa aa aa 32")),
                 qPrintable(lines.join('\n')));
        QVERIFY(trace->ShownText().contains(QStringLiteral("  <-  01  ")));

        trace->SetPaused(true);
        const QString frozen = trace->ShownText();
        const qint64 last = channel.Trace().Since(0).last().nSequence;
        QTRY_VERIFY_WITH_TIMEOUT(!channel.Trace().Since(last).isEmpty(), kTimeout);
        trace->Refresh();
        QCOMPARE(trace->ShownText(), frozen);
        trace->SetPaused(false);
        QVERIFY(trace->ShownText().size() > frozen.size());

        const QString path = station.dir.FilePath("trace.txt");
        QVERIFY(trace->SaveTo(path));
        QCOMPARE(QString::fromUtf8(station.dir.ReadFile("trace.txt")), trace->ShownText() + '\n');
        QVERIFY(QDir(station.dir.Path()).mkdir("taken"));
        QVERIFY(!trace->SaveTo(station.dir.FilePath("taken")));
        QCOMPARE(station.messages.Texts().size(), 1);
        QVERIFY(station.messages.Texts()[0].startsWith(
            QStringLiteral("Трасса не сохранена в файл %1").arg(station.dir.FilePath("taken"))));

        trace->Clear();
        QVERIFY(trace->ShownText().isEmpty());
        trace->close();
        QTRY_VERIFY(!trace);
        QVERIFY(!channel.Trace().Enabled());
    }

    // A unit whose link goes bad is marked before it is lost: its row on amber, the counts in
    // the row's tooltip.
    void aDegradedLinkIsMarkedBeforeTheUnitIsLost() {
        PolledStation station;
        QVERIFY(station.sim.Control("fault COM1 2 badcheck").startsWith("ok"));
        station.Mark(0);
        station.Mark(1);
        station.app.Channel(1)->SetLinkThreshold({0.5, 2});
        station.StartPolling();
        QTableWidget* list = station.List(1);
        QTRY_VERIFY_WITH_TIMEOUT(list->item(1, 0) && list->item(1, 0)->toolTip().startsWith(
                                                         QStringLiteral("Связь ухудшилась")),
                                 kTimeout);
        QCOMPARE(list->item(1, 3)->background().color(), QColor(255, 200, 80));
        QCOMPARE(list->item(0, 0)->background().style(), Qt::NoBrush);
        QVERIFY(list->item(0, 0)->toolTip().contains(QStringLiteral("ошибок КС 0")));
        QVERIFY(!list->item(1, 3)->text().contains(QStringLiteral("Ошиб.КС")));
    }

    void theTimerSendsTheTimeOnlyWithAutoSync_data() {
        QTest::addColumn<bool>("autoSync");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void theTimerSendsTheTimeOnlyWithAutoSync() {
        QFETCH(bool, autoSync);
        PolledStation station;
        QVERIFY(station.app.SetAutoTimeSync(autoSync));
        station.Mark(0);
        station.StartPolling();
        station.WaitForState(1, 0, QStringLiteral("Норм"));
        station.Window(1)->OnTimer();
        auto broadcasts = [&station] {
            int count = 0;
            for (const SimProcess::Frame& frame : station.sim.Requests()) {
                count += quint8(frame.bytes[0]) == 0x6A && quint8(frame.bytes[1]) == 0;
            }
            return count;
        };
        if (autoSync) {
            QTRY_COMPARE_WITH_TIMEOUT(broadcasts(), 1, kTimeout);
        } else {
            // A broadcast waits for the poll cycles' lock: give a wrongly started one twelve
            // cycles to show.
            const int before = station.StateRequestsTo(1);
            QTRY_VERIFY_WITH_TIMEOUT(station.StateRequestsTo(1) > before + 12, kTimeout);
            QCOMPARE(broadcasts(), 0);
        }
    }
};

QTEST_MAIN(AlarmWindowTest)
#include "test_alarm_window.moc"
