// The workstation's data folder: which one it takes, and how a missing or unusable one fares.
#include "app/DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns 0 when the path cannot be examined. No test expects mode 0, so a missing folder fails
// the comparison instead of passing unnoticed.
mode_t ModeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one
    // shows up as a difference: 040700 becomes 0700, 042700 becomes 02700.
    return status.st_mode & 07777;
}

// Sets the process's umask for its lifetime.
class Umask {
public:
    // umask() hands back the mask it replaces, which the destructor restores even when a failed
    // QVERIFY returns early. The mask belongs to the whole process, so files made by other threads
    // in the meantime would be affected too.
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

}  // namespace

class DataFolderTest : public QObject {
    Q_OBJECT

private slots:
    void choose_data() {
        QTest::addColumn<QString>("dirOption");
        QTest::addColumn<QString>("xdgDataHome");  // "-": not set
        QTest::addColumn<QString>("home");         // "-": not set
        QTest::addColumn<QString>("expected");     // empty: none, with the error
        QTest::newRow("--dir wins over XDG and HOME") << "/srv/station"
                                                      << "/data"
                                                      << "/home/op"
                                                      << "/srv/station";
        // The relative path is joined to the start folder that choose() passes in, not to the
        // directory the test happens to run in.
        QTest::newRow("relative --dir is taken from the current folder")
            << "station/data"
            << "/data"
            << "/home/op"
            << "/var/desktop-start/station/data";
        // Joined first and cleaned afterwards: /var/desktop-start/../other/./data/ loses one level
        // to the "..", then the "." and the final slash, which leaves /var/other/data.
        QTest::newRow("--dir is cleaned") << "../other/./data/"
                                          << "-"
                                          << "/home/op"
                                          << "/var/other/data";
        QTest::newRow("XDG_DATA_HOME") << ""
                                       << "/data"
                                       << "/home/op"
                                       << "/data/tavolin";
        QTest::newRow("XDG_DATA_HOME with a slash at its end") << ""
                                                               << "/data/"
                                                               << "/home/op"
                                                               << "/data/tavolin";
        // A relative value is not joined to the start folder as a relative --dir is; the choice
        // falls through to HOME.
        QTest::newRow("relative XDG_DATA_HOME is ignored") << ""
                                                           << "data"
                                                           << "/home/op"
                                                           << "/home/op/.local/share/tavolin";
        QTest::newRow("empty XDG_DATA_HOME is unset") << ""
                                                      << ""
                                                      << "/home/op"
                                                      << "/home/op/.local/share/tavolin";
        QTest::newRow("no XDG_DATA_HOME") << ""
                                          << "-"
                                          << "/home/op/"
                                          << "/home/op/.local/share/tavolin";
        QTest::newRow("no HOME, but XDG_DATA_HOME") << ""
                                                    << "/data"
                                                    << "-"
                                                    << "/data/tavolin";
        QTest::newRow("no HOME") << ""
                                 << "-"
                                 << "-"
                                 << "";
        // A relative HOME counts as none at all, so with no other source the result is empty and
        // the error is set.
        QTest::newRow("relative HOME") << ""
                                       << "-"
                                       << "op"
                                       << "";
        QTest::newRow("--dir without HOME") << "/srv/station"
                                            << "-"
                                            << "-"
                                            << "/srv/station";
    }

    void choose() {
        QFETCH(QString, dirOption);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        // Starts out empty, so the variables of whoever runs the tests cannot leak into a row.
        QProcessEnvironment environment;
        // "-" leaves the variable out altogether, while an empty string is inserted as an empty
        // value; the table has rows for both and they must choose the same folder.
        if (xdgDataHome != QLatin1String("-")) {
            environment.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
        }
        if (home != QLatin1String("-")) {
            environment.insert(QStringLiteral("HOME"), home);
        }
        QString error;
        const QString chosen = data_folder::Choose(dirOption, environment,
                                                   QStringLiteral("/var/desktop-start"), &error);
        QCOMPARE(chosen, expected);
        // With nothing to choose from, the message has to name both remedies: setting HOME or
        // passing --dir.
        if (expected.isEmpty()) {
            QVERIFY2(error.contains("HOME") && error.contains("--dir"), qPrintable(error));
        }
    }

    // A missing folder is made with every missing parent, owner-only whatever the umask.
    void aMissingFolderIsMadeOwnerOnly_data() {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 0") << 0;
        // A plain mkdir with 0700 under this mask gives 0700 & ~0277 = 0500, and an ordinary user
        // could then not make "tavolin" inside "share". The right mode therefore has to be in
        // place on each parent before the next level is made.
        QTest::newRow("umask 0277") << 0277;  // would leave the owner without write
    }
    void aMissingFolderIsMadeOwnerOnly() {
        QFETCH(int, mask);
        QTemporaryDir root;
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        const QString parent = root.filePath(QStringLiteral("share"));
        const QString folder = parent + QStringLiteral("/tavolin");
        QString error;
        {
            // The mask covers Prepare alone, so the temporary root above was made without it and
            // the checks below run under the usual one.
            Umask umask(static_cast<mode_t>(mask));
            QVERIFY2(data_folder::Prepare(folder, &error), qPrintable(error));
        }
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(ModeOf(folder), mode_t(0700));
        QCOMPARE(ModeOf(parent), mode_t(0700));
        QCOMPARE(ModeOf(root.path()), mode_t(0755));  // what was there stays as it was
        // A new station's empty stores: nothing for its first start to report missing.
        const QList<std::pair<QString, QByteArray>> stores{{"Tavolin_01.cfg", QByteArray(1, '\0')},
                                                           {"ObjectsConfig.dat", QByteArray()},
                                                           {"Rules.txt", QByteArray()}};
        for (const auto& [name, content] : stores) {
            // Opening for reading does not create a file, so a store that was not laid out fails
            // here, even where the expected content is empty.
            QFile store(QDir(folder).filePath(name));
            QVERIFY2(store.open(QIODevice::ReadOnly), qPrintable(name));
            QCOMPARE(store.readAll(), content);
        }
    }

