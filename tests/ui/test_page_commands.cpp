// The unit commands run from the observation page against tavolin-sim: checks, the wait, the
// messages, the action log and the windows each command opens.
#include "app/CMainApp.h"
#include "app/OperatorTexts.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "platform/SerialDevice.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/StationWindow.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/CommandInputDialogs.h"
#include "ui/ResultBrowsers.h"
#include "ui/Workstation.h"

#include <unistd.h>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <cstdio>

using namespace uitest;

namespace {

constexpr int kTimeout = 20000;
const QString kUser = QStringLiteral("night");
const QString kPassword = QStringLiteral("Secret2");

// Units 1 and 2 on COM1 (2 is silent) and unit 5 on COM2, objects 3, 5 and 9 in that order;
// a group-3 user's main window on the observation page.
struct CommandStation : StationWindow {
    CommandStation()
        : StationWindow(R"({"lines": [
                {"name": "COM1", "port": 1, "units": [
                    {"address": 1, "clock": "2008-05-21T09:58:30", "frozen": true,
                     "recorder": {"fill": 3}},
                    {"address": 2, "faults": [{"kind": "silent"}]}]},
                {"name": "COM2", "port": 2, "units": [
                    {"address": 5, "clock": "2008-05-21T09:58:30", "frozen": true,
                     "recorder": {"fill": 2}}]}]})",
                        kUser, kPassword, 3, AlarmWindows::None) {}

    void MarkAll() {
        for (int row = 0; row < page->m_pObjectList->rowCount(); ++row) {
            DoubleClickCell(page->m_pObjectList, row, CObservationPropertyPage::kMarkColumn);
        }
    }

    // Clicks a command button and waits until its workers and its ending are over.
    void Run(QPushButton* button, bool confirm = false) {
        if (confirm) {
            WhenModal<CAutorizationDialog>(
                [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
        }
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->IsCommandRunning() && !app.IsBusy(), kTimeout);
    }

    // Requests of the command logged so far: for watching a command that still runs.
    int RequestsOf(int command) const { return CountOf(sim.Requests(), command); }
    // Every request of the command that reached either line: each line settled first, so a
    // count read once the workers ended cannot miss bytes the simulator has not logged yet.
    int SettledRequestsOf(int command) const {
        sim.SettledRequests(1);
        return CountOf(sim.SettledRequests(2), command);
    }

    static int CountOf(const QList<SimProcess::Frame>& frames, int command) {
        int count = 0;
        for (const SimProcess::Frame& frame : frames) {
            count += quint8(frame.bytes[0]) == command;
        }
        return count;
    }
};

template <typename Browser>
QList<Browser*> Open(const QList<Browser*>& windows) {
    QList<Browser*> open;
    for (Browser* browser : windows) {
        if (browser) {
            open.append(browser);
        }
    }
    return open;
}

}  // namespace

class PageCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void everyCommandButtonIsThereForGroupThree() {
        CommandStation station;
        for (QPushButton* button :
             {station.page->m_pRequestDate, station.page->m_pRecorder, station.page->m_pSetDate,
              station.page->m_pWriteByte, station.page->m_pResetUnits, station.page->m_pDump,
              station.page->m_pClearRecorder, station.page->m_pJournal}) {
            QVERIFY2(button->isEnabled() && !button->isHidden(), qPrintable(button->text()));
        }
    }

    // Without a mark the commands say so; while busy they do nothing at all.
    void selectionThenBusyChecks() {
        CommandStation station;
        station.Run(station.page->m_pRequestDate);
        QCOMPARE(station.messages.Texts(), QStringList{command_texts::kNoObjectSelected});
        station.messages.Clear();
        station.MarkAll();
        station.app.IncrementActiveThreads();
        QTest::mouseClick(station.page->m_pDump, Qt::LeftButton);
        QVERIFY(!station.page->IsCommandRunning());
        station.app.DecrementActiveThreads();
        QVERIFY(station.messages.Texts().isEmpty());
        QCOMPARE(station.SettledRequestsOf(0x64), 0);
    }

    void resetAfterAConfirmingLogin() {
        CommandStation station;
        station.MarkAll();
        station.Run(station.page->m_pResetUnits, true);
        QCOMPARE(station.SettledRequestsOf(0x67), 3);
        // The silent unit did not hear it: its counter did not move, so it is told and neither
        // journalled nor counted, and the command says it was not done everywhere.
        QCOMPARE(station.messages.Texts(),
                 (QStringList{"Сброс не подтвержден: объект 5",
                              "Сброс выбранных ЦБ произведен не полностью !\nОбъект \"Ввод 2\" "
                              "(порт 1, адрес 2): нет результата"}));
        QCOMPARE(station.messages.Messages()[0].kind, platform::MessageKind::Notice);
        QCOMPARE(station.messages.Messages()[1].icon, platform::MessageIcon::Warning);
        const QStringList log = ActionLog();
        QVERIFY(log.last().startsWith("3, " + kUser + ", " + actions::kResetUnits + ", "));
        QCOMPARE(station.app.UserName(), kUser);
    }

    // The silent unit's notice is spent and it gets no window; the others get one each,
    // cascaded by 20 from the corner, each with its object's entries only.
    void recorderOpensAWindowPerAnsweringObject() {
        CommandStation station;
        station.MarkAll();
        station.Run(station.page->m_pRecorder);
        QCOMPARE(station.messages.Texts(),
                 QStringList{"Нет связи с объектом \"Ввод 2\" ! Порт : 1, адрес : 2"});
        QList<CJournalBrowseDialog*> windows = Open(station.page->m_arrJournalBrowsers);
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[0]->m_nObjectId, 3);
        QCOMPARE(windows[1]->m_nObjectId, 9);
        QCOMPARE(windows[0]->windowTitle(), QStringLiteral("Ввод 1"));
        QCOMPARE(windows[0]->m_pList->rowCount(), 3);
        QCOMPARE(windows[1]->m_pList->rowCount(), 2);
        QCOMPARE(windows[0]->pos(), QPoint(20, 20));
        QCOMPARE(windows[1]->pos(), QPoint(40, 40));
        QCOMPARE(windows[1]->m_nSlot, 1);
        QCOMPARE(station.page->m_pProgress->value(), 0);

        // Closing one empties its slot for good; the next run appends after it.
        QTest::mouseClick(windows[0]->m_pClose, Qt::LeftButton);
        QTRY_VERIFY(!station.page->m_arrJournalBrowsers[0]);
        station.Run(station.page->m_pRecorder);
        QCOMPARE(station.page->m_arrJournalBrowsers.size(), 4);
        QVERIFY(!station.page->m_arrJournalBrowsers[0]);
        QCOMPARE(station.page->m_arrJournalBrowsers[3]->m_nSlot, 3);
        QCOMPARE(station.page->m_arrJournalBrowsers[2]->pos(), QPoint(20, 20));
    }

    // One results window at most: a second reading fills the array but opens no other.
    void requestDateShowsOneResultsWindow() {
        CommandStation station;
        station.MarkAll();
        station.Run(station.page->m_pRequestDate);
        QVERIFY(station.page->m_pDateTimeBrowser);
        CDateTimeRqstResultatesBrowseDialog* window = station.page->m_pDateTimeBrowser;
        QCOMPARE(window->m_pList->rowCount(), 2);
        QCOMPARE(CellText(window->m_pList, 0, 0), QStringLiteral("3"));
        QCOMPARE(CellText(window->m_pList, 1, 0), QStringLiteral("9"));
        QCOMPARE(window->windowTitle(), CDateTimeRqstResultatesBrowseDialog::kTitle);
        station.Run(station.page->m_pRequestDate);
        QCOMPARE(station.page->m_pDateTimeBrowser, window);
        QCOMPARE(station.page->m_arrAllClockResults.size(), 2);
        QCOMPARE(window->m_pList->rowCount(), 2);
        // The open window shows the newer reading and says so.
        QVERIFY2(window->windowTitle().startsWith(CDateTimeRqstResultatesBrowseDialog::kTitle +
                                                  QStringLiteral(" (обновлено ")),
                 qPrintable(window->windowTitle()));
        QTest::mouseClick(window->m_pClose, Qt::LeftButton);
        QTRY_VERIFY(!station.page->m_pDateTimeBrowser);
    }

    // With a clock the test moves: the dump (limit 0) gives up from 60 s on, says so, keeps
    // the page busy while its workers still run and says when they have ended.
    void timeLimitPassesAndTheEndIsTold() {
        CommandStation station;
        qint64 now = 1'000'000;
        station.page->m_commandClock = {[&now] { return now; }};
        station.MarkAll();
        QTest::mouseClick(station.page->m_pDump, Qt::LeftButton);
        QVERIFY(station.page->IsCommandRunning());
        now += 59;
        // The wait steps the bar only after it has looked at the clock: a step seen now means
        // 59 s were judged within the limit.
        const int stepped = station.page->m_pProgress->value();
        QTRY_VERIFY(station.page->m_pProgress->value() != stepped);
        QVERIFY(station.messages.Texts().isEmpty());
        now += 1;
        QTRY_COMPARE(station.messages.Texts().value(0), command_texts::kTimeLimitExceeded);
        QVERIFY(station.app.IsBusy());
        QVERIFY(station.page->m_pCommandStatus->isVisible());
        QCOMPARE(station.page->m_pCommandStatus->text(),
                 CObservationPropertyPage::kCommandStillRuns);
        QCOMPARE(station.page->m_pProgress->value(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!station.page->IsCommandRunning(), kTimeout);
        QCOMPARE(station.page->m_pCommandStatus->text(),
                 CObservationPropertyPage::kCommandEndedLate);
        // What the dump brought is shown once it has ended: a window per answering unit.
        const QList<CRgstrDumpBrowseDialog*> windows = Open(station.page->m_arrDumpBrowsers);
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[0]->m_nObjectId, 3);
        QCOMPARE(windows[1]->m_nObjectId, 9);
        QCOMPARE(station.messages.Texts().value(0), command_texts::kTimeLimitExceeded);
        QVERIFY(!station.app.IsBusy());
    }

    // Commands whose success is a message, on a port that another program holds: the
    // failure text naming the port and why, never the success, no "Сброс ЦБ", nothing sent.
    void commandsOnAHeldPortNeverSaySuccess_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("confirm");
        // No unit was reset at all: said as not done, never as "not completely".
        QTest::newRow("reset") << "resetUnits"
                               << "Сброс выбранных ЦБ не произведен !" << true;
        QTest::newRow("clear") << "clearRecorder"
                               << "Процесс очистки памяти регистратора завершился неудачно !"
                               << false;
        QTest::newRow("dump") << "dump"
                              << "Процесс чтения журнала завершился неудачно !" << false;
        QTest::newRow("journal") << "journal"
                                 << "Процесс чтения памяти регистратора завершился неудачно !"
                                 << false;
    }
    void commandsOnAHeldPortNeverSaySuccess() {
        QFETCH(QString, button);
        QFETCH(QString, failure);
        QFETCH(bool, confirm);
        CommandStation station;
        DoubleClickCell(station.page->m_pObjectList, 2, CObservationPropertyPage::kMarkColumn);
        const QString device = station.dir.FilePath("dev/COM2");
        {
            platform::SerialDevice holder;
            QVERIFY(holder.Open(device));
            station.Run(station.page->findChild<QPushButton*>(button), confirm);
        }
        QCOMPARE(station.messages.Texts(),
                 QStringList{failure + "\nПорт COM2 (" + device +
                             ") не открыт: порт занят другой программой"});
        QVERIFY(Open(station.page->m_arrDumpBrowsers).isEmpty());
        for (const QString& line : ActionLog()) {
            QVERIFY2(!line.contains(actions::kResetUnits), qPrintable(line));
        }
        QVERIFY(station.sim.SettledRequests(2).isEmpty());
    }

    // "Записать байт" through its dialog on a port whose device is missing.
    void writeByteOnAMissingDeviceSaysWhichPort() {
        CommandStation station;
        station.dir.WriteFile("Tavolin_01.ports",
                              "COM2=" + station.dir.FilePath("gone").toUtf8() + "\n");
        platform::PortMap::Reload();
        DoubleClickCell(station.page->m_pObjectList, 2, CObservationPropertyPage::kMarkColumn);
        WhenModal<CByteWriterDialog>([](CByteWriterDialog* dialog) {
            dialog->m_pAddress->setText("10");
            dialog->m_pValue->setText("5A");
            QTest::mouseClick(dialog->m_pWrite, Qt::LeftButton);
        });
        station.Run(station.page->m_pWriteByte);
        QCOMPARE(station.messages.Texts(),
                 QStringList{"Процесс записи значения в память регистратора завершился неудачно "
                             "!\nПорт COM2 (" +
                             station.dir.FilePath("gone") + ") не открыт: устройство не найдено"});
    }

    // A termination signal while the first of two units is cleared: that unit is cleared
    // whole, the second is left, no box waits for a click and no success is claimed; the
    // unit left out is named in the diagnostic log.
    void aStopForExitNamesTheUnitsLeftAndClaimsNoSuccess() {
        CommandStation station;
        DoubleClickCell(station.page->m_pObjectList, 0, CObservationPropertyPage::kMarkColumn);
        DoubleClickCell(station.page->m_pObjectList, 1, CObservationPropertyPage::kMarkColumn);
        StderrCapture diagnostics;
        QTest::mouseClick(station.page->m_pClearRecorder, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(station.RequestsOf(0x65) >= 10, kTimeout);
        station.page->StopCommandsForExit();
        QTRY_VERIFY_WITH_TIMEOUT(!station.page->IsCommandRunning() && !station.app.IsBusy(),
                                 kTimeout);
        QVERIFY(station.messages.Texts().isEmpty());
        QCOMPARE(station.SettledRequestsOf(0x65), 256);
        const QString logged = diagnostics.Take();
        QVERIFY2(logged.contains(QStringLiteral(
                     "Объект \"Ввод 2\" (порт 1, адрес 2): не выполнено, команда прервана")),
                 qPrintable(logged));
        QVERIFY2(!logged.contains(QStringLiteral("\"Ввод 1\" (порт 1, адрес 1)")),
                 qPrintable(logged));
    }

    void clearRecorderSaysItsSuccess() {
        CommandStation station;
        DoubleClickCell(station.page->m_pObjectList, 2, CObservationPropertyPage::kMarkColumn);
        station.Run(station.page->m_pClearRecorder);
        QCOMPARE(station.SettledRequestsOf(0x65), 256);
        QCOMPARE(station.messages.Texts(),
                 QStringList{"Процесс очистки памяти регистратора успешно завершен !"});
    }
};

QTEST_MAIN(PageCommandsTest)
#include "test_page_commands.moc"
