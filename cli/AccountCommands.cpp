// user list|add|passwd|group|del|import: account administration on the account store.
#include "app/AccountImport.h"
#include "app/CMainApp.h"
#include "cli/CliCommon.h"

#include <unistd.h>
#include <QFile>
#include <QJsonObject>
#include <QMap>

namespace cli {
namespace {

using Options = QMap<QString, QString>;

// Gives only a label for how the password is stored, so the list can show it without revealing the
// stored bytes. Empty is tested first and reported as "none"; a non-empty value that
// IsHashedPassword does not recognise is shown as "plain".
QString PasswordForm(const QByteArray& stored) {
    if (stored.isEmpty()) {
        return QStringLiteral("none");
    }
    return accounts::IsHashedPassword(stored) ? QStringLiteral("argon2id")
                                              : QStringLiteral("plain");
}

// Turns command-line text into a group number from 1 to 3, or prints the reason and returns
// nothing. Callers answer nothing with kExitUsage, since the fault is in how the command was
// typed.
std::optional<int> GroupArgument(Context& context, const QString& text) {
    bool ok = false;
    const int group = text.toInt(&ok);
    // The ok flag is needed besides the range: text that is no number, such as "2x", fails the
    // conversion, while "0" and "4" convert and are stopped by the bounds.
    if (!ok || group < 1 || group > 3) {
        context.err << QStringLiteral("Группа должна быть 1, 2 или 3, а не \"%1\"\n").arg(text);
        return std::nullopt;
    }
    return group;
}

// The new password, asked twice on a terminal; refused when empty or when the two differ.
std::optional<QString> NewPassword(Context& context, const QString& name) {
    const std::optional<QString> password =
        context.readPassword(QStringLiteral("Новый пароль пользователя %1: ").arg(name));
    // A failed read and an empty entry end the same way, so no caller receives an empty password.
    if (!password || password->isEmpty()) {
        context.err << QStringLiteral("Пароль не введен\n");
        return std::nullopt;
    }
    // The repeat guards against a typing slip, so it is asked only when standard input is a
    // terminal. With a pipe or a file as input, the password is read once.
    if (::isatty(STDIN_FILENO)) {
        const std::optional<QString> again =
            context.readPassword(QStringLiteral("Повторите пароль: "));
        // Two optionals are compared here: password is known to hold a value, so a second read
        // that returned nothing also counts as a mismatch.
        if (again != password) {
            context.err << QStringLiteral("Пароли не совпадают\n");
            return std::nullopt;
        }
    }
    return password;
}

// The loaded account of that name (letter case ignored), or -1 with the login's message.
int LoadedUser(Context& context, const QString& name) {
    // The accounts are loaded before the search, and the index returned refers to that loaded
    // list. It stays meaningful only until the list is reloaded or an entry is removed.
    context.app.LoadUsers();
    const int index = context.app.FindUser(name);
    if (index < 0) {
        context.err << context.app.LoginMessage(CMainApp::LoginResult::UnknownUser) << '\n';
    }
    return index;
}

// False, with the reason, when the account at index is the only administrator: demoted or
// deleted, it would leave a station nobody could administer, as no command could add one.
bool OtherAdministratorLeft(Context& context, int index) {
    const QList<UserAccount>& users = context.app.Users();
    for (int i = 0; i < users.size(); ++i) {
        // The account at index is left out because it is the one about to lose its rights. With
        // groups 1, 2, 2 and index 0 the loop finds nobody and the change is refused; with groups
        // 1, 2, 3 the last account is enough.
        if (i != index && IsAdministrator(users[i].nGroup)) {
            return true;
        }
    }
    context.err << QStringLiteral(
                       "%1 - единственный администратор (группа 1 или 3): без него "
                       "учетными записями и объектами некому будет управлять. Сначала "
                       "назначьте администратором другую учетную запись\n")
                       .arg(users[index].szName);
    return false;
}

// Last step of add, passwd and group: hands the one changed account to StoreUsers and prints the
// success text only after that call succeeds, so a failed write is never announced as done.
int StoreOne(Context& context, int index, const QString& done) {
    if (!context.app.StoreUsers({context.app.Users()[index]})) {
        return kExitFailed;
    }
    context.out << done << '\n';
    return kExitOk;
}

int ListUsers(Context& context, const QStringList&, const Options&) {
    context.app.LoadUsers();
    QList<QStringList> rows;
    QJsonArray items;
    for (const UserAccount& account : context.app.Users()) {
        // Both forms are filled in one pass, so they agree in order and content. The group is text
        // in the table row but stays a number in the JSON item.
        rows.append(
            {account.szName, QString::number(account.nGroup), PasswordForm(account.szPassword)});
        items.append(QJsonObject{{QStringLiteral("name"), account.szName},
                                 {QStringLiteral("group"), account.nGroup},
                                 {QStringLiteral("password"), PasswordForm(account.szPassword)}});
    }
    PrintList(context, {QStringLiteral("Имя"), QStringLiteral("Группа"), QStringLiteral("Пароль")},
              rows, items);
    return kExitOk;
}

// The checks run from cheap to costly: group, name, duplicate, and only then the password prompt,
// so nobody types a password for an account that would be refused anyway.
int AddUser(Context& context, const QStringList& arguments, const Options& options) {
    const QString& name = arguments[0];
    // The first account of an empty store must be able to administer the others.
    const QString defaultGroup = context.firstAccount ? QStringLiteral("1") : QStringLiteral("2");
    // Without --group the default goes through the same check as typed text. On an empty store an
    // explicit "--group 2" passes here and is refused by the first-account rule below.
    const std::optional<int> group =
        GroupArgument(context, options.value(QStringLiteral("--group"), defaultGroup));
    if (!group) {
        return kExitUsage;
    }
    // An operator alone in the store could administer nothing, and no command could add an
    // administrator after it: only deleting the store would get out.
    if (context.firstAccount && !IsAdministrator(*group)) {
        context.err << QStringLiteral(
            "Первая учетная запись должна быть администратором (группа 1 или 3): иначе "
            "учетными записями и объектами некому будет управлять\n");
        return kExitUsage;
    }
    // An empty name is refused even if NameProblem reports nothing; value_or then supplies the
    // message.
    if (std::optional<QString> problem = accounts::NameProblem(name); problem || name.isEmpty()) {
        context.err << problem.value_or(QStringLiteral("Введите имя пользователя !")) << '\n';
        return kExitFailed;
    }
    context.app.LoadUsers();
    // The duplicate check needs the accounts loaded just above; before that it would not reflect
    // the store.
    if (context.app.UserExists(name)) {
        context.err << QStringLiteral("Пользователь уже существует в БД ! Введите другое имя\n");
        return kExitFailed;
    }
    const std::optional<QString> password = NewPassword(context, name);
    if (!password) {
        return kExitFailed;
    }
    // A negative index means the account was not added, so there is nothing to store; otherwise
    // the index selects the new entry for StoreOne.
    const int index = context.app.AddUser(name, *password, *group);
    if (index < 0) {
        return kExitFailed;
    }
    return StoreOne(
        context, index,
        QStringLiteral("Учетная запись %1 (группа %2) создана").arg(name, QString::number(*group)));
}

int ChangePassword(Context& context, const QStringList& arguments, const Options&) {
    const int index = LoadedUser(context, arguments[0]);
    if (index < 0) {
        return kExitFailed;
    }
    const std::optional<QString> password = NewPassword(context, arguments[0]);
    // The order of the two tests matters: the password is dereferenced only when one was obtained.
    // A refused change stops before anything is stored.
    if (!password || !context.app.SetUserPassword(*password, index)) {
        return kExitFailed;
    }
    // The message takes the name from the account, not from the argument: the lookup ignores
    // letter case, so the typed spelling may differ.
    return StoreOne(context, index,
                    QStringLiteral("Пароль %1 изменен").arg(context.app.Users()[index].szName));
}

int ChangeGroup(Context& context, const QStringList& arguments, const Options&) {
    // The group is parsed before the accounts are loaded, so a mistyped number ends as a usage
    // error without touching the store.
    const std::optional<int> group = GroupArgument(context, arguments[1]);
    if (!group) {
        return kExitUsage;
    }
    const int index = LoadedUser(context, arguments[0]);
    if (index < 0) {
        return kExitFailed;
    }
    // Only a step from administrator to non-administrator needs the search for another one. The
    // sole administrator may move from group 1 to 3, but a move to 2 is refused.
    // OtherAdministratorLeft comes last because it prints the refusal itself.
    if (!IsAdministrator(*group) && IsAdministrator(context.app.Users()[index].nGroup) &&
        !OtherAdministratorLeft(context, index)) {
        return kExitFailed;
    }
    context.app.SetUserGroup(*group, index);
    return StoreOne(context, index,
                    QStringLiteral("Группа %1: %2")
                        .arg(context.app.Users()[index].szName, QString::number(*group)));
}

int DeleteUser(Context& context, const QStringList& arguments, const Options&) {
    const int index = LoadedUser(context, arguments[0]);
    if (index < 0) {
        return kExitFailed;
    }
    // Deleting an ordinary account skips the search, so the refusal text cannot appear for it.
    if (IsAdministrator(context.app.Users()[index].nGroup) &&
        !OtherAdministratorLeft(context, index)) {
        return kExitFailed;
    }
    // The name is copied before the deletion, because afterwards the index no longer refers to
    // this account: it may denote another entry or lie past the end.
    const QString name = context.app.Users()[index].szName;
    context.app.DeleteUser(index);
    // StoreOne does not fit here, as it stores the account found at an index and this one has been
    // removed; SaveUsers is called for the list instead.
    if (!context.app.SaveUsers()) {
        return kExitFailed;
    }
    context.out << QStringLiteral("Учетная запись %1 удалена\n").arg(name);
    return kExitOk;
}

// Works on the store through its path and does not load the account list first, unlike the other
// commands here. The export is parsed completely before the import starts.
int ImportUsers(Context& context, const QStringList& arguments, const Options&) {
    QFile file(arguments[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        context.err << arguments[0] << QStringLiteral(": ") << file.errorString() << '\n';
        return kExitFailed;
    }
    QString error;
    const std::optional<QList<account_import::ExportedAccount>> exported =
        account_import::ParseRegExport(file.readAll(), &error);
    // Stays empty if either parsing or importing fails. Both steps report through the same error
    // string, so the single check below covers them.
    std::optional<account_import::Summary> summary;
    if (exported) {
        summary = account_import::ImportAccounts(context.app.AccountStorePath(), *exported, &error);
    }
    if (!summary) {
        context.err << error << '\n';
        return kExitFailed;
    }
    context.out
        << QStringLiteral("Импортировано учетных записей: %1\n").arg(summary->imported.size());
    for (const QString& line : summary->imported) {
        context.out << QStringLiteral("  ") << line << '\n';
    }
    context.out << QStringLiteral("Отклонено: %1\n").arg(summary->refused.size());
    for (const QString& line : summary->refused) {
        context.out << QStringLiteral("  ") << line << '\n';
    }
    // A partial import still counts as a failure for the exit code: with three accounts imported
    // and one refused, both lists are printed and kExitFailed is returned, so a script can notice
    // the refusal.
    return summary->refused.isEmpty() ? kExitOk : kExitFailed;
}

}  // namespace

// The two numbers in each entry are the argument counts its handler relies on: handlers read
// arguments[0], and ChangeGroup also arguments[1], without checking the size. Change them together
// with the handler.
void AddAccountCommands(Dispatcher& dispatcher) {
    dispatcher.Add({{"user", "list"},
                    QString(),
                    QStringLiteral("учетные записи: имя, группа, форма пароля"),
                    Access::Administrator,
                    {},
                    0,
                    0,
                    ListUsers},
                   FolderUse::Existing);
    // AdministratorUnlessEmpty lets the first account be created when nobody exists yet to log in;
    // AddUser then requires that account to be an administrator.
    dispatcher.Add({{"user", "add"},
                    QStringLiteral("ИМЯ [--group 1|2|3]"),
                    QStringLiteral("создать учетную запись (группа 2; первая запись пустого "
                                   "хранилища - без входа, группа 1 или 3)"),
                    Access::AdministratorUnlessEmpty,
                    {QStringLiteral("--group")},
                    1,
                    1,
                    AddUser});
    dispatcher.Add({{"user", "passwd"},
                    QStringLiteral("ИМЯ"),
                    QStringLiteral("сменить пароль учетной записи"),
                    Access::Administrator,
                    {},
                    1,
                    1,
                    ChangePassword});
    dispatcher.Add({{"user", "group"},
                    QStringLiteral("ИМЯ 1|2|3"),
                    QStringLiteral("сменить группу учетной записи"),
                    Access::Administrator,
                    {},
                    2,
                    2,
                    ChangeGroup});
    dispatcher.Add({{"user", "del"},
                    QStringLiteral("ИМЯ"),
                    QStringLiteral("удалить учетную запись"),
                    Access::Administrator,
                    {},
                    1,
                    1,
                    DeleteUser});
    dispatcher.Add({{"user", "import"},
                    QStringLiteral("ФАЙЛ.reg"),
                    QStringLiteral("перенести учетные записи из экспорта реестра (REGEDIT4 или "
                                   "версии 5); код 1, если какие-то записи отклонены"),
                    Access::AdministratorUnlessEmpty,
                    {},
                    1,
                    1,
                    ImportUsers});
}

}  // namespace cli
