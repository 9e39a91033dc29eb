// The account list of the application context, its store, the default account and the
// login check.
#include "app/CMainApp.h"

#include "platform/OperatorMessages.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

// SaveUsers puts one of these three texts per edit into its message when the store update fails.
const QString kAddError = QStringLiteral("Ошибка при создании учетной записи %1 !");
const QString kChangeError = QStringLiteral("Ошибка при изменении учетной записи %1 !");
const QString kDeleteError = QStringLiteral("Ошибка при удалении учетной записи %1 !");

// One change of this program to the account list since it was loaded or saved.
struct AccountEdit {
    enum class Kind { Add, Change, Delete };
    Kind kind;
    // For Delete this is the copy from the saved list, for Add and Change the row as edited.
    UserAccount account;
};

// The comparison is case-sensitive, where FindUser leaves it to platform::SameKeyName. The result
// points into the list and holds only while that list is not changed.
const UserAccount* FindExactly(const QList<UserAccount>& list, const QString& name) {
    for (const UserAccount& account : list) {
        if (account.szName == name) {
            return &account;
        }
    }
    return nullptr;
}

// Accounts are told apart by their exact name: a hand-edited store may hold names that differ
// only in letter case, and an account renamed on the page is one deleted and one added.
QList<AccountEdit> EditsBetween(const QList<UserAccount>& saved, const QList<UserAccount>& now) {
    // Deletions are collected first and SaveUsers applies the edits in this order, so a renamed
    // account has its old key removed before its new name is looked up. Saved {a, b} against {c, b
    // with another group} gives Delete a, Add c, Change b.
    QList<AccountEdit> edits;
    for (const UserAccount& old : saved) {
        if (!FindExactly(now, old.szName)) {
            edits.append({AccountEdit::Kind::Delete, old});
        }
    }
    for (const UserAccount& account : now) {
        if (account.szName.isEmpty()) {
            continue;  // a fresh row whose name was never entered
        }
        const UserAccount* old = FindExactly(saved, account.szName);
        if (!old) {
            edits.append({AccountEdit::Kind::Add, account});
        } else if (*old != account) {
            edits.append({AccountEdit::Kind::Change, account});
        }
    }
    return edits;
}

void ShowStoreError(const QString& reason) {
    platform::ShowOperatorMessage(
        QStringLiteral("Ошибка работы с файлом учетных записей: ") + reason + QStringLiteral(" !"),
        platform::MessageIcon::Error);
}

