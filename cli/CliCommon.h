#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <csignal>
#include <functional>
#include <optional>

class CMainApp;

// tavolin-cli: a table of commands ("user add", "objects list", ...) run against the stores
// of one data directory, with the login of the workstation in front of those that need it.
namespace cli {

enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,  // the command ran and failed; the reason is on standard error
    kExitUsage = 2,   // unknown command, wrong arguments or options
    kExitDenied = 3,  // login failed, or the user's group may not run the command
    kExitUnits = 4,   // a unit command ran, but a unit or a port failed (see standard error)
};

enum class Access {
    None,
    Administrator,
    // An administrator, or anybody while the store holds no account at all (the first one).
    AdministratorUnlessEmpty,
    // Any user who logs in (the observation page's commands).
    AnyUser,
    // Group 3 only (the recorder-memory commands).
    Group3,
};

// Groups 1 and 3 administer accounts and objects (3 also has the recorder-memory commands).
bool IsAdministrator(int group);

struct Context {
    CMainApp& app;
    QTextStream& out;
    QTextStream& err;
    // Reads a password after showing the prompt; nullopt at end of input.
    std::function<std::optional<QString>(const QString& prompt)> readPassword;
    bool json = false;
    // Set while the store held no account when the command started.
    bool firstAccount = false;
};

// How a command takes its data folder.
enum class FolderUse {
    Prepare,   // made when missing and checked to be usable, as the workstation does
    AsGiven,   // only chosen: the command reads it as it is or makes it itself
    Existing,  // only read: a folder that is not there is an error, never made
};

struct Command {
    QStringList words;
    QString arguments;
    QString summary;
    Access access = Access::None;
    // Options of the command that take a value ("--group"); any other option is refused.
    QStringList valueOptions;
    int minArguments = 0;
    int maxArguments = 0;
    std::function<int(Context&, const QStringList& arguments,
                      const QMap<QString, QString>& options)>
        run;
};

class Dispatcher {
public:
    // flagOptions: options of the command that take no value ("--dry-run"); given, they
    // read as "1".
    void Add(Command command, FolderUse folderUse = FolderUse::Prepare,
             QStringList flagOptions = {});
    // Runs the command line (without the program name) with the stores of app, whose data
    // directory --dir sets. Returns the exit code.
    int Run(const QStringList& arguments, CMainApp& app, QTextStream& out, QTextStream& err,
            const std::function<std::optional<QString>(const QString&)>& readPassword) const;
    QString Help() const;

private:
    bool Authorise(const Command& command, const QString& user, Context& context,
                   int& exitCode) const;

    struct Entry {
        Command command;
        FolderUse folderUse = FolderUse::Prepare;
        QStringList flagOptions;
    };
    QList<Entry> m_commands;
};

// A password from the terminal without echo, or a line of standard input when it is not a
// terminal. The clear text is never echoed, logged or taken from the command line.
std::optional<QString> ReadPasswordFromInput(const QString& prompt);

void PrintTable(QTextStream& out, const QStringList& header, const QList<QStringList>& rows);
void PrintJson(QTextStream& out, const QJsonArray& items);
// The list as a table, or as JSON items when --json was given.
void PrintList(const Context& context, const QStringList& header, const QList<QStringList>& rows,
               const QJsonArray& items);

// Catches SIGINT and SIGTERM for its lifetime: the first only sets the flag that Interrupted()
// reads, so that long work can stop where it is safe; a second one ends the process at once
// with a warning on standard error (exit code 130). The previous handling comes back after.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    static bool Interrupted();

private:
    struct sigaction m_savedInt {};
    struct sigaction m_savedTerm {};
};

void AddAccountCommands(Dispatcher& dispatcher);
void AddInspectionCommands(Dispatcher& dispatcher);
void AddUnitCommands(Dispatcher& dispatcher);
void AddStationCommands(Dispatcher& dispatcher);
void AddObjectCommands(Dispatcher& dispatcher);
void AddModbusCommands(Dispatcher& dispatcher);

}  // namespace cli
