#include "platform/AtomicFile.h"
#include "tests/support/TempWorkDir.h"

#include <sys/stat.h>
#include <QDir>
#include <QtTest>

class AtomicFileTest : public QObject {
    Q_OBJECT

private slots:
    void replacesContentWithMode() {
        TempWorkDir dir;
        dir.WriteFile("store", "old");
        QVERIFY(platform::WriteFileAtomically(dir.FilePath("store"), "new content", 0600));
        QCOMPARE(dir.ReadFile("store"), QByteArray("new content"));
        QVERIFY(!QFile::exists(dir.FilePath("store.tmp")));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(dir.FilePath("store")).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    void failedWriteLeavesOldFile() {
        TempWorkDir dir;
        dir.WriteFile("store", "old");
        QVERIFY(QDir(dir.Path()).mkdir("store.tmp"));
        QString error;
        QVERIFY(!platform::WriteFileAtomically(dir.FilePath("store"), "new", 0644, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(dir.ReadFile("store"), QByteArray("old"));
    }

    void linkAtTemporaryPathIsNotFollowed() {
        // Following it would write through the link (and change the target's mode).
        TempWorkDir dir;
        dir.WriteFile("store", "old");
        QVERIFY(QFile::link("/dev/full", dir.FilePath("store.tmp")));
        QVERIFY(!platform::WriteFileAtomically(dir.FilePath("store"), "new", 0644));
        QCOMPARE(dir.ReadFile("store"), QByteArray("old"));
    }
};

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "test_atomic_file.moc"
