#pragma once

#include "app/CMainApp.h"
#include "platform/Beep.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"
#include "ui/CTavolinPropertySheet.h"

#include <QByteArray>
#include <QString>
#include <memory>

class CObservationPropertyPage;

namespace uitest {

// A station for the observation page's tests: the simulator with the scenario given, the
// objects 3 "Ввод 1" (COM1, address 1), 5 "Ввод 2" (COM1, address 2) and 9 "ТП-9" (COM2,
// address 5) in that order in the objects file, an account for the user, and that user's main
// window showing the observation page; the ports get real alarm windows when asked. Beeps are
// silenced and operator messages collected. No worker or poll thread outlives it.
struct StationWindow {
    enum class AlarmWindows { None, Real };

    StationWindow(const QByteArray& scenario, const QString& user, const QString& password,
                  int group, AlarmWindows alarms);
    ~StationWindow();
    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    TempWorkDir dir;
    MessageCollector messages;
    SimProcess sim;
    CMainApp app;
    std::unique_ptr<CTavolinPropertySheet> sheet;
    CObservationPropertyPage* page = nullptr;
    platform::BeepHandler previousBeep;
};

}  // namespace uitest
