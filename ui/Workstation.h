#pragma once

#include <memory>

class CMainApp;
class CObservationPropertyPage;
class CTavolinPropertySheet;

namespace ui {

// The main window with the pages the user's group allows: administrators (1, 3) get
// "Настройки", "Конфигурация объектов", "Объекты наблюдения", "События наблюдения" and
// "Учетные записи" and start on the first; everyone else gets "Объекты наблюдения" alone.
// The observation page is also stored in m_pObservationPage.
std::unique_ptr<CTavolinPropertySheet> BuildMainWindow(CMainApp& app);

// From now on a port gets its alarm window (CAlarmDialog, kept by the page) when an object
// first becomes observed on it; once the page is gone, ports get none.
void InstallAlarmWindows(CMainApp& app, CObservationPropertyPage* page);

// The start-up: the login (cancelled: return at once, nothing logged or loaded), the start
// entry of the action log, the settings, accounts, objects and rules (each reporting its own
// failure), publishing to the MQTT broker when one is configured, then the main window until
// it closes. The caller runs ExitInstance afterwards.
void RunWorkstation(CMainApp& app);

}  // namespace ui
