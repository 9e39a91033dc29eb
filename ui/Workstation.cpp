#include "ui/Workstation.h"

#include "app/CMainApp.h"
#include "app/OperatorTexts.h"
#include "mqtt/StationPublisher.h"
#include "platform/TerminationSignals.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"

#include <QApplication>
#include <QPointer>
#include <QTabWidget>

namespace ui {

std::unique_ptr<CTavolinPropertySheet> BuildMainWindow(CMainApp& app) {
    auto sheet = std::make_unique<CTavolinPropertySheet>(app);
    const bool administrator = app.m_nUserGroup == 1 || app.m_nUserGroup == 3;
    if (administrator) {
        sheet->AddPage(new CPortSetupPropertyPage(app), QStringLiteral("Настройки"));
        sheet->AddPage(new CObjectConfigurationPropertyPage(app),
                       QStringLiteral("Конфигурация объектов"));
    }
    auto* observation = new CObservationPropertyPage(app);
    app.m_pObservationPage = observation;
    sheet->AddPage(observation, QStringLiteral("Объекты наблюдения"));
    if (administrator) {
        sheet->AddPage(new CObservationEventsPropertyPage(app),
                       QStringLiteral("События наблюдения"));
        sheet->AddPage(new CUserAccountsPropertyPage(app), QStringLiteral("Учетные записи"));
    }
    sheet->m_pTabs->setCurrentIndex(0);
    return sheet;
}

void InstallAlarmWindows(CMainApp& app, CObservationPropertyPage* page) {
    app.m_fnCreateAlarmWindow = [page = QPointer(page)](int port) -> IAlarmWindow* {
        return page ? page->CreateAlarmWindow(port) : nullptr;
    };
}

void RunWorkstation(CMainApp& app) {
    QApplication::setQuitOnLastWindowClosed(false);
    {
        CAutorizationDialog login(app);
        if (login.exec() != QDialog::Accepted) {
            return;
        }
    }
    app.LogUserAction(actions::kProgramStart);
    app.LoadSettings();
    app.LoadUsers();
    app.LoadObjects();
    app.LoadRules();
    // Off unless the working directory configures a broker; ends (saying "offline") once the
    // main window has closed and no port is polled any more.
    mqtt::CStationPublishing publishing(app);
    std::unique_ptr<CTavolinPropertySheet> sheet = BuildMainWindow(app);
    InstallAlarmWindows(app, app.m_pObservationPage);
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
    QApplication::exec();
    app.m_fnCreateAlarmWindow = nullptr;
    app.m_pObservationPage = nullptr;
}

}  // namespace ui
