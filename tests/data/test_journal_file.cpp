/*
 * Exercises the functions that add lines to journal files and the action log, take them back,
 * settle a commit left half done and keep the mark of an owed event. The cases work in their own
 * temporary folder: they prepare files, links, directories or modes there, call the functions on a
 * path inside, then compare the result with the exact bytes left on disk. Operator messages are
 * the second thing checked, gathered in the same process by a collector. Where file modes matter,
 * the append runs in a forked child without root rights, and its messages come back through a
 * pipe.
 */
#include "data/JournalFile.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QtTest>

namespace {

// Serves as both the user and the group id. The prepared file's owner and the child's identity
// have to match, or the owner bits of modes such as 0444 and 0200 would not be the ones tested.
constexpr uid_t kNobody = 65534;

// Runs the append in a child process as an unprivileged user (root ignores file modes) and
// returns the operator messages it showed, or "<failed>" when the child could not run.
QStringList AppendAsUnprivileged(const QString& path, const QString& line) {
    int channel[2];
    // The child works on a copy of this process's memory, so a list filled there would never be
    // seen here. The pipe carries the message texts across.
    if (::pipe(channel) != 0) {
        return {"<failed>"};
    }
    const pid_t child = ::fork();
    // Every path through the child ends in _exit. A plain return would bring a second copy of the
    // test program back into QtTest, running the remaining cases twice.
    if (child == 0) {
        ::close(channel[0]);
        // The group is changed first, because once setuid has given up root the process may no
        // longer change its group. A run that is not root to begin with keeps its own identity.
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(2);
        }
        // Each message is sent with a line feed after it. A message that holds a line feed itself
        // therefore arrives as several entries, as the read-only case expects.
        platform::SetMessageHandler([&](const platform::OperatorMessage& message) {
            const QByteArray text = message.text.toUtf8() + '\n';
            if (::write(channel[1], text.constData(), text.size()) < 0) {
                ::_exit(3);
            }
        });
        // The result is dropped on purpose of the protocol: a refused append still exits with 0,
        // and the parent learns of it from the messages alone. Exit codes other than 0 mean that
        // the child could not do its part.
        journal_file::AppendJournalLines(path, {line});
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray output;
    char buffer[256];
    ssize_t got;
    // The read returns 0 only when no write end is open any more, so the parent has to close its
    // own copy before this loop or it would wait forever. Draining the pipe before waitpid also
    // keeps a child with much to say from blocking on a full pipe.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, got);
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {"<failed>"};
    }
    // Skipping empty parts drops the piece after the final line feed, so a silent child gives an
    // empty list and not a list with one empty string.
    return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
}

// A file owned by the unprivileged user with the given mode, in a folder it may enter.
void PrepareOwnedFile(const TempWorkDir& dir, const QString& name, const QByteArray& content,
                      mode_t mode) {
    // The content goes in before the mode is set, because with 0444 in place a test run without
    // root could no longer write it.
    dir.WriteFile(name, content);
    const QByteArray path = QFile::encodeName(dir.FilePath(name));
    QVERIFY(::chmod(QFile::encodeName(dir.Path()).constData(), 0777) == 0);
    // Only root can give a file away. Without root the file already belongs to the user the child
    // will run as, so no change of owner is needed.
    if (::geteuid() == 0) {
        QVERIFY(::chown(path.constData(), kNobody, kNobody) == 0);
    }
    QVERIFY(::chmod(path.constData(), mode) == 0);
}

}  // namespace

// QtTest runs the private slots as test cases, and a slot whose name ends in _data fills the table
// for the slot of the same name. No state is held in the class, so the cases do not depend on
// their order.
class JournalFileTest : public QObject {
    Q_OBJECT

private slots:
    void actionLineUsesLocalDayMonthYear() {
        const QDateTime local(QDate(2024, 3, 7), QTime(9, 5, 4), Qt::LocalTime);
        QCOMPARE(journal_file::FormatActionLine(1, "Oper", "Запуск программы", local),
                 QStringLiteral("1, Oper, Запуск программы, 07/03/2024 09:05:04"));
        // The same moment given in UTC must print the same local time, so the formatter has to
        // convert and not just print the fields it is handed.
        QCOMPARE(journal_file::FormatActionLine(1, "Oper", "Запуск программы", local.toUTC()),
                 QStringLiteral("1, Oper, Запуск программы, 07/03/2024 09:05:04"));
        // A null time leaves its field empty but keeps the separator before it, so the number of
        // fields stays the same.
        QCOMPARE(journal_file::FormatActionLine(2, "x", "y", QDateTime()),
                 QStringLiteral("2, x, y, "));
    }

