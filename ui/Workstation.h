#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

class CMainApp;
class CObservationPropertyPage;
class CTavolinPropertySheet;

namespace ui {

// The main window with the pages the user's group allows: administrators (1, 3) get
// "Настройки", "Конфигурация объектов", "Объекты наблюдения", "События наблюдения" and
// "Учетные записи" and start on the first; everyone else gets "Объекты наблюдения" alone.
// The sheet keeps the observation page (ObservationPage).
std::unique_ptr<CTavolinPropertySheet> BuildMainWindow(CMainApp& app);

// From now on a port gets its alarm window (CAlarmDialog, kept by the page) when an object
// first becomes observed on it; once the page is gone, ports get none.
void InstallAlarmWindows(CMainApp& app, CObservationPropertyPage* page);

// The start-up: the login (cancelled: return at once, nothing logged or loaded), the start
// entry of the action log, the settings, accounts, objects and rules (each reporting its own
// failure), publishing to the MQTT broker when one is configured, then the main window until
// it closes. The caller runs ExitInstance afterwards.
void RunWorkstation(CMainApp& app);

struct WorkstationOptions {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    QString dir;    // --dir, empty when not given
    QString error;  // what is wrong, for Usage
};

// The command line without the program name: --dir DIR (or --dir=DIR), --help (-h),
// --version. --help or --version anywhere is answered whatever else is wrong beside it.
WorkstationOptions ParseWorkstationArguments(const QStringList& arguments);
QString WorkstationHelp();
QString WorkstationVersion();

enum WorkstationExit { kWorkstationOk = 0, kWorkstationFailed = 1, kWorkstationUsage = 2 };

// The program once a QApplication exists: the options (help and version on standard output,
// a usage error on standard error), then the data folder (data_folder::Choose), made when
// missing and then the working directory, so that the port map and any device path it names
// relative to it are found there as well. A folder that cannot be used is told to the operator
// and on standard error, and nothing else starts. Then RunWorkstation and ExitInstance.
int WorkstationMain(CMainApp& app, const QStringList& arguments,
                    const QProcessEnvironment& environment);

}  // namespace ui
