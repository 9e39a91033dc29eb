/*
 * Takes the operator program from its command line to its exit code. WorkstationMain parses the
 * arguments, settles on a data folder and enters it, then hands the application object to
 * RunWorkstation, which logs the user in, loads the station's data, starts the background services
 * and runs the event loop. The order matters: loading relies on the folder set beforehand, and
 * BuildMainWindow picks its pages by the group of the user who has logged in. The services are
 * locals of RunWorkstation, so they last as long as its event loop and are torn down in reverse
 * order of declaration.
 */
#include "ui/Workstation.h"

#include "app/CMainApp.h"
#include "app/DataFolder.h"
#include "app/OperatorTexts.h"
#include "data/ObjectsFile.h"
#include "modbus/StationServing.h"
#include "mqtt/StationPublisher.h"
#include "platform/Beep.h"
#include "platform/OperatorMessages.h"
#include "platform/PortMap.h"
#include "platform/TerminationSignals.h"
#include "station/StationFacts.h"
#include "ui/Accessibility.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

namespace ui {

namespace {
// With this timer alone, a shelf can outlast its end by up to 5 s, since expiry is noticed at a
// tick.
constexpr int kShelfCheckMs = 5000;
}  // namespace

std::unique_ptr<CTavolinPropertySheet> BuildMainWindow(CMainApp& app) {
    auto sheet = std::make_unique<CTavolinPropertySheet>(app);
    const bool administrator = app.UserGroup() == 1 || app.UserGroup() == 3;
    if (administrator) {
        sheet->AddPage(new CPortSetupPropertyPage(app), QStringLiteral("Настройки"));
        sheet->AddPage(new CObjectConfigurationPropertyPage(app),
                       QStringLiteral("Конфигурация объектов"));
    }
    sheet->AddPage(new CObservationPropertyPage(app), QStringLiteral("Объекты наблюдения"));
    if (administrator) {
        sheet->AddPage(new CObservationEventsPropertyPage(app),
                       QStringLiteral("События наблюдения"));
        sheet->AddPage(new CUserAccountsPropertyPage(app), QStringLiteral("Учетные записи"));
    }
    // Index 0 depends on the order of the AddPage calls above: the port setup for administrators,
    // the observation page for everyone else.
    sheet->m_pTabs->setCurrentIndex(0);
    return sheet;
}

void InstallAlarmWindows(CMainApp& app, CObservationPropertyPage* page) {
    // The application keeps this lambda and may call it after the page is destroyed. QPointer
    // turns null at that moment, where a raw pointer would dangle.
    app.SetAlarmWindowFactory([page = QPointer(page)](int port) -> IAlarmWindow* {
        return page ? page->CreateAlarmWindow(port) : nullptr;
    });
}

namespace {

// The data folder's check, its errors in one message rather than one box each; the objects
// file's damage it names is not told again when the file is loaded.
void TellStationErrors(CMainApp& app) {
    const QString folder =
        app.DataDirectory().isEmpty() ? QDir::currentPath() : app.DataDirectory();
    QString error;
    const std::optional<QList<station::Finding>> findings = station::CheckDataFolder(
        folder, QDateTime::currentDateTime(), &error, station::LogScan::SizesOnly);
    if (!findings) {
        return;
    }
    const QString message = station::StartupMessage(*findings, folder);
    if (message.isEmpty()) {
        return;
    }
    platform::ShowOperatorMessage(message, platform::MessageIcon::Error);
    // Reached only once the message has been shown, so a folder that gave no message leaves the
    // loader free to report damage itself. For the same reason RunWorkstation calls this function
    // before LoadObjects.
    objects_file::NoteDamageReported(app.ObjectsFilePath());
}

}  // namespace

void RunWorkstation(CMainApp& app) {
    // Set before the login, because that dialog is itself the last open window when it closes.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallAccessibility();
    {
        // The inner scope destroys the dialog before any loading starts. A cancelled login returns
        // from here, yet WorkstationMain still runs ExitInstance and takes the exit code from it.
        CAutorizationDialog login(app);
        if (login.exec() != QDialog::Accepted) {
            return;
        }
    }
    app.LogUserAction(actions::kProgramStart);
    TellStationErrors(app);
    app.LoadSettings();
    app.LoadUsers();
    app.LoadObjects();
    app.LoadRules();
    if (const QStringList problems = app.Alarms().LoadShelves(); !problems.isEmpty()) {
        platform::ShowOperatorMessage(problems.join(u'\n'), platform::MessageIcon::Warning);
    }
    // Shelves end at their time whether or not a window is open.
    QTimer shelfClock;
    shelfClock.setInterval(kShelfCheckMs);
    // With the alarms object as context, the connection ends when either it or the timer is
    // destroyed.
    QObject::connect(&shelfClock, &QTimer::timeout, &app.Alarms(),
                     [&app] { app.Alarms().ExpireShelves(); });
    shelfClock.start();
    // Off unless the data folder configures a broker; ends (saying "offline") once the
    // main window has closed and no port is polled any more.
    mqtt::CStationPublishing publishing(app);
    // Off unless the data folder has Tavolin_modbus.ini; fed beside the broker, and gone
    // before it.
    modbus::CStationServing serving(app);
    // Declared after both services, so on return the window is destroyed first, then serving, then
    // publishing. Moving it above them would reverse that.
    std::unique_ptr<CTavolinPropertySheet> sheet = BuildMainWindow(app);
    InstallAlarmWindows(app, sheet->ObservationPage());
    // A missing sound device does not stop the start: it is logged and shown in the window itself.
    if (!platform::SoundDeviceAvailable()) {
        platform::LogDiagnostic(CTavolinPropertySheet::kNoSoundText);
        sheet->ShowSoundUnavailable();
    }
    // The main window runs modeless on the process's event loop: a modal one would refuse
    // every input to the alarm windows and notices beside it. Only its confirmed exit ends
    // the program, not the last visible window going away.
    QObject::connect(
        sheet.get(), &QDialog::finished, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    // A shutdown or a kill lets the units in hand finish and the objects be saved first.
    platform::TerminationSignals terminations;
    QObject::connect(&terminations, &platform::TerminationSignals::Requested, sheet.get(),
                     &CTavolinPropertySheet::EndAfterSignal);
    sheet->show();
    // Blocks until the confirmed exit. The loop's return value is not used; the process's code
    // comes from ExitInstance.
    QApplication::exec();
    // Drops the factory while the sheet still exists, so no alarm window is requested from a page
    // being torn down, nor during ExitInstance.
    app.SetAlarmWindowFactory(nullptr);
}

WorkstationOptions ParseWorkstationArguments(const QStringList& arguments) {
    WorkstationOptions options;
    // Keeps the first error and lets the scan go on, so that a later --help can still win: "--foo
    // --help" gives Help, while "--foo bar" reports --foo.
    const auto wrong = [&options](const QString& text) {
        if (options.error.isEmpty()) {
            options.error = text;
        }
    };
    const QString dirPrefix = QStringLiteral("--dir=");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // A fresh result, so any error or folder gathered so far is dropped.
            return {WorkstationOptions::Action::Help, {}, {}};
        }
        if (argument == QLatin1String("--version")) {
            return {WorkstationOptions::Action::Version, {}, {}};
        }
        QString value;
        if (argument == QLatin1String("--dir")) {
            if (i + 1 >= arguments.size()) {
                wrong(QStringLiteral("Параметру --dir не задан каталог"));
                continue;
            }
            // Steps over the value, or the next round would take it for a stray argument.
            value = arguments[++i];
        } else if (argument.startsWith(dirPrefix)) {
            value = argument.mid(dirPrefix.size());
        } else {
            wrong(argument.startsWith(QChar('-'))
                      ? QStringLiteral("Неизвестный параметр: %1").arg(argument)
                      : QStringLiteral("Лишний аргумент: %1").arg(argument));
            continue;
        }
        // Catches both "--dir=" and an empty argument after --dir.
        if (value.isEmpty()) {
            wrong(QStringLiteral("Параметру --dir задан пустой каталог"));
            continue;
        }
        // The last one wins: "--dir a --dir b" gives b.
        options.dir = value;
    }
    if (!options.error.isEmpty()) {
        options.action = WorkstationOptions::Action::Usage;
    }
    return options;
}