    void firstLineCreatesTheFileAndLaterOnesAppend() {
        TempWorkDir dir;
        const QString path = dir.FilePath(journal_file::JournalFileName(12));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Journal_12.txt"));
        QVERIFY(journal_file::AppendJournalLines(path, {"12, Я, , Нет связи, t1"}));
        QVERIFY(journal_file::AppendJournalLines(path, {"a", "b"}));
        // Text is stored in Windows-1251, one byte a letter (Я is 0xDF), and every line ends in CR
        // LF. The second call adds its two lines after the first one's.
        QCOMPARE(dir.ReadFile("Journal_12.txt"),
                 QByteArray("12, \xDF, , \xCD\xE5\xF2 \xF1\xE2\xFF\xE7\xE8, t1\r\na\r\nb\r\n"));
    }

    void aLineBreakInAFieldNeverStartsALine() {
        // A name with CR LF (from an old store or a file edited by hand) stays inside its line.
        TempWorkDir dir;
        const QString path = dir.FilePath(journal_file::kActionLogFileName);
        QVERIFY(journal_file::AppendActionLine(
            path, journal_file::FormatActionLine(2, "x\r\n3, Admin, Старт опроса", "Вход", {})));
        // CR and LF each turn into one blank, hence the two blanks between "x" and "3". Kept as
        // they were, they would make the rest of the name look like a separate entry by Admin.
        QCOMPARE(dir.ReadFile(journal_file::kActionLogFileName),
                 QByteArray("2, x  3, Admin, \xD1\xF2\xE0\xF0\xF2 \xEE\xEF\xF0\xEE\xF1\xE0, "
                            "\xC2\xF5\xEE\xE4, \r\n"));
    }

    void takeBackCutsExactlyTheAppendedLines() {
        TempWorkDir dir;
        const QString path = dir.FilePath(journal_file::JournalFileName(3));
        QVERIFY(journal_file::AppendLines(path, {"old"}));
        const std::optional<journal_file::AppendedRange> range =
            journal_file::AppendLinesTakeable(path, {"new 1", "new 2"});
        QVERIFY(range);
        // The range is in bytes. "old" with CR LF takes 5, so the append starts at 5; "new 1" and
        // "new 2" take 7 each, so it ends at 5 + 14 = 19, one past the last byte.
        QCOMPARE(range->nFrom, qint64(5));
        QCOMPARE(range->nTo, qint64(19));
        QVERIFY(journal_file::TakeBack(path, *range));
        QCOMPARE(dir.ReadFile("Journal_3.txt"), QByteArray("old\r\n"));
        // Lines appended after it are never cut.
        const std::optional<journal_file::AppendedRange> again =
            journal_file::AppendLinesTakeable(path, {"x"});
        QVERIFY(journal_file::AppendLines(path, {"later"}));
        // The range of "x" is 5 to 8, but "later" has since grown the file to 15 bytes. Cutting
        // back to 5 would lose that line too, so the call refuses and leaves the file whole.
        QVERIFY(!journal_file::TakeBack(path, *again));
        QCOMPARE(dir.ReadFile("Journal_3.txt"), QByteArray("old\r\nx\r\nlater\r\n"));
    }

    void aJournalThatCannotBeWrittenIsNamedAndLeftAlone() {
        TempWorkDir dir;
        // A directory under the journal's name makes the write fail for root as well, which a file
        // mode would not.
        QVERIFY(QDir(dir.Path()).mkdir("Journal_7.txt"));
        MessageCollector collector;
        QVERIFY(!journal_file::AppendJournalLines(dir.FilePath("Journal_7.txt"), {"line"}));
        QCOMPARE(collector.Texts(), QStringList{"Ошибка записи журнального файла Journal_7.txt !\n"
                                                "на его месте каталог"});
        QVERIFY(QFileInfo(dir.FilePath("Journal_7.txt")).isDir());
    }

