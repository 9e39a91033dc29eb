// tavolin: the operator workstation. It works on the files of its working directory.
#include "app/CMainApp.h"
#include "ui/GuiMessageHandler.h"
#include "ui/Workstation.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolin"));
    ui::InstallGuiMessageHandler();
    ui::RunWorkstation(theApp);
    return theApp.ExitInstance();
}
