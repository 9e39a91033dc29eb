// tavolin: the operator workstation. It works on the files of its data folder (--dir, else
// $XDG_DATA_HOME/tavolin); see ui::WorkstationMain.
#include "app/CMainApp.h"
#include "ui/GuiMessageHandler.h"
#include "ui/Workstation.h"

#include <QApplication>
#include <QProcessEnvironment>

int main(int argc, char* argv[]) {
    // --help and --version need no display: they are answered before Qt connects to one.
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i) {
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const ui::WorkstationOptions::Action early = ui::ParseWorkstationArguments(rawArguments).action;
    if (early == ui::WorkstationOptions::Action::Help ||
        early == ui::WorkstationOptions::Action::Version) {
        return ui::WorkstationMain(theApp, rawArguments, {});
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolin"));
    ui::InstallGuiMessageHandler();
    // Qt's own options (-platform, -display, ...) are gone from the list by now.
    return ui::WorkstationMain(theApp, QApplication::arguments().mid(1),
                               QProcessEnvironment::systemEnvironment());
}
