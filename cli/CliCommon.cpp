/*
 * Turns a command line into one call of a registered command, and supplies the terminal and output
 * helpers that commands share. Dispatcher::Run separates words from options, finds the matching
 * entry, checks its options and argument count, settles the data folder, logs the user in where
 * needed and calls the command with a Context. The order matters: a usage error ends the run
 * before the folder is touched, and the folder is set before the account store is read. Interrupts
 * go through one process-wide flag, set by the signal handler and cleared and read through
 * InterruptCatcher.
 */
#include "cli/CliCommon.h"

#include "app/CMainApp.h"
#include "app/DataFolder.h"
#include "platform/PortMap.h"

#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {
namespace {

// Closes the help text and has to be kept in step with ExitCode. Codes 5 and 6 belong to the check
// command and have no entry in that enum; 130 comes from NoteInterrupt and is 128 plus 2, the
// shell's usual code for a process ended by SIGINT.
const QString kExitCodes = QStringLiteral(
    "Коды завершения:\n"
    "  0  команда выполнена\n"
    "  1  команда не выполнена (причина выведена в стандартный поток ошибок)\n"
    "  2  неверная команда, аргументы или параметры\n"
    "  3  неверное имя или пароль, или группа пользователя не допускает команду\n"
    "  4  команда блоков выполнена не полностью: блок не ответил или ответил с ошибкой,\n"
    "     порт не открылся или не записался (сообщения выведены в стандартный поток ошибок)\n"
    "  5  check: в каталоге данных есть ошибки (0 - исправен, 1 - только предупреждения)\n"
    "  6  check: каталог данных не читается\n"
    "  130  повторное прерывание (Ctrl-C) команды блоков: работа остановлена немедленно\n");

// Stored by the signal handler and read by ordinary code, hence a volatile sig_atomic_t. SIGINT
// and SIGTERM share it, so one of each also counts as two signals.
volatile std::sig_atomic_t g_interrupted = 0;

// The first signal asks the work to stop where it is safe; a second one ends the process at
// once, saying what that leaves behind. Only async-signal-safe calls here.
void NoteInterrupt(int) {
    if (g_interrupted != 0) {
        static const char kCutShort[] =
            "\nПовторное прерывание: работа остановлена немедленно. Блок, с которым шла работа, "
            "мог остаться в незавершенном состоянии, его счетчик событий не сохранен.\n";
        // The text is a static array, so nothing is allocated here, and sizeof minus 1 leaves out
        // the closing zero byte. _exit then runs no destructors and flushes no buffers.
        const ssize_t written = ::write(STDERR_FILENO, kCutShort, sizeof kCutShort - 1);
        (void)written;
        ::_exit(130);
    }
    g_interrupted = 1;
}

// Restores the terminal's echo however the read ends.
class EchoOff {
public:
    // Echo goes off only when the current settings could be saved first. If either call fails,
    // m_active stays false and the destructor leaves the terminal alone. TCSAFLUSH also discards
    // typed input that has not been read yet.
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (m_active) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
        }
    }
    // A copy would restore the terminal a second time.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

// One line of standard input without its line ending: "abc\r\n" gives "abc", and a last line with
// no newline is still returned. An empty line gives an empty string, while end of input or a read
// error gives nullopt, so callers can tell them apart.
std::optional<QString> ReadLine() {
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t length = ::getline(&buffer, &capacity, stdin);
    std::optional<QString> line;
    if (length >= 0) {
        QByteArray bytes(buffer, length);
        while (bytes.endsWith('\n') || bytes.endsWith('\r')) {
            bytes.chop(1);
        }
        line = QString::fromUtf8(bytes);
        std::memset(bytes.data(), 0, static_cast<size_t>(bytes.size()));
    }
    // getline may allocate the buffer even when it returns -1, so the release stands outside the
    // length check.
    if (buffer) {
        std::memset(buffer, 0, capacity);
        std::free(buffer);
    }
    return line;
}