    // A link planted at a journal's name must not carry the append to another file (nor create
    // one where it points); what is not a regular file is refused without waiting on it.
    void aJournalThatIsNotARegularFileIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link to a file") << "link"
                                        << "символическая ссылка";
        QTest::newRow("link to nothing yet") << "dangling"
                                             << "символическая ссылка";
        QTest::newRow("FIFO") << "fifo"
                              << "не обычный файл";
    }

    void aJournalThatIsNotARegularFileIsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TempWorkDir dir;
        const QString journal = dir.FilePath("Journal_5.txt");
        const QString target = dir.FilePath("target");
        if (kind == "link") {
            dir.WriteFile("target", "precious\r\n");
        }
        // Opening a FIFO for writing normally blocks until a reader turns up, and none does here.
        // An append that opened it that way would hang this test instead of failing it.
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
        } else {
            // The target was written only for the "link" row, so in the "dangling" row the link
            // points at a name that does not exist. An open that creates files would follow the
            // link and make it.
            QVERIFY(QFile::link(target, journal));
        }
        MessageCollector collector;
        QVERIFY(!journal_file::AppendJournalLines(journal, {"forged"}));
        QCOMPARE(collector.Texts().size(), 1);
        QVERIFY2(collector.Texts()[0].startsWith(
                     QStringLiteral("Ошибка записи журнального файла Journal_5.txt !\n")) &&
                     collector.Texts()[0].contains(reason),
                 qPrintable(collector.Texts()[0]));
        if (kind == "link") {
            QCOMPARE(dir.ReadFile("target"), QByteArray("precious\r\n"));
        } else if (kind == "dangling") {
            QVERIFY(!QFileInfo::exists(target));
        }
        // The batch form, whose caller reports it, says the same.
        QVERIFY(!journal_file::AppendLinesTakeable(journal, {"forged"}));
        QVERIFY2(journal_file::LastAppendFailure().contains(reason),
                 qPrintable(journal_file::LastAppendFailure()));
        // A successful append clears the stored reason, even though it went to a different
        // journal. The reason belongs to the latest append, not to a path.
        QVERIFY(journal_file::AppendLinesTakeable(dir.FilePath("Journal_6.txt"), {"fine"}));
        QCOMPARE(journal_file::LastAppendFailure(), QString());
    }

    void aReadOnlyJournalIsNamedAndUnchanged() {
        TempWorkDir dir;
        PrepareOwnedFile(dir, "Journal_12.txt", "old\r\n", 0444);
        QCOMPARE(AppendAsUnprivileged(dir.FilePath("Journal_12.txt"), "new"),
                 (QStringList{"Ошибка записи журнального файла Journal_12.txt !", "нет доступа"}));
        QCOMPARE(dir.ReadFile("Journal_12.txt"), QByteArray("old\r\n"));
    }

    void aWriteOnlyJournalKeepsItsHistory() {
        TempWorkDir dir;
        // Mode 0200 lets the owner write but not read. The append must manage without reading the
        // old content, and must not fall back on replacing the file.
        PrepareOwnedFile(dir, "Journal_3.txt", "history\r\n", 0200);
        QCOMPARE(AppendAsUnprivileged(dir.FilePath("Journal_3.txt"), "new"), QStringList());
        QCOMPARE(dir.ReadFile("Journal_3.txt"), QByteArray("history\r\nnew\r\n"));
    }

    // A commit's record left beside a journal: its append is cut unless its count is the one
    // stored, and the record goes; a torn record was being written before any append.
    void aLeftCommitIsSettledByItsRecord_data() {
        // In the record "5 2", 5 is the journal's length before the append and 2 the count that
        // was to be stored. With 0 stored, the 8 bytes of "old" and "x" are cut to 5; with 2
        // stored they stay. A record without its closing line feed counts as torn.
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("count not stored")
            << QByteArray("old\r\nx\r\n") << QByteArray("5 2\n") << 0 << QByteArray("old\r\n");
        QTest::newRow("count stored")
            << QByteArray("old\r\nx\r\n") << QByteArray("5 2\n") << 2 << QByteArray("old\r\nx\r\n");
        QTest::newRow("object without a record")
            << QByteArray("old\r\nx\r\n") << QByteArray("5 2\n") << -1 << QByteArray("old\r\n");
        QTest::newRow("torn record")
            << QByteArray("old\r\nx\r\n") << QByteArray("5 2") << 0 << QByteArray("old\r\nx\r\n");
        QTest::newRow("nothing appended yet")
            << QByteArray("old\r\n") << QByteArray("5 2\n") << 0 << QByteArray("old\r\n");
        QTest::newRow("no record")
            << QByteArray("old\r\nx\r\n") << QByteArray() << 0 << QByteArray("old\r\nx\r\n");
        QTest::newRow("no journal") << QByteArray() << QByteArray("5 2\n") << 0 << QByteArray();
    }
    void aLeftCommitIsSettledByItsRecord() {
        QFETCH(QByteArray, journal);
        QFETCH(QByteArray, record);
        QFETCH(int, stored);
        QFETCH(QByteArray, after);
        TempWorkDir dir;
        // An empty column means that the file is not created at all, which differs from an empty
        // file: the "no journal" row also checks that settling does not create one.
        if (!journal.isEmpty()) {
            dir.WriteFile("Journal_3.txt", journal);
        }
        if (!record.isEmpty()) {
            dir.WriteFile("Journal_3.txt.intent", record);
        }
        QString error;
        // The table's -1 stands for an object with no stored count and becomes an empty optional,
        // which is not the same as a stored 0.
        QVERIFY(journal_file::RecoverCommit(
            dir.FilePath("Journal_3.txt"),
            stored < 0 ? std::nullopt : std::optional<std::uint16_t>(stored), &error));
        QCOMPARE(error, QString());
        QCOMPARE(QFile::exists(dir.FilePath("Journal_3.txt")), !journal.isEmpty());
        if (!journal.isEmpty()) {
            QCOMPARE(dir.ReadFile("Journal_3.txt"), after);
        }
        QVERIFY(!QFile::exists(dir.FilePath("Journal_3.txt.intent")));
    }

    // The mark of an event owed to a journal comes and goes with the flag it stands for, and
    // is never made through a link nor read off one.
    void theOwedMarkComesAndGoes() {
        TempWorkDir dir;
        const QString journal = dir.FilePath("Journal_7.txt");
        QVERIFY(!journal_file::EventOwedMark(journal));
        QVERIFY(journal_file::SetEventOwedMark(journal, true));
        QVERIFY(journal_file::EventOwedMark(journal));
        // Setting a mark that is set, and below clearing one that is gone, both succeed, so a
        // caller may repeat either step without asking first.
        QVERIFY(journal_file::SetEventOwedMark(journal, true));
        QVERIFY(journal_file::SetEventOwedMark(journal, false));
        QVERIFY(!journal_file::EventOwedMark(journal));
        QVERIFY(journal_file::SetEventOwedMark(journal, false));

        const QString elsewhere = dir.FilePath("elsewhere");
        QVERIFY(QFile::link(elsewhere, journal_file::OwedEventPath(journal)));
        QVERIFY(!journal_file::SetEventOwedMark(journal, true));
        QVERIFY(!QFile::exists(elsewhere));
        QVERIFY(!journal_file::EventOwedMark(journal));
    }

    // A journal that cannot be cut keeps the record, so that the next commit tries again.
    void aRecordWhoseAppendCannotBeCutStays() {
        TempWorkDir dir;
        // Stored count 0 differs from the record's 2, so a cut is due, and the directory in the
        // journal's place makes it impossible.
        QVERIFY(QDir(dir.Path()).mkdir("Journal_3.txt"));
        dir.WriteFile("Journal_3.txt.intent", "5 2\n");
        QString error;
        QVERIFY(!journal_file::RecoverCommit(dir.FilePath("Journal_3.txt"), 0, &error));
        QCOMPARE(error, QStringLiteral("Journal_3.txt: не удалены строки, счетчик событий которых "
                                       "не сохранен: на его месте каталог"));
        QCOMPARE(dir.ReadFile("Journal_3.txt.intent"), QByteArray("5 2\n"));
    }

    void actionLogFailureHasItsOwnMessage() {
        TempWorkDir dir;
        QVERIFY(QDir(dir.Path()).mkdir(journal_file::kActionLogFileName));
        MessageCollector collector;
        QVERIFY(
            !journal_file::AppendActionLine(dir.FilePath(journal_file::kActionLogFileName), "x"));
        // Unlike a journal's message, this one does not name the file; the reason on the second
        // line is worded the same.
        QCOMPARE(collector.Texts(),
                 QStringList{"Ошибка записи файла аварийных сообщений !\nна его месте каталог"});
    }

    void actionLogAppends() {
        TempWorkDir dir;
        dir.WriteFile(journal_file::kActionLogFileName, "earlier\r\n");
        QVERIFY(journal_file::AppendActionLine(dir.FilePath(journal_file::kActionLogFileName),
                                               "1, Oper, Старт опроса, 07/03/2024 09:05:04"));
        QCOMPARE(dir.ReadFile(journal_file::kActionLogFileName),
                 QByteArray("earlier\r\n1, Oper, \xD1\xF2\xE0\xF0\xF2 \xEE\xEF\xF0\xEE\xF1\xE0, "
                            "07/03/2024 09:05:04\r\n"));
    }
};

// The main made here sets up no GUI, so the tests run without a display. The moc output is
// included below because a Q_OBJECT class defined in a .cpp file needs it in the same file.
QTEST_GUILESS_MAIN(JournalFileTest)
#include "test_journal_file.moc"