    void anExistingFolderKeepsItsModeAndFiles() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0750);
        QFile accounts(folder + QStringLiteral("/Tavolin_01.accounts"));
        QVERIFY(accounts.open(QIODevice::WriteOnly));
        accounts.write("{}");
        accounts.close();
        QString error;
        // The slash at the end must not make the existing folder look like a missing one.
        QVERIFY2(data_folder::Prepare(folder + QStringLiteral("/"), &error), qPrintable(error));
        // 0750 differs from the 0700 a new folder gets, so a mode set again by Prepare would show
        // here.
        QCOMPARE(ModeOf(folder), mode_t(0750));
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        QCOMPARE(accounts.readAll(), QByteArray("{}"));
        // A folder that exists is a station already: its missing files are said, not made.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"Tavolin_01.accounts"});
    }

    // Calls LayOutStores directly, since Prepare makes no stores in a folder that already exists.
    // A store that is present must keep its bytes while the layout as a whole still succeeds.
    void layingOutNeverOverwritesAStore() {
        QTemporaryDir root;
        QFile rules(root.filePath(QStringLiteral("Rules.txt")));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("1,1,0,x\r\n");
        rules.close();
        QString error;
        QVERIFY2(data_folder::LayOutStores(root.path(), &error), qPrintable(error));
        QVERIFY(rules.open(QIODevice::ReadOnly));
        QCOMPARE(rules.readAll(), QByteArray("1,1,0,x\r\n"));
        QCOMPARE(QFileInfo(root.filePath(QStringLiteral("ObjectsConfig.dat"))).size(), 0);
    }

    // Each failure names the folder and the reason; nothing is made in its stead.
    void aFolderThatCannotBeUsed_data() {
        QTest::addColumn<QString>("folder");  // "@" stands for a fresh temporary folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file stands there") << "@/file"
                                             << "@/file - не каталог";
        // The reason names the parent that is in the way, while the start of the message names the
        // whole folder asked for.
        QTest::newRow("a file stands where a parent must be") << "@/file/tavolin"
                                                              << "@/file - не каталог";
        // The kernel's /proc refuses new directories even to root. The expected text stops at the
        // colon because the system's own reason follows it.
        QTest::newRow("a file system that takes no folders") << "/proc/tavolin-test/tavolin"
                                                             << "/proc/tavolin-test не создан: ";
        QTest::newRow("a device") << "/dev/null"
                                  << "/dev/null - не каталог";
        QTest::newRow("a relative path") << "tavolin"
                                         << "путь не абсолютный";
    }
    void aFolderThatCannotBeUsed() {
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        QTemporaryDir root;
        // Made for every row, though only the "@/file" rows point at it, so that the listing at
        // the end is the same for all of them.
        QFile file(root.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The temporary path is not known when the table is built, so it is put into both the
        // folder and the reason here.
        folder.replace(QChar('@'), root.path());
        reason.replace(QChar('@'), root.path());
        QString error;
        QVERIFY(!data_folder::Prepare(folder, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Каталог данных %1 не доступен: ").arg(folder)),
                 qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(QFileInfo(file.fileName()).isFile());
        // Neither a half-made folder nor a replacement for the blocking file may remain after the
        // failure.
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"file"});
    }

    // Others who may write to the folder, or own it, can plant files in it: told, not refused.
    void aFolderOthersCanWriteIsWarnedAbout_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<QString>("expected");  // empty: no warning
        QTest::newRow("owner-only") << 0700 << false << QString();
        QTest::newRow("readable by all") << 0755 << false << QString();
        QTest::newRow("group-writable") << 0770 << false << "права 770";
        QTest::newRow("world-writable") << 0777 << false << "права 777";
        // The mode is the harmless 0700 of the first row, so only the owner can be what raises
        // this warning.
        QTest::newRow("another owner") << 0700 << true << "другому пользователю (uid 65534)";
    }

    void aFolderOthersCanWriteIsWarnedAbout() {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString folder = root.filePath("station");
        const QByteArray native = QFile::encodeName(folder);
        QCOMPARE(::mkdir(native.constData(), 0700), 0);
        // mkdir's mode is cut by the umask, under 022 from 0777 to 0755 for instance, so the exact
        // mode is set separately.
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
        if (otherOwner) {
            // On Linux, giving a folder to another user takes CAP_CHOWN, so this row needs the
            // tests to run with that privilege, as root does.
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
        QString error;
        // Prepare accepts the folder in every row, including those that warn; the sharing check is
        // a separate call that returns text and refuses nothing.
        QVERIFY2(data_folder::Prepare(folder, &error), qPrintable(error));
        const QString warning = data_folder::SharingWarning(folder);
        if (expected.isEmpty()) {
            QCOMPARE(warning, QString());
        } else {
            QVERIFY2(warning.contains(folder) && warning.contains(expected), qPrintable(warning));
        }
    }
};

QTEST_GUILESS_MAIN(DataFolderTest)
#include "test_data_folder.moc"
