// check, migrate: a station's health, and moving an old installation over.
#include "app/CMainApp.h"
#include "cli/CliCommon.h"
#include "station/Migration.h"
#include "station/StationFacts.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {
namespace {

using Options = QMap<QString, QString>;

// Errors first, then warnings, then notes; each in the order found.
QList<station::Finding> BySeverity(QList<station::Finding> findings) {
    // The sort must be stable to keep the order found within one severity. It also relies on the
    // severities being declared from Error down to Note.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const station::Finding& a, const station::Finding& b) {
                         return a.GetSeverity() < b.GetSeverity();
                     });
    return findings;
}

int CheckFolder(Context& context, const QStringList&, const Options&) {
    const QString folder = context.app.DataDirectory();
    QString error;
    const std::optional<QList<station::Finding>> found =
        station::CheckDataFolder(folder, QDateTime::currentDateTime(), &error);
    // No value means that the folder could not be checked at all; an empty list means that it was
    // checked and nothing was found.
    if (!found) {
        if (context.json) {
            // A script reading the JSON gets the reason there too, not an empty output.
            const QJsonObject reason{{QStringLiteral("severity"), QStringLiteral("error")},
                                     {QStringLiteral("area"), QStringLiteral("folder")},
                                     {QStringLiteral("file"), QString()},
                                     {QStringLiteral("text"), error}};
            // This has the same keys as the full report below, with its one finding counted as an
            // error, so a script can read both in the same way. A key added to one belongs in the
            // other.
            const QJsonObject report{
                {QStringLiteral("folder"), folder},
                {QStringLiteral("errors"), 1},
                {QStringLiteral("warnings"), 0},
                {QStringLiteral("notes"), 0},
                {QStringLiteral("exitCode"), int(station::kCheckUnreadable)},
                {QStringLiteral("findings"), QJsonArray{reason}},
            };
            context.out << QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
        }
        // The reason goes to the error stream in both modes, so it is seen even when the JSON is
        // sent to a file.
        context.err << error << '\n';
        return station::kCheckUnreadable;
    }
    const QList<station::Finding> findings = BySeverity(*found);
    // Worked out once and used for both the JSON field and the process's exit code, so the two
    // cannot differ.
    const int exitCode = station::ExitCodeFor(findings);
    if (context.json) {
        QJsonArray items;
        for (const station::Finding& finding : findings) {
            items.append(finding.ToJson());
        }
        const QJsonObject report{
            {QStringLiteral("folder"), folder},
            {QStringLiteral("errors"), station::CountOf(findings, station::Severity::Error)},
            {QStringLiteral("warnings"), station::CountOf(findings, station::Severity::Warning)},
            {QStringLiteral("notes"), station::CountOf(findings, station::Severity::Note)},
            {QStringLiteral("exitCode"), exitCode},
            {QStringLiteral("findings"), items},
        };
        context.out << QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
        return exitCode;
    }
    context.out << QStringLiteral("Проверка каталога данных %1\n").arg(folder);
    for (const station::Finding& finding : findings) {
        context.out << finding.Line() << '\n';
    }
    // The counts come from the same list that was printed, so the totals agree with the lines
    // above them.
    context.out << QStringLiteral("Итого: ошибок %1, предупреждений %2, сведений %3\n")
                       .arg(station::CountOf(findings, station::Severity::Error))
                       .arg(station::CountOf(findings, station::Severity::Warning))
                       .arg(station::CountOf(findings, station::Severity::Note));
    return exitCode;
}

// The station is made, but an account of the export is not in it: a script must not take
// that for a whole migration (an administrator refused cannot log in).
constexpr int kExitAccountsRefused = 4;

// Closes both successful ways out of Migrate and gives their exit code: kExitOk when no account
// was refused, otherwise kExitAccountsRefused after naming each one.
int TellRefusedAccounts(Context& context, const station::Migration& run) {
    if (run.RefusedAccounts().isEmpty()) {
        return kExitOk;
    }
    // The report is still in the output stream's buffer. Flushing it first keeps it ahead of this
    // list when both streams go to the same terminal.
    context.out.flush();
    context.err << QStringLiteral("Учетные записи экспорта не перенесены (%1):\n")
                       .arg(run.RefusedAccounts().size());
    for (const QString& refused : run.RefusedAccounts()) {
        context.err << QStringLiteral("  ") << refused << '\n';
    }
    context.err << QStringLiteral(
        "Добавьте их командой tavolin-cli --dir КАТАЛОГ user add ИМЯ "
        "или исправьте экспорт.\n");
    return kExitAccountsRefused;
}

