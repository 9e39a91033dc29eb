#include "app/UserAccount.h"

#include "platform/TextCodec.h"

#include <sodium.h>
#include <mutex>
#include <stdexcept>

namespace accounts {
namespace {

constexpr char kHashPrefix[] = "$argon2id$";

void InitSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium cannot be initialised");
        }
    });
}

// The UTF-8 bytes of a typed password, wiped when they go.
class SecretBytes {
public:
    explicit SecretBytes(const QString& text) : m_bytes(text.toUtf8()) {}
    ~SecretBytes() { sodium_memzero(m_bytes.data(), static_cast<size_t>(m_bytes.size())); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const char* data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

}  // namespace

QByteArray HashPassword(const QString& password) {
    InitSodium();
    SecretBytes secret(password);
    char hashed[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hashed, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return {};
    }
    return QByteArray(hashed);
}

bool IsHashedPassword(const QByteArray& stored) {
    return stored.startsWith(kHashPrefix);
}

bool PasswordMatches(const QByteArray& stored, const QString& typed) {
    if (IsHashedPassword(stored)) {
        InitSodium();
        SecretBytes secret(typed);
        const QByteArray terminated = stored + '\0';
        return crypto_pwhash_str_verify(terminated.constData(), secret.data(), secret.size()) == 0;
    }
    const std::optional<QByteArray> bytes = platform::EncodeCp1251(typed);
    return bytes && *bytes == stored;
}

std::optional<QString> NameProblem(const QString& name) {
    if (platform::HasControlCharacter(name)) {
        return QStringLiteral(
            "Имя пользователя не может содержать управляющие символы (перевод строки, "
            "табуляцию и т.п.) !");
    }
    if (name.contains(QChar('\\'))) {
        return QStringLiteral("Имя пользователя не может содержать символ \\ !");
    }
    if (name.size() > kMaxNameLength) {
        return QStringLiteral("Имя пользователя длиннее %1 символов !").arg(kMaxNameLength);
    }
    return platform::Cp1251FieldProblem(name, kMaxNameLength);
}

std::optional<QString> PasswordProblem(const QString& password) {
    if (password.isEmpty()) {
        return QStringLiteral("Пароль не может быть пустым !");
    }
    if (password.size() > kMaxPasswordLength) {
        return QStringLiteral("Пароль длиннее %1 символов !").arg(kMaxPasswordLength);
    }
    return std::nullopt;
}

QByteArray StringFromValue(const QByteArray& data) {
    const qsizetype nul = data.indexOf('\0');
    return nul < 0 ? data : data.left(nul);
}

QByteArray StringValue(const QByteArray& text) {
    return text + '\0';
}

int GroupFromValue(const platform::KeyValue* value) {
    if (!value) {
        return 0;
    }
    int group = 0;
    for (char c : StringFromValue(value->data)) {
        if (c < '0' || c > '9' || group > 100000) {
            break;
        }
        group = group * 10 + (c - '0');
    }
    return group;
}

const platform::KeyNode* FindAccountKey(const platform::KeyNode& root, const QString& name) {
    const platform::KeyNode* users = root.Find(kUsersKey);
    if (!users || name.isEmpty() || name.contains(QChar('\\'))) {
        return nullptr;
    }
    return users->Find(name);
}

platform::KeyNode* FindAccountKey(platform::KeyNode& root, const QString& name) {
    return const_cast<platform::KeyNode*>(FindAccountKey(std::as_const(root), name));
}

int CountAccounts(const platform::KeyNode& root) {
    const platform::KeyNode* users = root.Find(kUsersKey);
    return users ? static_cast<int>(users->subkeys.size()) : 0;
}

QList<UserAccount> ReadAccounts(const platform::KeyNode& root) {
    QList<UserAccount> list;
    const platform::KeyNode* users = root.Find(kUsersKey);
    if (!users) {
        return list;
    }
    for (const platform::KeyNode& key : users->subkeys) {
        if (NameProblem(key.strName)) {
            continue;
        }
        const platform::KeyValue* password = key.Value(kPasswordValue);
        list.append({key.strName, password ? StringFromValue(password->data) : QByteArray(),
                     GroupFromValue(key.Value(kGroupValue))});
    }
    return list;
}

bool StoreAccounts(platform::KeyNode& root, const QList<UserAccount>& list) {
    bool changed = false;
    for (const UserAccount& account : list) {
        if (account.szName.isEmpty() || account.szName.contains(QChar('\\'))) {
            continue;
        }
        platform::KeyNode& users = root.Create(kUsersKey);
        platform::KeyNode* key = users.Find(account.szName);
        if (!key) {
            key = &users.Create(account.szName);
        }
        changed = WriteAccountValues(*key, account) || changed;
    }
    return changed;
}

platform::KeyNode* FindAccountKeyExactFirst(platform::KeyNode& root, const QString& name) {
    platform::KeyNode* users = root.Find(kUsersKey);
    if (!users || name.isEmpty() || name.contains(QChar('\\'))) {
        return nullptr;
    }
    for (platform::KeyNode& key : users->subkeys) {
        if (key.strName == name) {
            return &key;
        }
    }
    return users->Find(name);
}

bool RemoveAccountKey(platform::KeyNode& root, const QString& name) {
    platform::KeyNode* key = FindAccountKeyExactFirst(root, name);
    if (!key) {
        return false;
    }
    std::vector<platform::KeyNode>& keys = root.Find(kUsersKey)->subkeys;
    keys.erase(keys.begin() + (key - keys.data()));
    return true;
}

bool WriteAccountValues(platform::KeyNode& key, const UserAccount& account) {
    bool changed = false;
    const platform::KeyValue* password = key.Value(kPasswordValue);
    if (!password || StringFromValue(password->data) != account.szPassword) {
        key.SetValue(kPasswordValue, platform::KeyValueType::String,
                     StringValue(account.szPassword));
        changed = true;
    }
    const platform::KeyValue* group = key.Value(kGroupValue);
    if (!group || GroupFromValue(group) != account.nGroup) {
        key.SetValue(kGroupValue, platform::KeyValueType::String,
                     StringValue(QByteArray::number(account.nGroup)));
        changed = true;
    }
    return changed;
}

}  // namespace accounts