// Every file of the station, the port map included, comes from one folder: the one the
// workstation would take, so that both programs see the same station.
bool UseDataFolder(const QString& dirOption, FolderUse use, CMainApp& app, QTextStream& err) {
    QString error;
    const QString folder = data_folder::Choose(dirOption, QProcessEnvironment::systemEnvironment(),
                                               QDir::currentPath(), &error);
    // An empty name is how Choose reports failure, with the reason in error. Only
    // FolderUse::Prepare goes on to data_folder::Prepare; the other two uses create nothing here.
    if (folder.isEmpty() || (use == FolderUse::Prepare && !data_folder::Prepare(folder, &error))) {
        err << error << '\n';
        return false;
    }
    // A mistyped --dir of a command that only reads must not leave a new station behind.
    if (use == FolderUse::Existing && !QFileInfo(folder).isDir()) {
        err << QStringLiteral(
                   "Каталог данных %1 не найден: команда только читает и каталог "
                   "не создает (проверьте --dir)\n")
                   .arg(folder);
        return false;
    }
    // The warning does not stop the command. AsGiven skips it, as it skips the existence check,
    // because such a command may make the folder itself.
    if (use != FolderUse::AsGiven) {
        if (const QString warning = data_folder::SharingWarning(folder); !warning.isEmpty()) {
            err << warning << '\n';
        }
    }
    // Reached only after the checks above have passed, so a refused folder is never handed to the
    // app or the port map.
    app.SetDataDirectory(folder);
    platform::PortMap::SetFolder(folder);
    return true;
}

}  // namespace

// The rule itself lives in accounts, so the command line keeps no group list of its own.
bool IsAdministrator(int group) {
    return accounts::IsAdministratorGroup(group);
}

// Piped or redirected input is read with no prompt. On a terminal the prompt goes to standard
// error, which keeps it out of redirected command output.
std::optional<QString> ReadPasswordFromInput(const QString& prompt) {
    if (!::isatty(STDIN_FILENO)) {
        return ReadLine();
    }
    std::fprintf(stderr, "%s", prompt.toUtf8().constData());
    std::fflush(stderr);
    std::optional<QString> line;
    {
        // The inner block brings echo back before the newline below is printed; that newline
        // stands in for the Enter key, which was not echoed.
        EchoOff echoOff;
        line = ReadLine();
    }
    std::fprintf(stderr, "\n");
    return line;
}

InterruptCatcher::InterruptCatcher() {
    // Cleared before the handlers are installed: a signal left over from an earlier catcher would
    // otherwise make the next one end the process at once.
    g_interrupted = 0;
    // Zeroed flags mean no SA_RESTART, so a blocking system call can return with EINTR when the
    // first signal arrives.
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &m_savedInt);
    ::sigaction(SIGTERM, &action, &m_savedTerm);
}

// The flag is left as it is, so Interrupted() still answers for the finished work until the next
// catcher is constructed.
InterruptCatcher::~InterruptCatcher() {
    ::sigaction(SIGINT, &m_savedInt, nullptr);
    ::sigaction(SIGTERM, &m_savedTerm, nullptr);
}

bool InterruptCatcher::Interrupted() {
    return g_interrupted != 0;
}

// Takes two passes, since column widths are known only after all rows have been seen. Rows should
// have no more cells than the header, because widths are kept per header title.
void PrintTable(QTextStream& out, const QStringList& header, const QList<QStringList>& rows) {
    QList<qsizetype> widths;
    for (const QString& title : header) {
        widths.append(title.size());
    }
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    const auto printRow = [&](const QStringList& cells) {
        QString line;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            // Two blanks separate columns, and the last cell is not padded, so lines have no
            // trailing blanks. With the title "Ид" and the cell "105" the column width is 3 and
            // each cell is padded to 5.
            line += i + 1 < cells.size() ? cells[i].leftJustified(widths[i] + 2) : cells[i];
        }
        out << line << '\n';
    };
    printRow(header);
    for (const QStringList& row : rows) {
        printRow(row);
    }
    out.flush();
}

void PrintJson(QTextStream& out, const QJsonArray& items) {
    out << QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Indented));
    out.flush();
}

// The caller builds both forms beforehand and only one is printed, so rows and items should
// describe the same list.
void PrintList(const Context& context, const QStringList& header, const QList<QStringList>& rows,
               const QJsonArray& items) {
    if (context.json) {
        PrintJson(context.out, items);
    } else {
        PrintTable(context.out, header, rows);
    }
}

// Registration order counts: Help lists commands in it, and Run takes the first entry that
// matches.
void Dispatcher::Add(Command command, FolderUse folderUse, QStringList flagOptions) {
    m_commands.append({std::move(command), folderUse, std::move(flagOptions)});
}