int Migrate(Context& context, const QStringList& arguments, const Options& options) {
    // The destination is the folder the application was started with, and the source is the
    // positional argument. Without --reg the export path is an empty string.
    station::MigrationOptions migration;
    migration.strSource = arguments[0];
    migration.strRegExport = options.value(QStringLiteral("--reg"));
    migration.strDestination = context.app.DataDirectory();
    migration.bDryRun = options.contains(QStringLiteral("--dry-run"));
    // The port map is set when the option is given, and text that does not parse is a usage error.
    // This comes before the run, so nothing has been started by then.
    if (options.contains(QStringLiteral("--ports"))) {
        QString error;
        migration.ports =
            station::ParsePortsOption(options.value(QStringLiteral("--ports")), &error);
        if (!migration.ports) {
            context.err << error << '\n';
            return kExitUsage;
        }
    }
    // Declared before the run so that it outlives it: the check handed over below is this class's,
    // and an interrupt has to be noticed while the files are being moved.
    InterruptCatcher interrupts;
    station::Migration run(migration);
    run.SetInterruptedCheck(&InterruptCatcher::Interrupted);
    // Both questions below, AlreadyDone and RefusedAccounts, are about a run that has succeeded,
    // so the failure is dealt with first.
    if (!run.Run()) {
        context.err << run.ErrorText() << '\n'
                    << QStringLiteral(
                           "Каталог данных %1 не создан и не изменен; источник не "
                           "изменен.\n")
                           .arg(migration.strDestination);
        return kExitFailed;
    }
    // Repeating a finished migration is not an error: the report is shown again, followed by the
    // state of the folder now, which may have changed since.
    if (run.AlreadyDone()) {
        context.out << QStringLiteral(
                           "Этот перенос уже выполнен в %1: ничего не сделано заново. "
                           "Отчет переноса:\n\n")
                           .arg(migration.strDestination);
        context.out << run.Report() << '\n';
        context.out << QStringLiteral("Проверка сейчас:\n");
        // These findings are for reading and do not affect the exit code; a script that needs a
        // verdict on the folder gets it from the check command.
        for (const station::Finding& finding : BySeverity(run.Findings())) {
            context.out << QStringLiteral("  ") << finding.Line() << '\n';
        }
        // Refused accounts are told on a repeat as well, so a second run does not turn the code 4
        // into a success.
        return TellRefusedAccounts(context, run);
    }
    context.out << run.Report();
    // A dry run ends with its report alone, as the lines below would speak of a station and a
    // saved report that it did not make.
    if (!migration.bDryRun) {
        // Both values go in by one arg call: the destination fills each "%1" and the report's name
        // fills "%2".
        context.out << QStringLiteral("\nСтанция перенесена в %1; отчет сохранен в %1/%2\n")
                           .arg(migration.strDestination,
                                QString::fromLatin1(station::kMigrationReportName));
    }
    return TellRefusedAccounts(context, run);
}

}  // namespace

// The exit codes are spelled out in the help of both commands, so a change to the constants or to
// ExitCodeFor must be made in these texts too.
void AddStationCommands(Dispatcher& dispatcher) {
    dispatcher.Add({{"check"},
                    QStringLiteral("[--json]"),
                    QStringLiteral("проверить каталог данных: объекты, события, журналы, учетные "
                                   "записи, карту портов, сам каталог, настройки MQTT; код 0 - "
                                   "исправен, 1 - только предупреждения, 5 - есть ошибки, 6 - "
                                   "каталог не читается"),
                    Access::None,
                    {},
                    0,
                    0,
                    CheckFolder},
                   FolderUse::AsGiven);
    // The options that take a value stand in the entry itself, while --dry-run, which has none, is
    // passed in the separate list at the end. Put among the others, it would be expected to have a
    // value after it.
    dispatcher.Add(
        {{"migrate"},
         QStringLiteral("ИСТОЧНИК [--reg ЭКСПОРТ.reg] [--ports COM1=/dev/...,...] [--dry-run]"),
         QStringLiteral(
             "перенести станцию из копии каталога старой установки в новый каталог данных "
             "(--dir, он должен быть пуст или отсутствовать): файлы байт в байт под их именами, "
             "учетные записи из экспорта реестра, карта портов, отчет и проверка; --dry-run "
             "только показывает, что будет сделано. Код 0 - перенесено, 1 - не перенесено, 4 - "
             "перенесено, но учетные записи экспорта отклонены"),
         Access::None,
         {QStringLiteral("--reg"), QStringLiteral("--ports")},
         1,
         1,
         Migrate},
        FolderUse::AsGiven, {QStringLiteral("--dry-run")});
}

}  // namespace cli
