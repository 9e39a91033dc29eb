/*
 * Checks that a save either puts the whole new content at a path or leaves the old file as it was,
 * with no temporary copy behind. Three ways of saving are driven: WriteFileAtomically in one call,
 * AtomicWriter with Open, Write and Commit in that order, and ReplaceFile, which also takes a lock
 * file beside the target. The slots share no state: they work in temporary folders of their own,
 * apart from the device slot, which looks at /dev. Failures are provoked for real, by a file size
 * limit, a device or a directory in the way.
 */
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempWorkDir.h"

#include <sys/stat.h>
#include <QDir>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

QStringList Entries(const TempWorkDir& dir) {
    // QDir::System is needed to list a link that points to a device; without it a leftover
    // store.tmp.zzzzzz would go unseen. Sorting by name lets the result be compared with a fixed
    // list.
    return QDir(dir.Path())
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT

private slots:
    void replacesContentWithMode() {
        TempWorkDir dir;
        dir.WriteFile("store", "old");
        QVERIFY(platform::WriteFileAtomically(dir.FilePath("store"), "new content", 0600));
        QCOMPARE(dir.ReadFile("store"), QByteArray("new content"));
        QCOMPARE(Entries(dir), QStringList{"store"});
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(dir.FilePath("store")).constData(), &info), 0);
        // The mask strips the file type bits, so a regular file's 0100600 compares as 0600.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    void failedWriteLeavesOldFileAndNoTemporary() {
        TempWorkDir dir;
        dir.WriteFile("store", "old");
        QString error;
        // Starts as the opposite of the expected result, so the check below proves that the failed
        // call wrote it.
        bool replaced = true;
        {
            // "new content" is 11 bytes, so a limit of 4 stops the write part-way. The block ends
            // the limit before the results are examined.
            FileSizeLimit full(4);
            QVERIFY(!platform::WriteFileAtomically(dir.FilePath("store"), "new content", 0644,
                                                   &error, &replaced));
        }
        QVERIFY2(error.startsWith("cannot write"), qPrintable(error));
        QVERIFY(!replaced);
        QCOMPARE(dir.ReadFile("store"), QByteArray("old"));
        QCOMPARE(Entries(dir), QStringList{"store"});
    }

    // Written in pieces: the copy takes the path only on Commit; a writer dropped before it,
    // or one whose piece did not fit, leaves the old file and no copy.
    void aWriterInPiecesReplacesOnlyOnCommit() {
        TempWorkDir dir;
        const QString path = dir.FilePath("export.csv");
        dir.WriteFile("export.csv", "old");
        {
            // The block ends without Commit, so the destructor alone has to discard the copy that
            // already holds "new".
            platform::AtomicWriter dropped(path);
            QVERIFY(dropped.Open() && dropped.Write("new"));
        }
        QCOMPARE(dir.ReadFile("export.csv"), QByteArray("old"));
        {
            platform::AtomicWriter tooBig(path);
            // Opened before the limit is set, so the failure can come only from the 20-byte piece.
            QVERIFY(tooBig.Open());
            FileSizeLimit limit(4);
            QVERIFY(!tooBig.Write("more than four bytes"));
            QVERIFY2(tooBig.ErrorText().startsWith("cannot write "),
                     qPrintable(tooBig.ErrorText()));
        }
        QCOMPARE(dir.ReadFile("export.csv"), QByteArray("old"));
        platform::AtomicWriter whole(path);
        QVERIFY(whole.Open() && whole.Write("one,") && whole.Write("two\r\n"));
        bool replaced = false;
        QVERIFY(whole.Commit(&replaced));
        QVERIFY(replaced);
        QCOMPARE(dir.ReadFile("export.csv"), QByteArray("one,two\r\n"));
        // Run after all three writers, so a copy left by the dropped or the failed one would show
        // up here as well.
        QCOMPARE(QDir(dir.Path()).entryList(QDir::Files), QStringList{"export.csv"});
    }

    // A device at the path is never replaced by a file (root could rename over /dev/full).
    void aDeviceAtThePathIsNotReplaced() {
        platform::AtomicWriter writer(QStringLiteral("/dev/full"));
        QVERIFY(!writer.Open());
        QVERIFY2(writer.ErrorText().contains("a device or a pipe"), qPrintable(writer.ErrorText()));
        struct stat info {};
        // The path must still be a character device after the refused Open, and the listing that
        // follows shows that no temporary was left beside it.
        QVERIFY(::stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode));
        QVERIFY(QDir("/dev").entryList({"full.tmp*"}, QDir::Files | QDir::System).isEmpty());
    }

    void staleTemporariesGoOnTheNextLockedSave() {
        // What saves killed before their rename left; a link among them is removed, not
        // followed. Files that only look alike stay.
        TempWorkDir dir;
        dir.WriteFile("store.tmp", "killed");
        dir.WriteFile("store.tmp.Ab12Cd", "killed");
        QVERIFY(QFile::link("/dev/full", dir.FilePath("store.tmp.zzzzzz")));
        dir.WriteFile("store.tmp.not-a-temporary", "keep");
        dir.WriteFile("other.tmp.Ab12Cd", "keep");
        // No store exists yet, so this save creates it as well as clearing up. Of the planted
        // names, store.tmp and the two with a six-character ending must go. The longer ending and
        // the one belonging to "other" stay, and so does the store.lock that the save itself
        // makes.
        QVERIFY(platform::ReplaceFile(dir.FilePath("store"), "new"));
        QCOMPARE(dir.ReadFile("store"), QByteArray("new"));
        QCOMPARE(Entries(dir), (QStringList{"other.tmp.Ab12Cd", "store", "store.lock",
                                            "store.tmp.not-a-temporary"}));
    }

    void concurrentSavesNeverShowAHalfWrittenFile() {
        // Two writers without a common lock: each must succeed with its own temporary file,
        // and a reader only ever sees one whole content or the other.
        TempWorkDir dir;
        const QString path = dir.FilePath("store");
        // Both contents are 262144 bytes of a single letter, so a short read or a mixture of the
        // two equals neither.
        const QByteArray a(256 * 1024, 'a');
        const QByteArray b(256 * 1024, 'b');
        // Gives the reader a whole file to find from its first round on.
        QVERIFY(platform::WriteFileAtomically(path, a));
        std::atomic<int> failures{0};
        std::atomic<int> torn{0};
        std::atomic<bool> writing{true};
        const auto writer = [&](const QByteArray& content) {
            for (int i = 0; i < 40; ++i) {
                // Failures are counted and checked later on the main thread, because a QtTest
                // check that fails merely returns from the function it stands in, here the lambda.
                if (!platform::WriteFileAtomically(path, content)) {
                    ++failures;
                }
            }
        };
        std::thread reader([&] {
            while (writing.load()) {
                QFile file(path);
                // A failed open is passed over; only content that was read can count as torn.
                if (file.open(QIODevice::ReadOnly)) {
                    const QByteArray seen = file.readAll();
                    if (seen != a && seen != b) {
                        ++torn;
                    }
                }
            }
        });
        std::thread first(writer, a);
        std::thread second(writer, b);
        first.join();
        second.join();
        // Cleared after both writers are joined, so the reader runs through all 80 saves. The
        // checks follow the last join, since one that returned early would destroy a joinable
        // thread and end the program.
        writing = false;
        reader.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(torn.load(), 0);
        QCOMPARE(Entries(dir), QStringList{"store"});
    }

    void lockThatCannotBeTakenIsSaid() {
        TempWorkDir dir;
        // A directory of that name cannot be opened for writing as a lock file, which makes the
        // lock fail even for root.
        QVERIFY(QDir(dir.Path()).mkdir("store.lock"));
        QString error;
        QVERIFY(!platform::ReplaceFile(dir.FilePath("store"), "new", 0644, &error));
        QVERIFY2(error.contains("store.lock"), qPrintable(error));
        QVERIFY(!QFile::exists(dir.FilePath("store")));
    }
};

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "test_atomic_file.moc"
