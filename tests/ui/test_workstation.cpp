// The workstation as its operator meets it: started through its own start-up path, with the
// main window on the process's event loop and every click a real input event that the
// window system may refuse to a window that a modal one blocks.
#include "app/CMainApp.h"
#include "platform/Beep.h"
#include "platform/OperatorMessages.h"
#include "platform/PortMap.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/GuiMessageHandler.h"
#include "ui/Workstation.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <csignal>
#include <thread>

using namespace uitest;

namespace {

constexpr int kTimeout = 10000;
const QString kUser = QStringLiteral("night");
const QString kPassword = QStringLiteral("Secret2");
const QString kNotice = QStringLiteral("Нет связи с объектом \"ТП-9\" ! Порт : 2, адрес : 5");

// Clicks a button that asks for a confirming login and answers it.
void ClickConfirmed(QPushButton* button) {
    WhenModal<CAutorizationDialog>(
        [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
    ClickThroughWindow(button);
}

QList<QMessageBox*> VisibleNotices() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && !box->isModal()) {
            boxes.append(box);
        }
    }
    return boxes;
}

}  // namespace

class WorkstationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ui::InstallGuiMessageHandler();
        platform::SetBeepHandler([](int, int) {});
    }
    void cleanupTestCase() { platform::SetMessageHandler({}); }

    // Units 1 and 2 answer on COM1 and unit 5 on COM2; COM3's adapter is not plugged in.
    void alarmWindowsAndNoticesTakeInputBesideTheMainWindow() {
        TempWorkDir dir;
        SimProcess sim(dir.Path(), R"({"lines": [
                {"name": "COM1", "port": 1, "units": [{"address": 1}, {"address": 2}]},
                {"name": "COM2", "port": 2, "units": [{"address": 5}]}]})");
        QFile map(dir.FilePath("Tavolin_01.ports"));
        QVERIFY(map.open(QIODevice::Append));
        map.write("COM3=" + QFile::encodeName(dir.FilePath("dev/COM3")) + "\n");
        map.close();
        platform::PortMap::Reload();
        StoreAccount(kUser, kPassword, 2);
        dir.WriteFile("Tavolin_01.cfg", QByteArray(1, '\0'));
        dir.WriteFile("Rules.txt", "1,0,0,Дуга\r\n");
        {
            CMainApp writer;
            for (auto [port, address, name] :
                 {std::tuple{1, 1, "Ввод 1"}, {1, 2, "Ввод 2"}, {2, 5, "ТП-9"}, {3, 1, "Резерв"}}) {
                writer.AddObject(port, address, name);
            }
            QVERIFY(writer.SaveObjects());
        }

        CMainApp app;
        QStringList unexpected;
        bool scriptDone = false;
        // Any modal box the script did not ask for is a fault: note it and let the run go on.
        QTimer unexpectedBoxes;
        connect(&unexpectedBoxes, &QTimer::timeout, this, [&unexpected] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                unexpected.append(box->text());
                box->button(QMessageBox::Ok)->click();
            }
        });
        unexpectedBoxes.start(20);
        QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(1); });

        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
        auto script = [&](CTavolinPropertySheet* sheet) {
            CObservationPropertyPage* page = app.m_pObservationPage;
            QVERIFY(page);
            QCOMPARE(sheet->windowTitle(), QStringLiteral("Ирвена. v.3.1."));
            QVERIFY(!QApplication::activeModalWidget());
            for (int row = 0; row < 4; ++row) {
                DoubleClickCell(page->m_pObjectList, row, CObservationPropertyPage::kMarkColumn);
            }
            ClickThroughWindow(page->m_pStartPolling);
            QVERIFY(app.IsBusy());
            CAlarmDialog* first = page->m_apAlarmWnds[1].get();
            CAlarmDialog* second = page->m_apAlarmWnds[2].get();
            CAlarmDialog* third = page->m_apAlarmWnds[3].get();
            QCOMPARE(first->windowTitle(), QStringLiteral("Порт : 1"));
            QTRY_COMPARE_WITH_TIMEOUT(CellText(first->m_pStateList, 1, 3), QString("Норм"),
                                      kTimeout);

            // The port that cannot be opened says why, in its own window.
            QTRY_VERIFY_WITH_TIMEOUT(third->m_pStatus->isVisible(), kTimeout);
            QVERIFY2(third->m_pStatus->text().startsWith("Порт COM3 (" + dir.Path()),
                     qPrintable(third->m_pStatus->text()));
            QVERIFY(third->m_pStatus->text().endsWith("не открыт: устройство не найдено"));
            QVERIFY(!first->m_pStatus->isVisible());

            // "Свернуть" of an alarm window, clicked while the main window is up.
            ClickThroughWindow(first->m_pMinimize);
            QTRY_VERIFY(first->isMinimized());

            // "Пауза" stops its own port alone.
            ClickConfirmed(second->m_pPause);
            QTRY_VERIFY_WITH_TIMEOUT(!app.m_pPortChannels[2]->m_bPollThreadRunning, kTimeout);
            QVERIFY(app.m_pPortChannels[1]->m_bPolling);
            QVERIFY(second->isMinimized());

            // A notice from a worker comes up beside everything and is acknowledged.
            std::thread([] { platform::PostOperatorNotice(kNotice); }).join();
            QTRY_COMPARE(VisibleNotices().size(), 1);
            QMessageBox* notice = VisibleNotices().first();
            QCOMPARE(notice->text(), kNotice);
            ClickThroughWindow(notice->button(QMessageBox::Ok));
            QTRY_VERIFY(VisibleNotices().isEmpty());

            // "Закрыть" right after "Остановить опрос": the main window says polling stops
            // and closes once it has.
            ClickConfirmed(page->m_pStopPolling);
            ClickConfirmed(sheet->m_pClose);
            if (app.IsBusy()) {
                QCOMPARE(sheet->m_pStatus->text(), CTavolinPropertySheet::kExitWhenStoppedText);
                QVERIFY(!sheet->m_pClose->isEnabled());
            }
            scriptDone = true;
        };
        WhenShown<CTavolinPropertySheet>([&](CTavolinPropertySheet* sheet) {
            script(sheet);
            if (!scriptDone) {
                QCoreApplication::exit(1);  // a check failed: end the run, not the test
            }
        });
        ui::RunWorkstation(app);

        QVERIFY(scriptDone);
        QVERIFY(!app.IsBusy());
        QCOMPARE(unexpected, QStringList());
        const QStringList log = ActionLog();
        const QStringList actions{"Запуск программы", "Старт опроса", "Останов опроса",
                                  "Останов опроса", "Выход из прог-мы"};
        QCOMPARE(log.size(), actions.size());
        for (int i = 0; i < log.size(); ++i) {
            QVERIFY2(log[i].startsWith("2, " + kUser + ", " + actions[i] + ", "),
                     qPrintable(log[i]));
        }
    }

    // A shutdown while polling runs: the cycle in hand ends, the port closes, and the
    // workstation returns to its caller (which saves) without asking for a login.
    void aTerminationSignalEndsPollingAndTheProgram() {
        TempWorkDir dir;
        SimProcess sim(dir.Path(), R"({"lines": [
                {"name": "COM1", "port": 1, "units": [{"address": 1}]}]})");
        platform::PortMap::Reload();
        StoreAccount(kUser, kPassword, 2);
        dir.WriteFile("Tavolin_01.cfg", QByteArray(1, '\0'));
        dir.WriteFile("Rules.txt", "1,0,0,Дуга\r\n");
        {
            CMainApp writer;
            writer.AddObject(1, 1, "Ввод 1");
            QVERIFY(writer.SaveObjects());
        }
        CMainApp app;
        bool signalled = false;
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(1); });
        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
        WhenShown<CTavolinPropertySheet>([&](CTavolinPropertySheet*) {
            CObservationPropertyPage* page = app.m_pObservationPage;
            DoubleClickCell(page->m_pObjectList, 0, CObservationPropertyPage::kMarkColumn);
            ClickThroughWindow(page->m_pStartPolling);
            QTRY_COMPARE_WITH_TIMEOUT(CellText(page->m_apAlarmWnds[1]->m_pStateList, 0, 3),
                                      QString("Норм"), kTimeout);
            signalled = ::raise(SIGTERM) == 0;
        });
        ui::RunWorkstation(app);
        QVERIFY(signalled);
        QVERIFY(!app.IsBusy());
        QVERIFY(!app.m_pPortChannels[1]->m_bOpen);
        const QStringList log = ActionLog();
        QCOMPARE(log.size(), 2);
        QVERIFY(log[1].contains("Старт опроса"));
    }
};

QTEST_MAIN(WorkstationTest)
#include "test_workstation.moc"