// The first line of the installation's initial-password file, or nullopt without one.
std::optional<QString> ReadInitialPassword(const QString& path) {
    QFile file(path);
    // Any open failure counts as no file. An existing but empty file gives an empty string
    // instead, which EnsureDefaultAccount passes on to accounts::PasswordProblem.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // UTF-8 needs at most four bytes for a character, and the other two leave room for CR LF. A
    // longer line is cut at this bound, not refused.
    QByteArray line = file.readLine(accounts::kMaxPasswordLength * 4 + 2);
    // Takes off LF and CRLF alike: a line ending in CRLF loses the LF, then the CR. Trailing
    // spaces stay, as part of the password.
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

// "--dir FOLDER " for a command the operator copies into a shell, or nothing for the working
// directory; a folder with anything a shell would read specially is put in single quotes.
QString CliDirOption(const QString& folder) {
    if (folder.isEmpty()) {
        return QString();
    }
    // With Unicode properties \w also takes letters outside ASCII, so a folder with a Cyrillic
    // name stays unquoted, while a space, a dollar sign or a quote leads to quoting.
    static const QRegularExpression plain(QStringLiteral("^[\\w./+,:@%=-]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString quoted = folder;
    if (!plain.match(folder).hasMatch()) {
        // Nothing can be escaped inside single quotes, so each quote in the name closes the
        // quoting, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
        quoted = QChar('\'') + QString(folder).replace(QChar('\''), QStringLiteral("'\\''")) +
                 QChar('\'');
    }
    // The space at the end belongs to the option, so LoginMessage can put the result straight
    // before "user add" whether it is empty or not.
    return QStringLiteral("--dir %1 ").arg(quoted);
}

}  // namespace

QString CMainApp::AccountStorePath() const {
    return DataFilePath(QString::fromLatin1(accounts::kStoreFileName));
}

// Returns 0 with a message when the store cannot be read, and 0 silently when it has no users key
// yet. Rows already in the lists stay, since the loaded ones are appended.
int CMainApp::LoadUsers() {
    QString error;
    const std::optional<platform::KeyNode> root =
        platform::KeyStore(AccountStorePath()).Read(&error);
    if (!root) {
        ShowStoreError(error);
        return 0;
    }
    if (!root->Find(accounts::kUsersKey)) {
        return 0;
    }
    const QList<UserAccount> loaded = accounts::ReadAccounts(*root);
    m_arrUsers.append(loaded);
    // The same rows become the baseline against which SaveUsers works out what was edited.
    m_arrSavedUsers.append(loaded);
    return 1;
}

// Writes the given list directly, without the comparison SaveUsers makes. Neither m_arrUsers nor
// m_arrSavedUsers is touched, so a later SaveUsers still compares against the former baseline.
bool CMainApp::StoreUsers(const QList<UserAccount>& list) {
    QString error;
    if (!platform::KeyStore(AccountStorePath())
             .Update([&](platform::KeyNode& root) { return accounts::StoreAccounts(root, list); },
                     &error)) {
        ShowStoreError(error);
        return false;
    }
    return true;
}

// Replays only the edits made here on the tree that Update hands in, so accounts changed by other
// programs keep their changes unless they were edited here too. Returns 1 only when every edit was
// accepted. When a new name turns out to be taken, the result is 0 although the other edits are
// stored.
int CMainApp::SaveUsers() {
    const QList<AccountEdit> edits = EditsBetween(m_arrSavedUsers, m_arrUsers);
    // This check runs before the store is opened, so one row without a password holds back the
    // whole save.
    for (const AccountEdit& edit : edits) {
        const UserAccount* old = FindExactly(m_arrSavedUsers, edit.account.szName);
        // A name missing from the saved list counts as a newly set password. An old account with
        // an empty password may thus change its group, but once renamed it needs a password.
        const bool passwordSet = !old || old->szPassword != edit.account.szPassword;
        // Only an account without a password from an old store may stay without one.
        if (edit.kind != AccountEdit::Kind::Delete && passwordSet &&
            edit.account.szPassword.isEmpty()) {
            platform::ShowOperatorMessage(
                QStringLiteral("Учетная запись %1: не задан пароль. Введите пароль и сохраните "
                               "снова !")
                    .arg(edit.account.szName));
            return 0;
        }
    }
    // The callback below fills these through its reference capture; they are read after Update
    // returns.
    QStringList taken;
    QList<UserAccount> stored;
    QString error;
    bool lastAdministrator = false;
    const auto anyAdministrator = [](const QList<UserAccount>& list) {
        return std::any_of(list.begin(), list.end(), [](const UserAccount& account) {
            return accounts::IsAdministratorGroup(account.nGroup);
        });
    };
    const bool saved =
        platform::KeyStore(AccountStorePath())
            .Update(
                [&](platform::KeyNode& root) {
                    // Taken before the edits are applied: only losing the last administrator is
                    // refused, so a store that had none to begin with can still be saved.
                    const bool hadAdministrator = anyAdministrator(accounts::ReadAccounts(root));
                    bool changed = false;
                    for (const AccountEdit& edit : edits) {
                        const QString& name = edit.account.szName;
                        if (edit.kind == AccountEdit::Kind::Delete) {
                            // The call stands to the left of || so that it runs even when changed
                            // is already true; the other way round, edits after the first would be
                            // skipped.
                            changed = accounts::RemoveAccountKey(root, name) || changed;
                            continue;
                        }
                        platform::KeyNode* key = accounts::FindAccountKeyExactFirst(root, name);
                        if (key && edit.kind == AccountEdit::Kind::Add) {
                            // Made by another program meanwhile: not ours.
                            taken.append(name);
                            continue;
                        }
                        // An Add gets here for a free name, a Change when another program has
                        // deleted the account meanwhile; the edit then brings that account back.
                        if (!key) {
                            key = &root.Create(accounts::kUsersKey).Create(name);
                            changed = true;
                        }
                        changed = accounts::WriteAccountValues(*key, edit.account) || changed;
                    }
                    // Read back from the edited tree, so the list combines these edits with what
                    // other programs stored.
                    stored = accounts::ReadAccounts(root);
                    // Accounts without an administrator left nobody to administer them, and no
                    // command could add one: such a save stores nothing.
                    if (hadAdministrator && !stored.isEmpty() && !anyAdministrator(stored)) {
                        // Returning false means there is nothing to write, and Update still
                        // reports success. This flag is what tells a refused save from one without
                        // changes. Deleting all accounts is not refused, because stored is then
                        // empty.
                        lastAdministrator = true;
                        return false;
                    }
                    return changed;
                },
                &error);
    // The lists are left as edited on this return and on the store error below, so the operator
    // can correct the rows and save again.
    if (saved && lastAdministrator) {
        platform::ShowOperatorMessage(
            QStringLiteral("Без администратора (группа 1 или 3) учетными записями и объектами "
                           "некому будет управлять. Оставьте администратором хотя бы одну учетную "
                           "запись и сохраните снова !"));
        return 0;
    }
    if (!saved) {
        QStringList failures;
        // The update succeeds or fails as a whole, so each edit gets its line.
        for (const AccountEdit& edit : edits) {
            const QString& text = edit.kind == AccountEdit::Kind::Add      ? kAddError
                                  : edit.kind == AccountEdit::Kind::Change ? kChangeError
                                                                           : kDeleteError;
            failures.append(text.arg(edit.account.szName));
        }
        // With no edits the update can still fail, and the message then needs a line of its own.
        if (failures.isEmpty()) {
            failures.append(QStringLiteral("Ошибка при чтении учетных записей !"));
        }
        platform::ShowOperatorMessage(failures.join(QChar('\n')) + QStringLiteral("\n") + error,
                                      platform::MessageIcon::Error);
        return 0;
    }
    // The list shows the store as it is now, other programs' changes included.
    m_arrUsers = stored;
    // With both lists equal the next comparison starts from no edits. Rows without a name, which
    // EditsBetween passes over, disappear from the list here.
    m_arrSavedUsers = stored;
    if (!taken.isEmpty()) {
        platform::ShowOperatorMessage(
            QStringLiteral("Пользователь уже существует в БД ! Введите другое имя: %1")
                .arg(taken.join(QStringLiteral(", "))));
        return 0;
    }
    return 1;
}

// Returns the index of the new row, or -1 after telling the operator why. A name already in the
// list is not refused here; UserExists answers that. The row stays in memory until SaveUsers.
int CMainApp::AddUser(const QString& name, const QString& password, int group) {
    if (std::optional<QString> problem = accounts::NameProblem(name)) {
        platform::ShowOperatorMessage(*problem);
        return -1;
    }
    UserAccount account{name, {}, group};
    m_arrUsers.append(account);
    const int index = static_cast<int>(m_arrUsers.size() - 1);
    // A fresh row of the users page has no password until one is entered.
    if (!password.isEmpty() && !SetUserPassword(password, index)) {
        m_arrUsers.removeLast();
        return -1;
    }
    return index;
}

// Returns the number of rows left, also when the index is out of range and nothing was removed.
// Rows after the deleted one move down by one, so indexes held by the caller must be renewed.
int CMainApp::DeleteUser(int index) {
    if (IsUserIndex(index)) {
        m_arrUsers.removeAt(index);
    }
    return static_cast<int>(m_arrUsers.size());
}

bool CMainApp::SetUserName(const QString& name, int index) {
    if (!IsUserIndex(index)) {
        return false;
    }
    if (std::optional<QString> problem = accounts::NameProblem(name)) {
        platform::ShowOperatorMessage(*problem);
        return false;
    }
    m_arrUsers[index].szName = name;
    return true;
}

bool CMainApp::SetUserPassword(const QString& password, int index) {
    if (!IsUserIndex(index)) {
        return false;
    }
    if (std::optional<QString> problem = accounts::PasswordProblem(password)) {
        platform::ShowOperatorMessage(*problem);
        return false;
    }
    QByteArray stored = accounts::HashPassword(password);
    // An empty result means that hashing failed. Storing it would leave the account looking like
    // one without a password, so the former value is kept.
    if (stored.isEmpty()) {
        platform::ShowOperatorMessage(QStringLiteral("Не хватает памяти для защиты пароля !"),
                                      platform::MessageIcon::Error);
        return false;
    }
    m_arrUsers[index].szPassword = stored;
    return true;
}

// The group is taken as given and a bad index is ignored; a list left without an administrator is
// refused only in SaveUsers.
void CMainApp::SetUserGroup(int group, int index) {
    if (IsUserIndex(index)) {
        m_arrUsers[index].nGroup = group;
    }
}

// Searches the list in memory, unsaved rows included, and returns the first match or -1.
// CheckLogin looks in the store instead.
int CMainApp::FindUser(const QString& name) const {
    for (int i = 0; i < m_arrUsers.size(); ++i) {
        if (platform::SameKeyName(m_arrUsers[i].szName, name)) {
            return i;
        }
    }
    return -1;
}

bool CMainApp::UserExists(const QString& name) const {
    return FindUser(name) >= 0;
}

// Creates the default account only in a store without a users key; a key with no accounts under it
// already counts as AlreadyThere. The callback sets the outcome, and a store failure overrides it.
CMainApp::DefaultAccount CMainApp::EnsureDefaultAccount() {
    platform::KeyStore store(AccountStorePath());
    const QString initialPath =
        DataFilePath(QString::fromLatin1(accounts::kInitialPasswordFileName));
    DefaultAccount outcome = DefaultAccount::AlreadyThere;
    QString error;
    const bool ok = store.Update(
        [&](platform::KeyNode& root) {
            if (root.Find(accounts::kUsersKey)) {
                return false;
            }
            const std::optional<QString> password = ReadInitialPassword(initialPath);
            // A missing file, an unacceptable password and a failed hash end in the same outcome,
            // which also keeps the file for the next start.
            if (!password || accounts::PasswordProblem(*password)) {
                outcome = DefaultAccount::NoInitialPassword;
                return false;
            }
            const QByteArray stored = accounts::HashPassword(*password);
            if (stored.isEmpty()) {
                outcome = DefaultAccount::NoInitialPassword;
                return false;
            }
            outcome = DefaultAccount::Created;
            return accounts::StoreAccounts(root, {UserAccount{accounts::kDefaultName, stored,
                                                              accounts::kDefaultAccountGroup}});
        },
        &error);
    if (!ok) {
        ShowStoreError(error);
        return DefaultAccount::StoreError;
    }
    // Comes after the store error return, so the initial password is not lost when the account
    // could not be written. It runs for AlreadyThere too, which clears away a file left from an
    // earlier start.
    if (outcome != DefaultAccount::NoInitialPassword && QFile::exists(initialPath) &&
        !QFile::remove(initialPath)) {
        // Accounts exist: the clear text has served its purpose. Where it cannot be removed,
        // it is at least emptied.
        QFile::resize(initialPath, 0);
    }
    return outcome;
}

// Reads the store afresh, so unsaved rows in m_arrUsers do not count. It shows no message itself,
// and group is written only when the result is Ok.
CMainApp::LoginResult CMainApp::CheckLogin(const QString& name, const QString& password,
                                           int& group) const {
    if (name.isEmpty()) {
        return LoginResult::EmptyName;
    }
    if (platform::HasControlCharacter(name)) {
        return LoginResult::UnknownUser;
    }
    const std::optional<platform::KeyNode> root = platform::KeyStore(AccountStorePath()).Read();
    if (!root) {
        return LoginResult::StoreError;
    }
    // Asked before the lookup, so an empty store leads to the advice on creating the first
    // account, not to an unknown user.
    if (accounts::CountAccounts(*root) == 0) {
        return LoginResult::NoAccounts;
    }
    const platform::KeyNode* key = accounts::FindAccountKey(*root, name);
    if (!key) {
        return LoginResult::UnknownUser;
    }
    const platform::KeyValue* stored = key->Value(accounts::kPasswordValue);
    if (!accounts::PasswordMatches(stored ? accounts::StringFromValue(stored->data) : QByteArray(),
                                   password)) {
        return LoginResult::WrongPassword;
    }
    group = accounts::GroupFromValue(key->Value(accounts::kGroupValue));
    return LoginResult::Ok;
}

QString CMainApp::LoginMessage(LoginResult result) const {
    switch (result) {
        case LoginResult::Ok:
            return QString();
        case LoginResult::EmptyName:
            return QStringLiteral("Введите имя пользователя !");
        case LoginResult::UnknownUser:
            return QStringLiteral("Пользователь с таким именем не найден !");
        case LoginResult::WrongPassword:
            return QStringLiteral("Пароль не верен. Введите правильный пароль!");
        case LoginResult::NoAccounts:
            // This form of arg() fills all three places in one pass, so a percent sign in the
            // folder is not taken for a place marker.
            return QStringLiteral(
                       "Учетных записей нет. Первая учетная запись создается командой "
                       "tavolin-cli %3user add ИМЯ, или при запуске программы из начального "
                       "пароля в файле %1 (учетная запись \"%2\").")
                .arg(QString::fromLatin1(accounts::kInitialPasswordFileName),
                     accounts::kDefaultName, CliDirOption(m_strDataDirectory));
        // Leaves the switch for the unreadable-store text below.
        case LoginResult::StoreError:
            break;
    }
    return QStringLiteral("Файл учетных записей %1 не читается !")
        .arg(QFileInfo(AccountStorePath()).fileName());
}

bool CMainApp::Login(const QString& name, const QString& password) {
    int group = 0;
    const LoginResult result = CheckLogin(name, password, group);
    if (result != LoginResult::Ok) {
        platform::ShowOperatorMessage(LoginMessage(result));
        return false;
    }
    // The name is kept as typed, not as spelled in the store.
    SetCurrentUser(name, group);
    return true;
}

// Takes the account unchecked, with its password already in stored form. The saved list is not
// touched, so SaveUsers treats a new name as an addition.
void CMainApp::AppendAccount(const UserAccount& account) {
    m_arrUsers.append(account);
}

void CMainApp::SetCurrentUser(const QString& name, int group) {
    // One lock covers both fields, so no reader sees the new name while the group is still being
    // set. The getters take the same mutex and return copies.
    std::lock_guard lock(m_userMutex);
    m_strUserName = name;
    m_nUserGroup = group;
}

QString CMainApp::UserName() const {
    std::lock_guard lock(m_userMutex);
    return m_strUserName;
}

int CMainApp::UserGroup() const {
    std::lock_guard lock(m_userMutex);
    return m_nUserGroup;
}