QString Dispatcher::Help() const {
    QString text = QStringLiteral(
        "Использование: tavolin-cli [--dir КАТАЛОГ] [--user ИМЯ] [--json] КОМАНДА "
        "[АРГУМЕНТЫ]\n\n"
        "  --dir КАТАЛОГ  каталог данных, как у tavolin: объекты, события, учетные записи,\n"
        "                 журналы и карта портов Tavolin_01.ports; создается, если его нет.\n"
        "                 По умолчанию $XDG_DATA_HOME/tavolin, без XDG_DATA_HOME\n"
        "                 ~/.local/share/tavolin\n"
        "  --user ИМЯ     учетная запись для входа; пароль читается с терминала без эха,\n"
        "                 а если ввод не терминал - строкой из стандартного ввода\n"
        "  --json         вывод списков в JSON\n"
        "  --objects ИД,...  объекты для команд блоков (по умолчанию все объекты\n"
        "                 ObjectsConfig.dat); команда идет на все их порты сразу, по потоку\n"
        "                 на порт; порты - из Tavolin_01.ports каталога данных.\n"
        "                 Команды блоков требуют входа (--user) пользователя любой группы,\n"
        "                 dump, clear-recorder и write-byte - группы 3\n"
        "  --trace ФАЙЛ   трасса линий команды блоков: каждый отправленный и принятый кадр\n"
        "                 строкой (порт, время в мс, -> или <-, адрес, байты, смысл, КС);\n"
        "                 - значит стандартный вывод; только группы 1 и 3\n"
        "  --help         эта справка\n"
        "  --version      версия программы\n\n"
        "Команды:\n");
    for (const Entry& entry : m_commands) {
        const Command& command = entry.command;
        QString usage = command.words.join(QChar(' '));
        if (!command.arguments.isEmpty()) {
            usage += QChar(' ') + command.arguments;
        }
        // The six blanks set the summary under its usage line, and a summary of several lines has
        // to carry the same indent after its own line breaks. Passing both values to one arg call
        // keeps a "%1" inside the usage from being replaced.
        text += QStringLiteral("  %1\n      %2\n").arg(usage, command.summary);
    }
    return text + QChar('\n') + kExitCodes;
}

// Returns true when the command may run. Otherwise it has set exitCode, which Run returns as it
// is.
bool Dispatcher::Authorise(const Command& command, const QString& user, Context& context,
                           int& exitCode) const {
    if (command.access == Access::None) {
        return true;
    }
    if (command.access == Access::AdministratorUnlessEmpty) {
        QString error;
        const std::optional<platform::KeyNode> root =
            platform::KeyStore(context.app.AccountStorePath()).Read(&error);
        // An unreadable store is a failure and is not treated as empty, since an empty one lets
        // the command run without a login.
        if (!root) {
            context.err << error << '\n';
            exitCode = kExitFailed;
            return false;
        }
        context.firstAccount = accounts::CountAccounts(*root) == 0;
        // With accounts present, control falls through to the login below and ends at the same
        // administrator check as Access::Administrator.
        if (context.firstAccount) {
            return true;
        }
    }
    if (user.isEmpty()) {
        context.err
            << (command.access == Access::AnyUser
                    ? QStringLiteral("Команда требует входа: укажите --user ИМЯ\n")
                : command.access == Access::Group3
                    ? QStringLiteral("Команда требует входа пользователя группы 3: укажите --user "
                                     "ИМЯ\n")
                    : QStringLiteral("Команда требует входа администратора: укажите --user ИМЯ\n"));
        exitCode = kExitUsage;
        return false;
    }
    const std::optional<QString> password =
        context.readPassword(QStringLiteral("Пароль пользователя %1: ").arg(user));
    // End of input instead of a password counts as a refused login, and Login is not called.
    if (!password || !context.app.Login(user, *password)) {
        exitCode = kExitDenied;
        return false;
    }
    if (command.access == Access::AnyUser) {
        return true;
    }
    if (command.access == Access::Group3) {
        if (context.app.UserGroup() == 3) {
            return true;
        }
        context.err << QStringLiteral(
                           "Пользователь %1 (группа %2): команда доступна только группе 3\n")
                           .arg(user, QString::number(context.app.UserGroup()));
        exitCode = kExitDenied;
        return false;
    }
    if (!IsAdministrator(context.app.UserGroup())) {
        context.err << QStringLiteral("Пользователь %1 (группа %2) не администратор\n")
                           .arg(user, QString::number(context.app.UserGroup()));
        exitCode = kExitDenied;
        return false;
    }
    return true;
}

