#pragma once

#include "platform/KeyStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// One operator account of the accounts list. szPassword holds the stored form only: an Argon2id
// string, or a legacy plain password carried over from an old store until it is changed.
// A password the operator types is hashed at once and never kept.
struct UserAccount {
    QString szName;
    QByteArray szPassword;
    int nGroup = 0;

    bool operator==(const UserAccount&) const = default;
};

namespace accounts {

// The store file in the data directory, and the installation's initial password of the
// default account (read once, when the store holds no accounts yet, then removed).
constexpr const char* kStoreFileName = "Tavolin_01.accounts";
constexpr const char* kInitialPasswordFileName = "Tavolin_01.initial-password";
inline const QString kUsersKey = QStringLiteral("SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS");
inline const QString kPasswordValue = QStringLiteral("Pswd");
inline const QString kGroupValue = QStringLiteral("Group");
inline const QString kDefaultName = QStringLiteral("Oper");
// The group of the initial account: the first account of a store must administer it, as no
// command can add an administrator otherwise.
constexpr int kDefaultAccountGroup = 1;
// Groups 1 and 3 administer accounts and objects (3 also has the recorder-memory commands).
constexpr bool IsAdministratorGroup(int group) {
    return group == 1 || group == 3;
}
// The group of a fresh row of the accounts page.
constexpr int kDefaultGroup = 2;
// Names are enumerated with room for 9 characters: longer ones are never listed or deleted.
constexpr int kMaxNameLength = 9;
constexpr int kMaxPasswordLength = 64;

// The Argon2id string of the password (its UTF-8 bytes); empty when hashing failed.
QByteArray HashPassword(const QString& password);
bool IsHashedPassword(const QByteArray& stored);
// Stored form: Argon2id verification. Anything else is a legacy plain password, compared
// byte for byte with the typed text in Windows-1251.
bool PasswordMatches(const QByteArray& stored, const QString& typed);

// Why a name cannot be an account's name (empty names are the page's fresh rows and pass).
std::optional<QString> NameProblem(const QString& name);
std::optional<QString> PasswordProblem(const QString& password);

// The text of a string value: its bytes up to the first NUL (a value may lack the NUL).
QByteArray StringFromValue(const QByteArray& data);
QByteArray StringValue(const QByteArray& text);
// The group's number from the value's leading decimal digits; 0 when missing or no digit.
int GroupFromValue(const platform::KeyValue* value);

// The listable accounts below root's users key, in store order.
QList<UserAccount> ReadAccounts(const platform::KeyNode& root);
// Creates or updates the subkey of every named account; true when anything changed.
bool StoreAccounts(platform::KeyNode& root, const QList<UserAccount>& list);
// Writes the account's password and group into its key where they differ; true when changed.
bool WriteAccountValues(platform::KeyNode& key, const UserAccount& account);
// The direct subkey of the users key with exactly that name, else the first one whose name
// differs only in letter case: a store edited by hand may hold both "ivan" and "IVAN".
platform::KeyNode* FindAccountKeyExactFirst(platform::KeyNode& root, const QString& name);
// Removes that key (exact name first, as above); false when there is none.
bool RemoveAccountKey(platform::KeyNode& root, const QString& name);
// The direct subkey of the users key for that name, compared without regard to case.
platform::KeyNode* FindAccountKey(platform::KeyNode& root, const QString& name);
const platform::KeyNode* FindAccountKey(const platform::KeyNode& root, const QString& name);
int CountAccounts(const platform::KeyNode& root);

}  // namespace accounts