QString WorkstationHelp() {
    return QStringLiteral(
        "Использование: tavolin [--dir КАТАЛОГ]\n\n"
        "Рабочее место оператора сети блоков дуговой защиты на линиях RS-485.\n\n"
        "  --dir КАТАЛОГ  каталог данных станции: объекты, события, учетные записи, журналы,\n"
        "                 карта портов и настройки (все его файлы - в man 5 tavolin-files);\n"
        "                 создается, если его нет. По умолчанию $XDG_DATA_HOME/tavolin,\n"
        "                 без XDG_DATA_HOME ~/.local/share/tavolin\n"
        "  --help         эта справка\n"
        "  --version      версия программы\n\n"
        "Коды завершения: 0 - работа завершена, 1 - каталог данных недоступен или объекты\n"
        "не сохранены, 2 - ошибка в параметрах.\n");
}

QString WorkstationVersion() {
    return QStringLiteral("tavolin %1\n").arg(QLatin1String(TAVOLIN_VERSION));
}

int WorkstationMain(CMainApp& app, const QStringList& arguments,
                    const QProcessEnvironment& environment) {
    const WorkstationOptions options = ParseWorkstationArguments(arguments);
    switch (options.action) {
        case WorkstationOptions::Action::Help:
            // Help and version return before the folder is chosen, so asking for them creates
            // nothing on disk.
            QTextStream(stdout) << WorkstationHelp();
            return kWorkstationOk;
        case WorkstationOptions::Action::Version:
            QTextStream(stdout) << WorkstationVersion();
            return kWorkstationOk;
        case WorkstationOptions::Action::Usage:
            QTextStream(stderr) << options.error << QStringLiteral("\nСправка: tavolin --help\n");
            return kWorkstationUsage;
        case WorkstationOptions::Action::Run:
            break;
    }
    QString error;
    const QString folder =
        data_folder::Choose(options.dir, environment, QDir::currentPath(), &error);
    // The tests run left to right and stop at the first failure, so an empty name is not passed to
    // Prepare. QDir::setCurrent gives no reason when it fails, hence the general text below.
    if (folder.isEmpty() || !data_folder::Prepare(folder, &error) || !QDir::setCurrent(folder)) {
        if (error.isEmpty()) {
            error = QStringLiteral("Каталог данных %1 не доступен").arg(folder);
        }
        platform::LogDiagnostic(error);
        platform::ShowOperatorMessage(error, platform::MessageIcon::Error);
        return kWorkstationFailed;
    }
    // Only a warning: the start goes on after the operator closes it.
    if (const QString warning = data_folder::SharingWarning(folder); !warning.isEmpty()) {
        platform::LogDiagnostic(warning);
        platform::ShowOperatorMessage(warning, platform::MessageIcon::Warning);
    }
    // Must precede RunWorkstation, whose folder check reads DataDirectory.
    app.SetDataDirectory(folder);
    platform::PortMap::Reload();
    RunWorkstation(app);
    return app.ExitInstance();
}

}  // namespace ui
