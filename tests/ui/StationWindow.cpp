#include "tests/ui/StationWindow.h"

#include "platform/PortMap.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/Workstation.h"

#include <QTabWidget>
#include <QTest>
#include <tuple>

namespace uitest {

namespace {
constexpr int kStopTimeoutMs = 20000;
}  // namespace

StationWindow::StationWindow(const QByteArray& scenario, const QString& user,
                             const QString& password, int group, AlarmWindows alarms)
    : sim(dir.Path(), scenario) {
    platform::PortMap::Reload();
    previousBeep = platform::SetBeepHandler([](int, int) {});
    StoreAccount(user, password, group);
    CMainApp writer;
    for (auto [port, address, id, name] :
         {std::tuple{1, 1, 3, "Ввод 1"}, {1, 2, 5, "Ввод 2"}, {2, 5, 9, "ТП-9"}}) {
        writer.m_arrObjects[writer.AddObject(port, address, name)].nId = id;
    }
    if (!writer.SaveObjects() || !app.LoadObjects()) {
        qFatal("cannot store the station's objects");
    }
    app.m_nUserGroup = group;
    app.m_strUserName = user;
    sheet = ui::BuildMainWindow(app);
    page = app.m_pObservationPage;
    if (alarms == AlarmWindows::Real) {
        ui::InstallAlarmWindows(app, page);
    }
    sheet->m_pTabs->setCurrentWidget(page);
    sheet->show();
}

StationWindow::~StationWindow() {
    for (auto& channel : app.m_pPortChannels) {
        if (channel) {
            channel->StopPolling();
        }
    }
    if (!QTest::qWaitFor([this] { return !app.IsBusy(); }, kStopTimeoutMs)) {
        qFatal("a worker or poll thread did not end");
    }
    platform::SetBeepHandler(previousBeep);
}

}  // namespace uitest
