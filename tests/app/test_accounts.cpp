/*
 * Tests for the operator accounts: how they are loaded from the key store file, checked at login,
 * edited in the list, saved back, created on first start and imported from a registry export.
 * Helpers write and read the store through KeyStore directly, so a test can set up bytes that
 * CMainApp did not produce and inspect what it really wrote. A typical test fills a temporary
 * folder, points a CMainApp at it with SetDataDirectory, loads, edits and saves, then compares the
 * store, the list and the collected operator messages. Edits made in the list reach the file only
 * when SaveUsers runs, while StoreUsers writes the accounts it is given at once.
 */
#include "app/AccountImport.h"
#include "app/CMainApp.h"
#include "platform/KeyStore.h"
#include "platform/TextCodec.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QStringEncoder>
#include <QtTest>

namespace {

using platform::KeyNode;
using platform::KeyStore;
using platform::KeyValueType;

const QString kStore = QStringLiteral("Tavolin_01.accounts");

// Writes raw account keys the way an old store may hold them.
void PutAccount(const QString& storePath, const QString& name, const QByteArray& password,
                const QByteArray& group) {
    // The bytes go in as given, without an added NUL or any hashing, so the caller decides whether
    // a value looks old, unterminated or damaged.
    QVERIFY(KeyStore(storePath).Update([&](KeyNode& root) {
        KeyNode& key = root.Create(accounts::kUsersKey + QChar('\\') + name);
        key.SetValue("Pswd", KeyValueType::String, password);
        // A null group leaves the value out altogether, while an empty but non-null one would
        // still be written. QByteArray() is null; QByteArray("", 0) is not.
        if (!group.isNull()) {
            key.SetValue("Group", KeyValueType::String, group);
        }
        return true;
    }));
}

// Names come in the order the keys have in the file, and several tests rely on that order. A store
// that cannot be read, or one without the users key, gives an empty list, the same as a store with
// no accounts.
QStringList StoredNames(const QString& storePath) {
    QStringList names;
    const std::optional<KeyNode> root = KeyStore(storePath).Read();
    // The pointer leads into the tree held by root, so root has to stay alive for the whole loop.
    if (const KeyNode* users = root ? root->Find(accounts::kUsersKey) : nullptr) {
        for (const KeyNode& key : users->subkeys) {
            names.append(key.strName);
        }
    }
    return names;
}

// An absent store, key or value gives the same empty result as a value that is stored empty. A
// test that needs to tell these apart has to check StoredNames as well.
QByteArray StoredValue(const QString& storePath, const QString& name, const QString& value) {
    const std::optional<KeyNode> root = KeyStore(storePath).Read();
    const KeyNode* key = root ? root->Find(accounts::kUsersKey + QChar('\\') + name) : nullptr;
    const platform::KeyValue* found = key ? key->Value(value) : nullptr;
    return found ? found->data : QByteArray();
}

// A store as an old installation leaves it: plain passwords, a group byte without NUL, a name
// too long to be enumerated.
void WriteLegacyStore(const QString& storePath) {
    // The explicit length keeps the closing NUL as part of the value: "oper" plus NUL makes 5
    // bytes. Without the length the array would stop before the NUL.
    PutAccount(storePath, "Oper", QByteArray("oper\0", 5), QByteArray("2\0", 2));
    // The password is "Пар1" in Windows-1251, one byte a letter, and the login test types it as
    // Unicode text. The group is the single byte "1" with no NUL after it.
    PutAccount(storePath, "Админ", QByteArray("\xCF\xE0\xF0\x31\0", 5), QByteArray("1"));
    // Ten characters, one more than the nine a name may have. Loading leaves this account out of
    // the list, yet it can still log in, and saves must not drop it.
    PutAccount(storePath, "LongName10", QByteArray("x\0", 2), QByteArray("3\0", 2));
    // An empty password value and no group value at all; the tests expect this to read as an empty
    // password and group 0.
    PutAccount(storePath, "NoGroup", QByteArray("", 0), QByteArray());
}

// Sets the umask for one scope. The mask belongs to the whole process, so the destructor has to
// put the old one back or later tests would create their files under the changed mask.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets the new value and yields the one
    // to restore.
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

}  // namespace

