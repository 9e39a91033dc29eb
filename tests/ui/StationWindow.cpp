/*
 * Builds a station in a temporary directory and takes it down again. The simulator is up before
 * the constructor body runs; the body then stores the account and objects, loads the objects into
 * app and shows the window on them. The destructor ends the threads while app and the window still
 * exist.
 */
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
    // The map was last read before the simulator started and published its ports.
    platform::PortMap::Reload();
    previousBeep = platform::SetBeepHandler([](int, int) {});
    StoreAccount(user, password, group);
    CMainApp writer;
    for (auto [port, address, id, name] :
         {std::tuple{1, 1, 3, "Ввод 1"}, {1, 2, 5, "Ввод 2"}, {2, 5, 9, "ТП-9"}}) {
        // AddObject gives the new index, so "Ввод 1" gets identifier 3.
        writer.SetObjectId(id, writer.AddObject(port, address, name));
    }
    if (!writer.SaveObjects() || !app.LoadObjects()) {
        qFatal("cannot store the station's objects");
    }
    app.SetCurrentUser(user, group);
    sheet = ui::BuildMainWindow(app);
    page = sheet->ObservationPage();
    if (alarms == AlarmWindows::Real) {
        ui::InstallAlarmWindows(app, page);
    }
    sheet->m_pTabs->setCurrentWidget(page);
    sheet->show();
}

StationWindow::~StationWindow() {
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        if (CPortChannel* channel = app.Channel(port)) {
            channel->StopPolling();
        }
    }
    // The wait keeps handling events, so what the threads queue for the windows is still
    // delivered.
    if (!QTest::qWaitFor([this] { return !app.IsBusy(); }, kStopTimeoutMs)) {
        qFatal("a worker or poll thread did not end");
    }
    platform::SetBeepHandler(previousBeep);
}

}  // namespace uitest
