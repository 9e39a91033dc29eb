#include "ui/Workstation.h"

#include "app/CMainApp.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"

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
    {
        CAutorizationDialog login(app);
        if (login.exec() != QDialog::Accepted) {
            return;
        }
    }
    app.LogUserAction(QStringLiteral("Запуск программы"));
    app.LoadSettings();
    app.LoadUsers();
    app.LoadObjects();
    app.LoadRules();
    std::unique_ptr<CTavolinPropertySheet> sheet = BuildMainWindow(app);
    InstallAlarmWindows(app, app.m_pObservationPage);
    sheet->exec();
    app.m_fnCreateAlarmWindow = nullptr;
    app.m_pObservationPage = nullptr;
}

}  // namespace ui