// QtTest runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the test of the same name. Tests that use the store make their own TempWorkDir and CMainApp,
// so none depends on the order of the slots or on accounts left by another.
class AccountsTest : public QObject {
    Q_OBJECT

private slots:
    void keyNamesIgnoreLetterCaseCyrillicToo_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("same");
        QTest::newRow("latin") << "Oper"
                               << "oPER" << true;
        QTest::newRow("cyrillic") << "Петров"
                                  << "пЕТРОВ" << true;
        QTest::newRow("yo") << "Ёлкин"
                            << "ёЛКИН" << true;
        QTest::newRow("different") << "Петров"
                                   << "Петрова" << false;
        // Е and Ё are separate letters, not two cases of one, so these names must stay two
        // different accounts.
        QTest::newRow("e is not yo") << "Елкин"
                                     << "Ёлкин" << false;
    }
    void keyNamesIgnoreLetterCaseCyrillicToo() {
        QFETCH(QString, stored);
        QFETCH(QString, asked);
        QFETCH(bool, same);
        // The same pair of names is put to the key tree and to the account list, because both must
        // agree on what counts as one name. If they differed, an account found in the list could
        // miss its key in the store.
        KeyNode root;
        root.Create("Software\\" + stored).SetValue("V", KeyValueType::String, "1");
        QCOMPARE(root.Find("SOFTWARE\\" + asked) != nullptr, same);
        // Create must return the existing node when only the letter case differs, so both
        // addresses are equal. For "Петров" and "Петрова" it makes a second node and the addresses
        // differ.
        QCOMPARE(&root.Create("software\\" + asked) == root.Find("Software\\" + stored), same);
        CMainApp app;
        app.AppendAccount({stored, {}, 2});
        QCOMPARE(app.FindUser(asked), same ? 0 : -1);
        QCOMPARE(app.UserExists(asked), same);
    }

    void storeIsWrittenAtomicallyOwnerOnly() {
        TempWorkDir dir;
        // With a mask of 0 nothing is taken away from the mode the store asks for, so 0600 can
        // only come from the store itself. Under a mask of 077 even a file created with 0666 would
        // end up as 0600 and the check would prove nothing.
        ScopedUmask umask(0);
        const QString path = dir.FilePath(kStore);
        PutAccount(path, "Oper", "x", "2");
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        // No temporary file may be left beside the store after a successful write.
        QVERIFY(!QFile::exists(path + ".tmp"));
        QCOMPARE(StoredNames(path), QStringList{"Oper"});
        // Both the key and the value name are asked for in another letter case than they were
        // stored in.
        QCOMPARE(StoredValue(path, "OPER", "pswd"), QByteArray("x"));
    }

    // When the file is not a key store, a save must fail and leave it byte for byte as it was,
    // since writing a new store over it would destroy whatever it holds. Loading fails too, and
    // both messages carry the same reason, the save on a new line and the load within its
    // sentence.
    void aStoreThatCannotBeReadIsNeverOverwritten() {
        TempWorkDir dir;
        dir.WriteFile(kStore, "not a store");
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        // The account is added without loading, so the save has one creation to attempt and its
        // message names Oper.
        app.AppendAccount({"Oper", "x", 2});
        MessageCollector collector;
        QCOMPARE(app.SaveUsers(), 0);
        QCOMPARE(app.LoadUsers(), 0);
        const QString reason = dir.FilePath(kStore) + ": not a key store of this program";
        QCOMPARE(collector.Texts(),
                 (QStringList{"Ошибка при создании учетной записи Oper !\n" + reason,
                              "Ошибка работы с файлом учетных записей: " + reason + " !"}));
        QCOMPARE(dir.ReadFile(kStore), QByteArray("not a store"));
    }

    // Each Update reads the store, changes it and writes it back. If two processes could overlap
    // in that, the later write would drop the key the other had just added. Two children with 15
    // updates each must therefore leave 30 keys, from p0_0 to p1_14.
    void twoProcessesUpdatingAtOnceLoseNothing() {
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        constexpr int kEach = 15;
        QList<pid_t> children;
        for (int process = 0; process < 2; ++process) {
            const pid_t child = ::fork();
            if (child == 0) {
                bool ok = true;
                for (int i = 0; i < kEach; ++i) {
                    // Once an update has failed, ok stays false and the remaining ones are
                    // skipped; the failure reaches the parent as exit status 1.
                    ok = ok && KeyStore(path).Update([&](KeyNode& root) {
                        root.Create(QStringLiteral("K\\p%1_%2").arg(process).arg(i));
                        return true;
                    });
                }
                ::_exit(ok ? 0 : 1);
            }
            children.append(child);
        }
        for (pid_t child : children) {
            int status = 0;
            // The parent waits for both children before it reads, so the count below is taken from
            // the finished store.
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::optional<KeyNode> root = KeyStore(path).Read();
        QVERIFY(root && root->Find("K"));
        QCOMPARE(int(root->Find("K")->subkeys.size()), 2 * kEach);
    }

    void loadUsersReadsAnOldStore() {
        TempWorkDir dir;
        WriteLegacyStore(dir.FilePath(kStore));
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        QCOMPARE(app.LoadUsers(), 1);
        // The store holds four accounts, but LongName10 is too long for the list. The others keep
        // the order of the file, lose the closing NUL of their values and keep the password as raw
        // bytes, not as converted text.
        QCOMPARE(app.Users().size(), 3);
        QCOMPARE(app.Users()[0], (UserAccount{"Oper", "oper", 2}));
        QCOMPARE(app.Users()[1], (UserAccount{"Админ", "\xCF\xE0\xF0\x31", 1}));
        QCOMPARE(app.Users()[2], (UserAccount{"NoGroup", "", 0}));
    }

    // A missing file is the normal state before the first account exists. Loading reports 0 but
    // must not trouble the operator with a message, unlike a file that is there and cannot be
    // read.
    void loadUsersWithoutAStoreIsSilent() {
        TempWorkDir dir;
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        MessageCollector collector;
        QCOMPARE(app.LoadUsers(), 0);
        QVERIFY(app.Users().isEmpty());
        QCOMPARE(collector.Texts(), QStringList());
    }

    void loginAgainstTheStore_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("group");
        using R = CMainApp::LoginResult;
        QTest::newRow("plain password") << "Oper"
                                        << "oper" << int(R::Ok) << 2;
        QTest::newRow("name in other case") << "OPER"
                                            << "oper" << int(R::Ok) << 2;
        QTest::newRow("password compared exactly") << "Oper"
                                                   << "OPER" << int(R::WrongPassword) << 0;
        QTest::newRow("plain cyrillic, group byte without NUL") << "админ"
                                                                << "Пар1" << int(R::Ok) << 1;
        // Login looks the name up in the store and not in the loaded list, so an account the list
        // leaves out can still be used.
        QTest::newRow("long names still log in") << "longname10"
                                                 << "x" << int(R::Ok) << 3;
        QTest::newRow("missing group reads 0") << "NoGroup"
                                               << "" << int(R::Ok) << 0;
        QTest::newRow("empty value matches only empty") << "NoGroup"
                                                        << "x" << int(R::WrongPassword) << 0;
        QTest::newRow("unknown") << "Nobody"
                                 << "oper" << int(R::UnknownUser) << 0;
        QTest::newRow("empty name") << ""
                                    << "oper" << int(R::EmptyName) << 0;
        // The backslash separates keys in a store path. A name that contains it must not be
        // followed as a path to some other key.
        QTest::newRow("a path is not a name") << "Oper\\..\\Oper"
                                              << "oper" << int(R::UnknownUser) << 0;
    }
    void loginAgainstTheStore() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, result);
        QFETCH(int, group);
        TempWorkDir dir;
        WriteLegacyStore(dir.FilePath(kStore));
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        // Starts at 0, the group expected from the failing rows, so these pass whether CheckLogin
        // clears the value or leaves it alone. Note that LoadUsers is never called: the check
        // reads the store on its own.
        int gotGroup = 0;
        QCOMPARE(int(app.CheckLogin(name, password, gotGroup)), result);
        QCOMPARE(gotGroup, group);
        // Created after CheckLogin, so what it holds comes from Login alone: nothing on success
        // and exactly one message on each kind of failure.
        MessageCollector collector;
        QCOMPARE(app.Login(name, password), result == int(CMainApp::LoginResult::Ok));
        // The user name is kept as typed, not as stored: the row that logs in as "OPER" expects
        // "OPER", although the key is "Oper". The two comparisons with 0 take it as the value of
        // LoginResult::Ok.
        QCOMPARE(app.UserName(), result == 0 ? name : QString());
        QCOMPARE(collector.Texts().size(), result == 0 ? 0 : 1);
    }

    // Pins the wording to the letter, including the blank before the exclamation mark in the first
    // two messages and its absence in the third.
    void loginMessagesAreTheWorkstations() {
        CMainApp app;
        using R = CMainApp::LoginResult;
        QCOMPARE(app.LoginMessage(R::EmptyName), QStringLiteral("Введите имя пользователя !"));
        QCOMPARE(app.LoginMessage(R::UnknownUser),
                 QStringLiteral("Пользователь с таким именем не найден !"));
        QCOMPARE(app.LoginMessage(R::WrongPassword),
                 QStringLiteral("Пароль не верен. Введите правильный пароль!"));
    }

    void newPasswordsAreHashedAndNeverStoredPlain() {
        TempWorkDir dir;
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        const int index = app.AddUser("Петя", "тайна-42", 3);
        QCOMPARE(index, 0);
        // The hash is made when the account is added, not when it is saved, so the plain password
        // does not stay in the list either.
        QVERIFY(app.Users()[0].szPassword.startsWith("$argon2id$"));
        // The plain password, not its digits: a random salt and hash may hold "42".
        QVERIFY(!app.Users()[0].szPassword.contains(QString("тайна-42").toUtf8()));
        QCOMPARE(app.SaveUsers(), 1);
        const QByteArray file = dir.ReadFile(kStore);
        // The password is searched for in both forms it could have been written in: as UTF-8 here
        // and in Windows-1251 on the next line, where the bytes spell "тайна".
        QVERIFY(!file.contains(QString("тайна-42").toUtf8()));
        QVERIFY(!file.contains(QByteArray("\xF2\xE0\xE9\xED\xE0")));
        int group = 0;
        QCOMPARE(app.CheckLogin("петя", "тайна-42", group), CMainApp::LoginResult::Ok);
        QCOMPARE(group, 3);
        QCOMPARE(app.CheckLogin("петя", "тайна-43", group), CMainApp::LoginResult::WrongPassword);
    }

    // An account loaded with a plain password moves to a hash as soon as the password is changed.
    // The stored hash is still a string value with its closing NUL, and the old password stops
    // working once the save is done.
    void changingALegacyPasswordHashesIt() {
        TempWorkDir dir;
        WriteLegacyStore(dir.FilePath(kStore));
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        app.LoadUsers();
        QVERIFY(app.SetUserPassword("new pass", app.FindUser("oper")));
        QCOMPARE(app.SaveUsers(), 1);
        const QByteArray stored = StoredValue(dir.FilePath(kStore), "Oper", "Pswd");
        QVERIFY(stored.startsWith("$argon2id$") && stored.endsWith('\0'));
        int group = 0;
        QCOMPARE(app.CheckLogin("Oper", "oper", group), CMainApp::LoginResult::WrongPassword);
        QCOMPARE(app.CheckLogin("Oper", "new pass", group), CMainApp::LoginResult::Ok);
    }

    void saveDeletesExactlyTheRemovedAccount() {
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        WriteLegacyStore(path);
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        app.LoadUsers();
        // DeleteUser returns the number of accounts left: 3 loaded, 2 after this one. The next
        // call has an index out of range, removes nothing and returns 2 again.
        QCOMPARE(app.DeleteUser(app.FindUser("NOGROUP")), 2);
        QCOMPARE(app.DeleteUser(7), 2);
        QCOMPARE(app.AddUser("", "", 2), 2);  // a fresh row whose name was never entered
        // The nameless row is passed over without failing the save. LongName10 never appeared in
        // the list, so its absence there must not be taken for a deletion.
        QCOMPARE(app.SaveUsers(), 1);
        QCOMPARE(StoredNames(path), (QStringList{"Oper", "Админ", "LongName10"}));
        // Values that did not change keep their bytes, the group byte without NUL too.
        QCOMPARE(StoredValue(path, "Админ", "Group"), QByteArray("1"));
        QCOMPARE(StoredValue(path, "Oper", "Pswd"), QByteArray("oper\0", 5));
    }

    void saveAppliesOnlyThisProgramsEditsAndShowsTheStore() {
        // The workstation loaded Oper, Админ, NoGroup; meanwhile the tool added "Новый" and
        // changed the password of Админ. The workstation deletes Oper, adds Петя and changes
        // the group of NoGroup: the tool's changes survive, the list shows the result.
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        WriteLegacyStore(path);
        // Two application objects over one folder stand for two programs, each with its own list
        // and its own picture of the store as it was when loaded.
        CMainApp workstation;
        workstation.SetDataDirectory(dir.Path());
        QCOMPARE(workstation.LoadUsers(), 1);

        CMainApp tool;
        tool.SetDataDirectory(dir.Path());
        tool.LoadUsers();
        QVERIFY(tool.SetUserPassword("tool-pw", tool.FindUser("Админ")));
        // StoreUsers gets only the accounts to write. The ones it is not given stay in the store,
        // so the tool can save a single password without touching the others.
        QVERIFY(tool.StoreUsers({tool.Users()[tool.FindUser("Админ")]}));
        QVERIFY(tool.StoreUsers({{"Новый", accounts::HashPassword("new-pw"), 2}}));

        QCOMPARE(workstation.DeleteUser(workstation.FindUser("Oper")), 2);
        // Deleting Oper left two rows, so the new account gets index 2.
        QCOMPARE(workstation.AddUser("Петя", "petya-pw", 3), 2);
        // The group comes first and the index second. Both are int, so swapping them would
        // compile.
        workstation.SetUserGroup(1, workstation.FindUser("NoGroup"));
        QCOMPARE(workstation.SaveUsers(), 1);

        // Accounts that were already there keep their places and new ones go to the end in the
        // order they were stored: the tool's Новый first, then Петя from the later save.
        QCOMPARE(StoredNames(path),
                 (QStringList{"Админ", "LongName10", "NoGroup", "Новый", "Петя"}));
        int group = 0;
        QCOMPARE(workstation.CheckLogin("Админ", "tool-pw", group), CMainApp::LoginResult::Ok);
        QCOMPARE(workstation.CheckLogin("Новый", "new-pw", group), CMainApp::LoginResult::Ok);
        QCOMPARE(workstation.CheckLogin("Петя", "petya-pw", group), CMainApp::LoginResult::Ok);
        QCOMPARE(StoredValue(path, "NoGroup", "Group"), QByteArray("1\0", 2));
        QStringList listed;
        for (const UserAccount& account : workstation.Users()) {
            listed.append(account.szName);
        }
        // After the save the list is taken from the store again, so Новый appears without another
        // LoadUsers. LongName10 stays in the store but is still left out here.
        QCOMPARE(listed, (QStringList{"Админ", "NoGroup", "Новый", "Петя"}));
        // Nothing left to apply: a second save changes nothing.
        const QByteArray after = dir.ReadFile(kStore);
        // The bytes must stay identical. Hashing a password again would bring a new random salt
        // and change the file even though no account was edited.
        QCOMPARE(workstation.SaveUsers(), 1);
        QCOMPARE(dir.ReadFile(kStore), after);
    }

    void keysDifferingInCaseAreNeverMerged() {
        // A hand-edited store holds "ivan" and "IVAN". An unrelated save keeps both as they
        // are; deleting one deletes exactly that one.
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        PutAccount(path, "ivan", QByteArray("lower\0", 6), QByteArray("1\0", 2));
        QVERIFY(KeyStore(path).Update([](KeyNode& root) {
            // The second key is pushed into the subkeys by hand, because Create ignores letter
            // case and would return "ivan" instead of making "IVAN".
            KeyNode upper;
            upper.strName = "IVAN";
            upper.SetValue("Pswd", KeyValueType::String, QByteArray("upper\0", 6));
            upper.SetValue("Group", KeyValueType::String, QByteArray("2\0", 2));
            root.Find(accounts::kUsersKey)->subkeys.push_back(upper);
            return true;
        }));
        PutAccount(path, "Oper", QByteArray("oper\0", 5), QByteArray("2\0", 2));
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        app.LoadUsers();
        QCOMPARE(app.Users().size(), 3);
        // Group 3 for index 2, which is Oper. This is the unrelated edit that forces a write while
        // the two similar names must stay as they are.
        app.SetUserGroup(3, 2);
        QCOMPARE(app.SaveUsers(), 1);
        std::optional<KeyNode> root = KeyStore(path).Read();
        QVERIFY(root);
        // The nodes are inspected by position, since a lookup by name ignores case and could not
        // tell one of the two from the other.
        const std::vector<KeyNode>& keys = root->Find(accounts::kUsersKey)->subkeys;
        QCOMPARE(keys.size(), size_t(3));
        QCOMPARE(keys[0].strName, QString("ivan"));
        QCOMPARE(keys[0].Value("Pswd")->data, QByteArray("lower\0", 6));
        QCOMPARE(keys[1].strName, QString("IVAN"));
        QCOMPARE(keys[1].Value("Pswd")->data, QByteArray("upper\0", 6));
        QCOMPARE(keys[1].Value("Group")->data, QByteArray("2\0", 2));

        // Index 1 is IVAN. The save has to find its key by exact spelling; a lookup that ignores
        // case would meet "ivan" first and delete the wrong account.
        QCOMPARE(app.DeleteUser(1), 2);
        QCOMPARE(app.SaveUsers(), 1);
        QCOMPARE(StoredNames(path), (QStringList{"ivan", "Oper"}));
        QCOMPARE(StoredValue(path, "ivan", "Pswd"), QByteArray("lower\0", 6));
    }

    void failedSaveSaysWhatFailed_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("add") << "add"
                             << "Ошибка при создании учетной записи Петя !";
        QTest::newRow("change") << "change"
                                << "Ошибка при изменении учетной записи Oper !";
        QTest::newRow("delete") << "delete"
                                << "Ошибка при удалении учетной записи Oper !";
    }
    // Each row makes one edit and saves it while the file size is limited to 16 bytes. The one
    // message must name the edit and the account, the store must stay as it was, and the edit must
    // still be in the list for the second save.
    void failedSaveSaysWhatFailed() {
        QFETCH(QString, edit);
        QFETCH(QString, message);
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        PutAccount(path, "Oper", QByteArray("oper\0", 5), QByteArray("2\0", 2));
        const QByteArray before = dir.ReadFile(kStore);
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        app.LoadUsers();
        if (edit == "add") {
            app.AddUser("Петя", "pw", 2);
        } else if (edit == "change") {
            app.SetUserGroup(1, 0);
        } else {
            app.DeleteUser(0);
        }
        MessageCollector collector;
        {
            // The inner block ends the limit before the store is read and the save repeated.
            FileSizeLimit full(16);
            QCOMPARE(app.SaveUsers(), 0);
        }
        QCOMPARE(collector.Texts().size(), 1);
        // Only the beginning is compared: the sentence for the edit, a line break and the start of
        // the reason. The rest of the reason is left open.
        QVERIFY2(collector.Texts()[0].startsWith(message + "\ncannot write"),
                 qPrintable(collector.Texts()[0]));
        QCOMPARE(dir.ReadFile(kStore), before);
        // The edit is kept for the next try.
        QCOMPARE(app.SaveUsers(), 1);
    }

    void accountsWithoutAPasswordAreNotSaved() {
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        WriteLegacyStore(path);
        const QByteArray before = dir.ReadFile(kStore);
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        app.LoadUsers();
        // "Создать", a name, no password, "Сохранить".
        const int fresh = app.AddUser("", "", 2);
        QVERIFY(app.SetUserName("Новичок", fresh));
        MessageCollector collector;
        QCOMPARE(app.SaveUsers(), 0);
        QCOMPARE(collector.Texts(),
                 QStringList{"Учетная запись Новичок: не задан пароль. Введите пароль и "
                             "сохраните снова !"});
        QCOMPARE(dir.ReadFile(kStore), before);
        // An empty password is refused at the moment it is set, with a message of its own, and
        // does not wait for the save.
        QVERIFY(!app.SetUserPassword("", fresh));
        QCOMPARE(collector.Texts().last(), QStringLiteral("Пароль не может быть пустым !"));
        // NoGroup came from an old store without a password: it may stay so.
        QVERIFY(app.SetUserPassword("pw", fresh));
        // The edit makes the save write NoGroup while its password is empty, which shows that the
        // password is demanded from new accounts and not from those already in the store. The
        // group value, absent until now, is created with its closing NUL.
        app.SetUserGroup(3, app.FindUser("NoGroup"));
        QCOMPARE(app.SaveUsers(), 1);
        QVERIFY(StoredValue(path, "NoGroup", "Pswd").isEmpty());
        QCOMPARE(StoredValue(path, "NoGroup", "Group"), QByteArray("3\0", 2));
    }

    void namesWithControlCharactersAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("CR LF") << QStringLiteral("a\r\n3, x");
        QTest::newRow("LF") << QStringLiteral("a\nb");
        QTest::newRow("tab") << QStringLiteral("a\tb");
        QTest::newRow("DEL") << QStringLiteral("a\x7f");
    }
    void namesWithControlCharactersAreRefused() {
        QFETCH(QString, name);
        CMainApp app;
        MessageCollector collector;
        QCOMPARE(app.AddUser(name, "pw", 2), -1);
        // A valid account is needed to try renaming. It gets index 0, which also shows that the
        // refused one left no row behind.
        QCOMPARE(app.AddUser("ok", "pw", 2), 0);
        QVERIFY(!app.SetUserName(name, 0));
        QCOMPARE(app.Users()[0].szName, QStringLiteral("ok"));
        const QString refusal = QStringLiteral(
            "Имя пользователя не может содержать управляющие символы (перевод строки, "
            "табуляцию и т.п.) !");
        // One refusal from AddUser and one from SetUserName, with the same text. CheckLogin below
        // reports such a name only as unknown.
        QCOMPARE(collector.Texts(), (QStringList{refusal, refusal}));
        int group = 0;
        QCOMPARE(app.CheckLogin(name, "pw", group), CMainApp::LoginResult::UnknownUser);
    }

    void storeUsersUpdatesOnlyWhatDiffers() {
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        WriteLegacyStore(path);
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        // "админ" matches the stored "Админ", so its group is changed in place and the key keeps
        // its spelling. The password is the same without its NUL, so the stored bytes stay as they
        // are. Новый is stored with an empty password, which SaveUsers would refuse for a new
        // account.
        QVERIFY(app.StoreUsers({{"админ", "\xCF\xE0\xF0\x31", 3}, {"Новый", "", 2}}));
        QCOMPARE(StoredValue(path, "Админ", "Group"), QByteArray("3\0", 2));
        QCOMPARE(StoredValue(path, "Админ", "Pswd"), QByteArray("\xCF\xE0\xF0\x31\0", 5));
        QCOMPARE(StoredNames(path),
                 (QStringList{"Oper", "Админ", "LongName10", "NoGroup", "Новый"}));
    }

    void namesLongerThanNineAreRefused() {
        CMainApp app;
        MessageCollector collector;
        // The limit counts letters, not bytes: "Десятьбукв" has 10 and is refused, "Девятьбук" has
        // 9 and fits, though in UTF-8 it would take 18 bytes.
        QCOMPARE(app.AddUser("Десятьбукв", "", 2), -1);
        QVERIFY(app.Users().isEmpty());
        QCOMPARE(app.AddUser("Девятьбук", "", 2), 0);
        QVERIFY(!app.SetUserName("LongName10", 0));
        // One letter is short enough, but Windows-1251 has no Greek sigma, so the name fails on
        // the character set instead.
        QVERIFY(!app.SetUserName("Σ", 0));
        QCOMPARE(app.Users()[0].szName, QStringLiteral("Девятьбук"));
        QCOMPARE(collector.Texts(),
                 (QStringList{"Имя пользователя длиннее 9 символов !",
                              "Имя пользователя длиннее 9 символов !",
                              "Текст содержит символы, которых нет в кодировке Windows-1251 !"}));
    }

    void listOperationsIgnoreInvalidIndexes() {
        CMainApp app;
        app.AppendAccount({"a", "", 2});
        // The list has one row, so index 1 is just past the end and -1 is what FindUser returns
        // for an unknown name. A caller may pass that result on without checking it, and nothing
        // changes.
        app.SetUserGroup(3, 1);
        app.SetUserGroup(1, -1);
        QVERIFY(!app.SetUserName("b", 1));
        QVERIFY(!app.SetUserPassword("b", 1));
        QCOMPARE(app.Users(), (QList<UserAccount>{{"a", "", 2}}));
        app.SetUserGroup(3, 0);
        QCOMPARE(app.Users()[0].nGroup, 3);
    }

    void defaultAccountComesFromTheInstallationSetting() {
        TempWorkDir dir;
        // The line break an editor leaves at the end is not part of the password: the login below
        // uses "abcd" alone.
        dir.WriteFile(accounts::kInitialPasswordFileName, "abcd\n");
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        QCOMPARE(app.EnsureDefaultAccount(), CMainApp::DefaultAccount::Created);
        // The file holds the password in clear, so it is removed once the account exists with a
        // hash.
        QVERIFY(!QFile::exists(dir.FilePath(accounts::kInitialPasswordFileName)));
        QVERIFY(app.Login("oper", "abcd"));
        // The only account administers: an operator alone could add no administrator.
        QCOMPARE(app.UserGroup(), 1);
        QVERIFY(StoredValue(dir.FilePath(kStore), "Oper", "Pswd").startsWith("$argon2id$"));
        // A clear password beside a store that has accounts serves nobody: it goes.
        dir.WriteFile(accounts::kInitialPasswordFileName, "other\n");
        QCOMPARE(app.EnsureDefaultAccount(), CMainApp::DefaultAccount::AlreadyThere);
        QVERIFY(!QFile::exists(dir.FilePath(accounts::kInitialPasswordFileName)));
        // The second file said "other", yet the first password still works: an existing account is
        // never reset from the setting.
        QVERIFY(app.Login("Oper", "abcd"));
    }

    // The command it names works on the same folder, pasted into a shell as it is.
    void withoutTheSettingTheLoginTellsHowToStart_data() {
        QTest::addColumn<QString>("folder");   // under the working directory; "" is that one
        QTest::addColumn<QString>("command");  // "@" stands for the working directory
        QTest::newRow("the working directory") << ""
                                               << "tavolin-cli user add ИМЯ";
        QTest::newRow("a data folder") << "data"
                                       << "tavolin-cli --dir @/data user add ИМЯ";
        QTest::newRow("a blank in its name") << "my data"
                                             << "tavolin-cli --dir '@/my data' user add ИМЯ";
        // Inside single quotes the shell has no escape, so the quote in op's closes the string,
        // follows as \' and opens it again: 'op'\''s'.
        QTest::newRow("a quote in its name") << "op's"
                                             << "tavolin-cli --dir '@/op'\\''s' user add ИМЯ";
        // Single quotes keep the shell from replacing $HOME with the user's home folder.
        QTest::newRow("a dollar in its name") << "$HOME"
                                              << "tavolin-cli --dir '@/$HOME' user add ИМЯ";
        QTest::newRow("Cyrillic needs no quotes") << "данные"
                                                  << "tavolin-cli --dir @/данные user add ИМЯ";
    }
    void withoutTheSettingTheLoginTellsHowToStart() {
        QFETCH(QString, folder);
        QFETCH(QString, command);
        TempWorkDir dir;
        CMainApp app;
        // Without SetDataDirectory the application works in the current folder, and the command is
        // then expected without --dir.
        if (!folder.isEmpty()) {
            app.SetDataDirectory(dir.FilePath(folder));
            QVERIFY(QDir().mkpath(app.DataDirectory()));
        }
        command.replace(QChar('@'), dir.Path());
        QCOMPARE(app.EnsureDefaultAccount(), CMainApp::DefaultAccount::NoInitialPassword);
        QVERIFY(StoredNames(app.AccountStorePath()).isEmpty());
        MessageCollector collector;
        QVERIFY(!app.Login("Oper", "abcd"));
        QCOMPARE(collector.Texts().size(), 1);
        QVERIFY2(collector.Texts()[0].contains(command), qPrintable(collector.Texts()[0]));
        // The message has to name both ways to begin: the command that adds a user and the file
        // with the initial password.
        QVERIFY(collector.Texts()[0].contains(accounts::kInitialPasswordFileName));
    }

    // A save that would leave accounts but no administrator stores nothing: nobody could
    // administer them, and no command could add one. Another administrator makes it possible.
    void theLastAdministratorStays_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("secondAdministrator");
        QTest::newRow("demoted") << "demote" << false;
        QTest::newRow("deleted") << "delete" << false;
        QTest::newRow("demoted beside another") << "demote" << true;
        QTest::newRow("deleted beside another") << "delete" << true;
    }
    void theLastAdministratorStays() {
        QFETCH(QString, edit);
        QFETCH(bool, secondAdministrator);
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        PutAccount(path, "Admin", "a", "1");
        PutAccount(path, "Oper", "o", "2");
        if (secondAdministrator) {
            // Group 3 counts as an administrator just as group 1 does, so Chief alone is enough to
            // let Admin go.
            PutAccount(path, "Chief", "c", "3");
        }
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        QCOMPARE(app.LoadUsers(), 1);
        const int admin = app.FindUser("Admin");
        if (edit == "demote") {
            app.SetUserGroup(2, admin);
        } else {
            app.DeleteUser(admin);
        }
        MessageCollector collector;
        QCOMPARE(app.SaveUsers(), secondAdministrator ? 1 : 0);
        if (secondAdministrator) {
            QCOMPARE(collector.Texts(), QStringList());
            // StringFromValue takes off the closing NUL that the save added, so "2" is compared as
            // plain text. After a deletion the key is gone and StoredValue gives an empty array.
            QCOMPARE(accounts::StringFromValue(StoredValue(path, "Admin", "Group")),
                     edit == "demote" ? QByteArray("2") : QByteArray());
            return;
        }
        QCOMPARE(collector.Texts().size(), 1);
        QVERIFY2(collector.Texts()[0].contains("Без администратора (группа 1 или 3)"),
                 qPrintable(collector.Texts()[0]));
        // The refused save must leave the names and the group as they were, in the "deleted" row
        // as well.
        QCOMPARE(StoredNames(path), (QStringList{"Admin", "Oper"}));
        QCOMPARE(accounts::StringFromValue(StoredValue(path, "Admin", "Group")), QByteArray("1"));
    }

    void importsARegedit4Export() {
        // Each key tries one form of the export. Oper has an escaped quote, the second name is in
        // Windows-1251 with its group as raw byte 31, which is "1". Chief has a string in hex that
        // runs over a line break, 63 68 69 65 66 00 for "chief", and its group as a number.
        // LongName10 and BadGroup are well formed but cannot be accounts here, and the last key
        // lies outside the program's branch.
        const QByteArray reg =
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Oper]\r\n"
            "\"Pswd\"=\"op\\\"er\"\r\n"
            "\"Group\"=\"2\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\\xC8\xE2\xE0\xED]\r\n"
            "\"Pswd\"=\"\xEF\xE0\xF0\xEE\xEB\xFC\"\r\n"
            "\"Group\"=hex:31\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Chief]\r\n"
            "\"Pswd\"=hex(1):63,68,69,\\\r\n  65,66,00\r\n"
            "\"Group\"=dword:00000003\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\LongName10]\r\n"
            "\"Pswd\"=\"x\"\r\n\"Group\"=\"1\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\BadGroup]\r\n"
            "\"Pswd\"=\"x\"\r\n\"Group\"=\"7\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\Oper2]\r\n\"Pswd\"=\"x\"\r\n";
        QString error;
        const auto exported = account_import::ParseRegExport(reg, &error);
        QVERIFY2(exported, qPrintable(error));
        // The five keys below USERS. The USERS key itself is no account and Oper2 belongs to
        // another branch. The parser still returns LongName10 and BadGroup, as judging names and
        // groups is left to ImportAccounts.
        QCOMPARE(exported->size(), 5);
        QCOMPARE((*exported)[0].password, std::optional<QString>("op\"er"));
        QCOMPARE((*exported)[1].strName, QStringLiteral("Иван"));
        QCOMPARE((*exported)[1].password, std::optional<QString>("пароль"));
        QCOMPARE((*exported)[1].group, std::optional<QString>("1"));
        QCOMPARE((*exported)[2].password, std::optional<QString>("chief"));
        QCOMPARE((*exported)[2].group, std::optional<QString>("3"));

        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        // Differs from the exported Oper only in case, so the import must refuse that one and keep
        // the stored password, which has no NUL and is not hashed.
        PutAccount(path, "OPER", "kept", "1");
        const auto summary = account_import::ImportAccounts(path, *exported, &error);
        QVERIFY2(summary, qPrintable(error));
        QCOMPARE(summary->imported.size(), 2);
        // Refusals follow the order of the export and start with the account name. They do not
        // stop the import: the two good accounts are stored in the same call.
        QCOMPARE(summary->refused.size(), 3);
        QVERIFY(summary->refused[0].startsWith("Oper"));
        QVERIFY(summary->refused[1].startsWith("LongName10"));
        QVERIFY(summary->refused[2].startsWith("BadGroup"));
        QCOMPARE(StoredNames(path), (QStringList{"OPER", "Иван", "Chief"}));
        QCOMPARE(StoredValue(path, "Oper", "Pswd"), QByteArray("kept"));
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        QVERIFY(app.Login("иван", "пароль"));
        QCOMPARE(app.UserGroup(), 1);
        QVERIFY(app.Login("chief", "chief"));
        QCOMPARE(app.UserGroup(), 3);
        // The export holds passwords in clear, and the import hashes them before they reach the
        // store.
        QVERIFY(StoredValue(path, "Иван", "Pswd").startsWith("$argon2id$"));
    }

    void importsARegedit5Utf16Export() {
        // In this version of the format the bytes of hex(1) are UTF-16LE, two to a letter: 33,00
        // is "3" with no closing NUL, and 61,00,62,00,00,00 is "ab" with one. Plain hex stays raw
        // bytes, so 32 is "2". The first key also lies under WOW6432Node, where 64-bit Windows
        // keeps the keys of 32-bit programs, and has to be accepted as well.
        const QString text = QStringLiteral(
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\HOLTVEN\\Tavolin_01\\USERS\\Мария]\r\n"
            "\"Pswd\"=\"мой пароль\"\r\n"
            "\"Group\"=hex(1):33,00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Old]\r\n"
            "\"Pswd\"=hex(1):61,00,62,00,\\\r\n  00,00\r\n"
            "\"Group\"=hex:32\r\n");
        // The mark FF FE at the start tells the parser that the text is UTF-16LE, and the encoder
        // writes it only when asked to.
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        const QByteArray reg = encoder.encode(text);
        QVERIFY(reg.startsWith("\xFF\xFE"));
        QString error;
        const auto exported = account_import::ParseRegExport(reg, &error);
        QVERIFY2(exported, qPrintable(error));
        TempWorkDir dir;
        const auto summary =
            account_import::ImportAccounts(dir.FilePath(kStore), *exported, &error);
        QVERIFY2(summary, qPrintable(error));
        QCOMPARE(summary->refused, QStringList());
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        QVERIFY(app.Login("МАРИЯ", "мой пароль"));
        QCOMPARE(app.UserGroup(), 3);
        QVERIFY(app.Login("old", "ab"));
        QCOMPARE(app.UserGroup(), 2);
    }

    // Operators alone would leave an empty store that nobody administers: nothing is imported
    // then. One administrator among them, or one already in the store, is enough.
    void importIntoAnEmptyStoreNeedsAnAdministrator_data() {
        QTest::addColumn<QString>("adminGroup");  // the third account's group; "" for none
        QTest::addColumn<bool>("storeHasAdmin");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("operators alone") << "" << false << QStringList();
        QTest::newRow("with group 1") << "1" << false << QStringList{"Ivan", "Petr", "Chief"};
        QTest::newRow("with group 3") << "3" << false << QStringList{"Ivan", "Petr", "Chief"};
        QTest::newRow("into a store with one") << "" << true << QStringList{"Boss", "Ivan", "Petr"};
    }
    void importIntoAnEmptyStoreNeedsAnAdministrator() {
        QFETCH(QString, adminGroup);
        QFETCH(bool, storeHasAdmin);
        QFETCH(QStringList, stored);
        QByteArray reg =
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Ivan]\r\n"
            "\"Pswd\"=\"a\"\r\n\"Group\"=\"2\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Petr]\r\n"
            "\"Pswd\"=\"b\"\r\n\"Group\"=\"2\"\r\n\r\n";
        // Chief is added only in the rows with a group, so the same two operators are tried with
        // and without an administrator beside them.
        if (!adminGroup.isEmpty()) {
            reg +=
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Chief]\r\n"
                "\"Pswd\"=\"c\"\r\n\"Group\"=\"" +
                adminGroup.toLatin1() + "\"\r\n";
        }
        TempWorkDir dir;
        const QString path = dir.FilePath(kStore);
        if (storeHasAdmin) {
            PutAccount(path, "Boss", "kept", "1");
        }
        QString error;
        const auto exported = account_import::ParseRegExport(reg, &error);
        QVERIFY2(exported, qPrintable(error));
        const auto summary = account_import::ImportAccounts(path, *exported, &error);
        // Refusing all the accounts is still a summary and not an error; the reasons are given
        // account by account in refused.
        QVERIFY2(summary, qPrintable(error));
        QCOMPARE(StoredNames(path), stored);
        if (stored.isEmpty()) {
            QCOMPARE(summary->imported, QStringList());
            QCOMPARE(summary->refused.size(), 2);
            QVERIFY2(summary->refused[1].startsWith("Petr (строка 7): учетных записей еще нет"),
                     qPrintable(summary->refused[1]));
            QVERIFY(summary->refused[1].contains("группа 1 или 3"));
        } else {
            QCOMPARE(summary->refused, QStringList());
        }
    }

    // An export without a byte-order mark is what its bytes are: valid UTF-8 with Cyrillic
    // is read as UTF-8 (the administrator logs in under the name he had), Windows-1251 as
    // before; KOI8-R or a byte the code page leaves undefined refuses the whole file.
    void exportEncodingWithoutAMark_data() {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("outcome");  // the name that logs in, or the refusal
        QTest::newRow("UTF-8 without mark") << QByteArray("UTF-8") << "Петр";
        QTest::newRow("Windows-1251") << QByteArray("windows-1251") << "Петр";
        // In KOI8-R "Петр" is the bytes F0 C5 D4 D2, which Windows-1251 reads as "рЕФТ". A small
        // first letter followed by capitals is how such text shows itself, and the message quotes
        // the name as it was misread.
        QTest::newRow("KOI8-R") << QByteArray("KOI8-R")
                                << "имя \"рЕФТ\" (строка 3) похоже на текст в KOI8-R";
        QTest::newRow("undefined byte")
            << QByteArray("undefined") << "байт 0x98 в ней не определен";
    }
    void exportEncodingWithoutAMark() {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, outcome);
        const QString text = QStringLiteral(
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HOLTVEN\\Tavolin_01\\USERS\\Петр]\r\n"
            "\"Pswd\"=\"пароль\"\r\n\"Group\"=\"1\"\r\n");
        QByteArray reg;
        if (encoding == "undefined") {
            reg = platform::EncodeCp1251Lossy(text);
            // No encoder would produce byte 0x98, so it is put into the finished bytes, right
            // after the 1 of the group value.
            reg.replace("\"1\"", "\"1\x98\"");
        } else {
            // Without the WriteBom flag the encoder adds no mark, which is the case under test. It
            // is looked up by name, so isValid has to confirm that this Qt build knows the
            // encoding.
            QStringEncoder encoder(encoding.constData());
            QVERIFY(encoder.isValid());
            reg = encoder.encode(text);
        }
        QString error;
        const auto exported = account_import::ParseRegExport(reg, &error);
        // The outcome serves two purposes: "Петр" means the import must succeed and that name must
        // log in, and anything else is a part of the expected refusal.
        if (outcome != QStringLiteral("Петр")) {
            QVERIFY(!exported);
            QVERIFY2(error.contains(outcome), qPrintable(error));
            return;
        }
        QVERIFY2(exported, qPrintable(error));
        TempWorkDir dir;
        const auto summary =
            account_import::ImportAccounts(dir.FilePath(kStore), *exported, &error);
        QVERIFY2(summary, qPrintable(error));
        QCOMPARE(StoredNames(dir.FilePath(kStore)), QStringList{outcome});
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        QVERIFY(app.Login(outcome, QStringLiteral("пароль")));
        QCOMPARE(app.UserGroup(), 1);
    }

    void aFileThatIsNotAnExportIsRefused() {
        QString error;
        // A key line alone is not enough: the file must begin with the header of a registry
        // export, and the error names the header that was expected.
        QVERIFY(!account_import::ParseRegExport("[HKEY_LOCAL_MACHINE\\X]\r\n", &error));
        QVERIFY(error.contains("REGEDIT4"));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed and the code under test has to
// work without a GUI application. The .moc file is included below because the class with Q_OBJECT
// is defined in this source file; without it the program would not link.
QTEST_GUILESS_MAIN(AccountsTest)
#include "test_accounts.moc"
