/*
 * Runs the command-line tool: a dispatcher filled by the Add functions gets the arguments without
 * the program name, theApp, both output streams and a password reader, and its result becomes the
 * exit code.
 */
#include "app/CMainApp.h"
#include "cli/BackupCommand.h"
#include "cli/CliCommon.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    cli::Dispatcher dispatcher;
    cli::AddAccountCommands(dispatcher);
    cli::AddInspectionCommands(dispatcher);
    cli::AddUnitCommands(dispatcher);
    cli::AddStationCommands(dispatcher);
    cli::AddModbusCommands(dispatcher);
    cli::AddObjectCommands(dispatcher);
    cli::AddBackupCommand(dispatcher);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return dispatcher.Run(application.arguments().mid(1), theApp, out, err,
                          cli::ReadPasswordFromInput);
}