// For example, "journal 5 --csv -" gives the words journal and 5 and the option --csv with the
// value "-". The words matched to the command are then cut off, leaving 5 as its argument.
int Dispatcher::Run(
    const QStringList& arguments, CMainApp& app, QTextStream& out, QTextStream& err,
    const std::function<std::optional<QString>(const QString&)>& readPassword) const {
    QStringList words;
    QMap<QString, QString> options;
    QString user;
    bool json = false;
    QStringList flags;
    // The command is not known until all words are collected, so the flags of all entries are
    // pooled. A flag of one command must therefore not share its name with a value option of
    // another, which would lose its value.
    for (const Entry& entry : m_commands) {
        flags += entry.flagOptions;
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            out << Help();
            out.flush();
            return kExitOk;
        }
        if (argument == QLatin1String("--version")) {
            out << QStringLiteral("tavolin-cli %1\n").arg(QLatin1String(TAVOLIN_VERSION));
            out.flush();
            return kExitOk;
        }
        if (argument == QLatin1String("--json")) {
            json = true;
        } else if (flags.contains(argument)) {
            options.insert(argument, QStringLiteral("1"));
        } else if (argument.startsWith(QLatin1String("--"))) {
            if (i + 1 >= arguments.size()) {
                err << QStringLiteral("Параметру %1 не задано значение\n").arg(argument);
                return kExitUsage;
            }
            // The next argument is taken as the value whatever it looks like, and a repeated
            // option keeps its last value.
            options.insert(argument, arguments[++i]);
        } else {
            words.append(argument);
        }
    }
    // The command's words must be the beginning of the given words. If one command's words begin
    // another's, the longer one has to be registered first.
    const auto matches = [&](const Entry& entry) {
        return words.size() >= entry.command.words.size() &&
               words.first(entry.command.words.size()) == entry.command.words;
    };
    auto found = std::find_if(m_commands.begin(), m_commands.end(), matches);
    if (found == m_commands.end()) {
        err << (words.isEmpty() ? QStringLiteral("Не задана команда\n")
                                : QStringLiteral("Неизвестная команда: %1\n").arg(words.join(' ')))
            << QStringLiteral("Справка: tavolin-cli --help\n");
        return kExitUsage;
    }
    const Command& command = found->command;
    const QStringList commandArguments = words.mid(command.words.size());
    QMap<QString, QString> commandOptions;
    // The pooled parsing above accepts any option, so here each is checked against the command
    // found; --dir and --user are consumed by Run and not passed on.
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (it.key() == QLatin1String("--dir")) {
            continue;
        } else if (it.key() == QLatin1String("--user")) {
            user = it.value();
        } else if (command.valueOptions.contains(it.key()) ||
                   found->flagOptions.contains(it.key())) {
            commandOptions.insert(it.key(), it.value());
        } else {
            err << QStringLiteral("Неизвестный параметр %1 команды %2\n")
                       .arg(it.key(), command.words.join(' '));
            return kExitUsage;
        }
    }
    if (commandArguments.size() < command.minArguments ||
        commandArguments.size() > command.maxArguments) {
        err << QStringLiteral("Использование: tavolin-cli %1 %2\n")
                   .arg(command.words.join(' '), command.arguments);
        return kExitUsage;
    }
    // An absent --dir reaches Choose as an empty string.
    if (!UseDataFolder(options.value(QStringLiteral("--dir")), found->folderUse, app, err)) {
        err.flush();
        return kExitFailed;
    }
    // firstAccount starts false; Authorise sets it when it finds the store without accounts.
    Context context{app, out, err, readPassword, json, false};
    int exitCode = kExitOk;
    if (!Authorise(command, user, context, exitCode)) {
        err.flush();
        return exitCode;
    }
    exitCode = command.run(context, commandArguments, commandOptions);
    out.flush();
    err.flush();
    return exitCode;
}

}  // namespace cli
