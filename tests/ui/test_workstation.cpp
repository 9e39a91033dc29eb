// The workstation as its operator meets it: started through its own start-up path, with the
// main window on the process's event loop and every click a real input event that the
// window system may refuse to a window that a modal one blocks.
#include "app/CMainApp.h"
#include "app/DataFolder.h"
#include "data/JournalFile.h"
#include "platform/Beep.h"
#include "platform/OperatorMessages.h"
#include "platform/PortMap.h"
#include "platform/TextCodec.h"
#include "tests/support/ActionLog.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/GuiMessageHandler.h"
#include "ui/Workstation.h"

#include <sys/stat.h>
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

QStringList ActionLogIn(const QString& folder) {
    return ReadActionLog(folder);
}

QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Notes every login dialog that comes up, for a start-up that must not get as far.
class LoginWatch {
public:
    LoginWatch() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* login =
                    qobject_cast<CAutorizationDialog*>(QApplication::activeModalWidget())) {
                ++m_count;
                login->reject();
            }
        });
        m_timer.start(5);
    }
    int Count() const { return m_count; }

private:
    QTimer m_timer;
    int m_count = 0;
};

// Notes the text of every message box that comes up and dismisses it with OK, while the timer
// runs: boxes the script did not ask for are faults the test reports afterwards.
void NoteAndDismissBoxes(QTimer& timer, QStringList& texts) {
    QObject::connect(&timer, &QTimer::timeout, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts.append(box->text());
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer.start(20);
}

// A start of the workstation that logs in as kUser and notes every message box it was not
// asked for; a start that hangs ends after a minute.
struct ScriptedStart {
    ScriptedStart() {
        NoteAndDismissBoxes(unexpectedBoxes, unexpected);
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        deadline.start(60000);
        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
    }
    QStringList unexpected;
    QTimer unexpectedBoxes;
    QTimer deadline;
};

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
        QVERIFY(StoreStationFiles(
            dir.Path(), {{1, 1, "Ввод 1"}, {1, 2, "Ввод 2"}, {2, 5, "ТП-9"}, {3, 1, "Резерв"}},
            kUser, kPassword, 2));

        CMainApp app;
        QStringList unexpected;
        bool scriptDone = false;
        // Any modal box the script did not ask for is a fault: note it and let the run go on.
        QTimer unexpectedBoxes;
        NoteAndDismissBoxes(unexpectedBoxes, unexpected);
        QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(1); });

        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
        auto script = [&](CTavolinPropertySheet* sheet) {
            CObservationPropertyPage* page = sheet->ObservationPage();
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
            QTRY_VERIFY_WITH_TIMEOUT(!app.Channel(2)->IsPollThreadRunning(), kTimeout);
            QVERIFY(app.Channel(1)->IsPolling());
            QVERIFY(second->isMinimized());

            // A notice from a worker comes up beside everything and is acknowledged.
            std::thread([] { platform::PostOperatorNotice(kNotice); }).join();
            QTRY_COMPARE(VisibleNotices().size(), 1);
            QMessageBox* notice = VisibleNotices().first();
            QCOMPARE(notice->text(), kNotice);
            ClickThroughWindow(notice->button(QMessageBox::Ok));
            QTRY_VERIFY(VisibleNotices().isEmpty());

            // "Закрыть" right after "Остановить опрос": the main window says polling stops
            // and closes once it has. Holding port 1's line keeps its poll thread from
            // finishing its last cycle meanwhile, so the exit has to wait.
            {
                CPortChannel::LineTurn hold(*app.Channel(1));
                ClickConfirmed(page->m_pStopPolling);
                ClickConfirmed(sheet->m_pClose);
                QVERIFY(app.IsBusy());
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
        // The one box the start-up's check brings: an operator's account alone, and COM3's
        // device missing, both in it.
        const QString folder = QDir(dir.Path()).absolutePath();
        QCOMPARE(unexpected,
                 QStringList{"Проверка каталога данных " + folder +
                             " нашла ошибки (2):\n"
                             "- Tavolin_01.accounts: нет администратора (группа 1 или 3): объекты, "
                             "события и учетные записи изменить некому\n"
                             "- Tavolin_01.ports: COM3 (" +
                             folder +
                             "/dev/COM3): устройства нет\n"
                             "Подробно: tavolin-cli --dir " +
                             folder + " check"});
        const QStringList log = ActionLog();
        const QStringList actions{"Запуск программы", "Старт опроса", "Останов опроса",
                                  "Останов опроса", "Выход из прог-мы"};
        QCOMPARE(log.size(), actions.size());
        for (int i = 0; i < log.size(); ++i) {
            QVERIFY2(log[i].startsWith("2, " + kUser + ", " + actions[i] + ", "),
                     qPrintable(log[i]));
        }
    }

    void arguments_data() {
        using Action = ui::WorkstationOptions::Action;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList{} << int(Action::Run) << ""
                              << "";
        QTest::newRow("--dir DIR")
            << QStringList{"--dir", "/srv/station"} << int(Action::Run) << "/srv/station"
            << "";
        QTest::newRow("--dir=DIR") << QStringList{"--dir=data"} << int(Action::Run) << "data"
                                   << "";
        QTest::newRow("the last --dir counts")
            << QStringList{"--dir", "a", "--dir", "b"} << int(Action::Run) << "b"
            << "";
        QTest::newRow("--help") << QStringList{"--help"} << int(Action::Help) << ""
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << int(Action::Help) << ""
                            << "";
        QTest::newRow("--version") << QStringList{"--version"} << int(Action::Version) << ""
                                   << "";
        QTest::newRow("--help beside a wrong option")
            << QStringList{"--bogus", "--help"} << int(Action::Help) << ""
            << "";
        QTest::newRow("a folder named --help")
            << QStringList{"--dir", "--help"} << int(Action::Run) << "--help"
            << "";
        QTest::newRow("--dir without its folder")
            << QStringList{"--dir"} << int(Action::Usage) << ""
            << "Параметру --dir не задан";
        QTest::newRow("--dir with an empty folder")
            << QStringList{"--dir="} << int(Action::Usage) << ""
            << "пустой каталог";
        QTest::newRow("an unknown option") << QStringList{"--bogus"} << int(Action::Usage) << ""
                                           << "Неизвестный параметр: --bogus";
        QTest::newRow("a stray argument")
            << QStringList{"--dir", "a", "b"} << int(Action::Usage) << "a"
            << "Лишний аргумент: b";
    }

    void arguments() {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, dir);
        QFETCH(QString, error);
        const ui::WorkstationOptions options = ui::ParseWorkstationArguments(arguments);
        QCOMPARE(int(options.action), action);
        QCOMPARE(options.dir, dir);
        QVERIFY2(error.isEmpty() ? options.error.isEmpty() : options.error.contains(error),
                 qPrintable(options.error));
    }

    // Help, version and a usage error end the program before it looks for its data folder.
    void informationAndUsageNeedNoDataFolder_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("--help") << QStringList{"--help"} << int(ui::kWorkstationOk);
        QTest::newRow("--version") << QStringList{"--version"} << int(ui::kWorkstationOk);
        QTest::newRow("unknown option") << QStringList{"--bogus"} << int(ui::kWorkstationUsage);
    }
    void informationAndUsageNeedNoDataFolder() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        TempWorkDir desktop;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_DATA_HOME"), desktop.FilePath("xdg"));
        LoginWatch logins;
        CMainApp app;
        QCOMPARE(ui::WorkstationMain(app, arguments, environment), exitCode);
        QCOMPARE(logins.Count(), 0);
        QCOMPARE(FilesIn(desktop.Path()), QStringList());
        QCOMPARE(QDir::currentPath(), desktop.Path());
    }

    // Started from some folder with --dir: every file, the port map included, is the data
    // folder's; the folder it was started in is left alone, and so is XDG_DATA_HOME.
    void theDataFolderGivenWithDirHoldsEverything() {
        TempWorkDir desktop;
        // A port map where the program was started that would send COM1 nowhere.
        desktop.WriteFile("Tavolin_01.ports", "COM1=/nonexistent/ttyUSB9\n");
        QTemporaryDir station;
        SimProcess sim(station.path(), R"({"lines": [
                {"name": "COM1", "port": 1, "units": [{"address": 1}]}]})");
        QVERIFY(StoreStationFiles(station.path(), {{1, 1, "Ввод 1"}}, kUser, kPassword, 2));
        QTemporaryDir other;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_DATA_HOME"), other.filePath("xdg"));
        environment.insert(QStringLiteral("HOME"), other.path());

        CMainApp app;
        bool scriptDone = false;
        // Any modal box (a file of the start-up not found, say) is a fault.
        ScriptedStart start;
        QStringList& unexpected = start.unexpected;
        auto script = [&](CTavolinPropertySheet* sheet) {
            CObservationPropertyPage* page = sheet->ObservationPage();
            QCOMPARE(page->m_pObjectList->rowCount(), 1);
            QCOMPARE(CellText(page->m_pObjectList, 0, 1), QStringLiteral("Ввод 1"));
            DoubleClickCell(page->m_pObjectList, 0, CObservationPropertyPage::kMarkColumn);
            ClickThroughWindow(page->m_pStartPolling);
            CAlarmDialog* alarms = page->m_apAlarmWnds[1].get();
            QVERIFY(alarms);
            QTRY_COMPARE_WITH_TIMEOUT(CellText(alarms->m_pStateList, 0, 3), QString("Норм"),
                                      kTimeout);
            QVERIFY(!alarms->m_pStatus->isVisible());
            ClickConfirmed(page->m_pStopPolling);
            QTRY_VERIFY_WITH_TIMEOUT(!app.IsBusy(), kTimeout);
            ClickConfirmed(sheet->m_pClose);
            scriptDone = true;
        };
        WhenShown<CTavolinPropertySheet>([&](CTavolinPropertySheet* sheet) {
            script(sheet);
            if (!scriptDone) {
                QCoreApplication::exit(1);
            }
        });
        QCOMPARE(ui::WorkstationMain(app, {"--dir", station.path()}, environment),
                 int(ui::kWorkstationOk));
        QVERIFY(scriptDone);
        QCOMPARE(unexpected,
                 QStringList{"Проверка каталога данных " + station.path() +
                             " нашла ошибки (1):\n"
                             "- Tavolin_01.accounts: нет администратора (группа 1 или 3): объекты, "
                             "события и учетные записи изменить некому\n"
                             "Подробно: tavolin-cli --dir " +
                             station.path() + " check"});
        QCOMPARE(app.DataDirectory(), station.path());

        const QStringList log = ActionLogIn(station.path());
        const QStringList actions{"Запуск программы", "Старт опроса", "Останов опроса",
                                  "Выход из прог-мы"};
        QCOMPARE(log.size(), actions.size());
        for (int i = 0; i < log.size(); ++i) {
            QVERIFY2(log[i].startsWith("2, " + kUser + ", " + actions[i] + ", "),
                     qPrintable(log[i]));
        }
        QCOMPARE(FilesIn(desktop.Path()), QStringList{"Tavolin_01.ports"});
        QVERIFY(!QFileInfo::exists(other.filePath("xdg")));
        QVERIFY(!QFileInfo::exists(other.filePath(".local")));
    }

    // Without --dir a missing $XDG_DATA_HOME/tavolin is made owner-only; the login of its
    // empty account store names it in the command that makes the first account.
    void aMissingDataFolderIsMadeAndNamedForTheFirstAccount() {
        TempWorkDir desktop;
        QTemporaryDir xdgRoot;
        const QString folder = xdgRoot.path() + QStringLiteral("/share data/tavolin");
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           xdgRoot.path() + QStringLiteral("/share data"));
        environment.insert(QStringLiteral("HOME"), desktop.Path());

        QStringList boxes;
        bool cancelled = false;
        WhenModal<CAutorizationDialog>([&](CAutorizationDialog* login) {
            WhenModal<QMessageBox>([&](QMessageBox* box) {
                boxes.append(box->text());
                box->button(QMessageBox::Ok)->click();
            });
            AnswerLogin(login, QStringLiteral("admin"), QStringLiteral("anything"));
            AnswerLogin(login, QString(), QString());
            cancelled = true;
        });
        CMainApp app;
        QCOMPARE(ui::WorkstationMain(app, {}, environment), int(ui::kWorkstationOk));
        QVERIFY(cancelled);

        QVERIFY(QFileInfo(folder).isDir());
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QCOMPARE(app.DataDirectory(), folder);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(
            boxes[0].contains(QStringLiteral("tavolin-cli --dir '%1' user add ИМЯ").arg(folder)),
            qPrintable(boxes[0]));
        QCOMPARE(FilesIn(desktop.Path()), QStringList());
        QVERIFY(ActionLogIn(folder).isEmpty());  // a cancelled login logs nothing
    }

    // A station set up from nothing: the folder made for its first account gets the empty
    // stores, so its first start finds nothing missing and shows no box at all.
    void aNewStationStartsWithoutComplaint() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("station"));
        QString error;
        QVERIFY2(data_folder::Prepare(folder, &error), qPrintable(error));
        {
            CMainApp writer;
            writer.SetDataDirectory(folder);
            writer.LoadUsers();
            QVERIFY(writer.AddUser(kUser, kPassword, 1) >= 0);
            QVERIFY(writer.SaveUsers());
        }
        CMainApp app;
        ScriptedStart start;
        bool shown = false;
        WhenShown<CTavolinPropertySheet>([&](CTavolinPropertySheet* sheet) {
            shown = true;
            ClickConfirmed(sheet->m_pClose);
        });
        QCOMPARE(ui::WorkstationMain(app, {"--dir", folder}, QProcessEnvironment()),
                 int(ui::kWorkstationOk));
        QVERIFY(shown);
        QCOMPARE(start.unexpected, QStringList());
    }

    // A data folder that cannot be made: the operator is told why (and standard error), the
    // program ends with 1 and nothing else comes up or is written.
    void aDataFolderThatCannotBeUsedEndsTheProgram() {
        TempWorkDir desktop;
        desktop.WriteFile("file", "");
        const QString folder = desktop.FilePath("file/tavolin");
        QStringList boxes;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            boxes.append(box->text());
            box->button(QMessageBox::Ok)->click();
        });
        LoginWatch logins;
        CMainApp app;
        QCOMPARE(ui::WorkstationMain(app, {"--dir=" + folder}, QProcessEnvironment()),
                 int(ui::kWorkstationFailed));
        QCOMPARE(logins.Count(), 0);
        QCOMPARE(boxes, QStringList{QStringLiteral("Каталог данных %1 не доступен: %2 - не каталог")
                                        .arg(folder, desktop.FilePath("file"))});
        QCOMPARE(QDir::currentPath(), desktop.Path());
        QCOMPARE(FilesIn(desktop.Path()), QStringList{"file"});
    }

    // A shutdown while polling runs: the cycle in hand ends, the port closes, the stop is
    // logged, and the workstation returns to its caller (which saves) without asking for a
    // login.
    void aTerminationSignalEndsPollingAndTheProgram() {
        TempWorkDir dir;
        SimProcess sim(dir.Path(), R"({"lines": [
                {"name": "COM1", "port": 1, "units": [{"address": 1}]}]})");
        platform::PortMap::Reload();
        QVERIFY(StoreStationFiles(dir.Path(), {{1, 1, "Ввод 1"}}, kUser, kPassword, 2));
        CMainApp app;
        bool signalled = false;
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(1); });
        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, kUser, kPassword); });
        WhenShown<CTavolinPropertySheet>([&](CTavolinPropertySheet* sheet) {
            CObservationPropertyPage* page = sheet->ObservationPage();
            DoubleClickCell(page->m_pObjectList, 0, CObservationPropertyPage::kMarkColumn);
            ClickThroughWindow(page->m_pStartPolling);
            QTRY_COMPARE_WITH_TIMEOUT(CellText(page->m_apAlarmWnds[1]->m_pStateList, 0, 3),
                                      QString("Норм"), kTimeout);
            signalled = ::raise(SIGTERM) == 0;
        });
        ui::RunWorkstation(app);
        QVERIFY(signalled);
        QVERIFY(!app.IsBusy());
        QVERIFY(!app.Channel(1)->IsOpen());
        // The start of polling is closed by its stop, as when the operator stops it.
        const QStringList log = ActionLog();
        QCOMPARE(log.size(), 3);
        QVERIFY(log[1].contains("Старт опроса"));
        QVERIFY(log[2].contains("Останов опроса"));
    }
};

QTEST_MAIN(WorkstationTest)
#include "test_workstation.moc"
