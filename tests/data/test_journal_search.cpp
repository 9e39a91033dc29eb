#include "data/JournalSearch.h"
#include "platform/TextCodec.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempWorkDir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QBuffer>
#include <QDir>
#include <QtTest>
#include <numeric>

using namespace journal_search;

namespace {

QByteArray Cp(const QString& text) {
    return platform::EncodeCp1251Lossy(text);
}

// Lines as the writers make them: polling, a reset, recorder copies, then odd ones.
QByteArray FixtureJournal() {
    QByteArray bytes;
    bytes += Cp("4, Ввод 1, Дуга, Авария, 01/02/24 10:00:05\r\n");                     // 0
    bytes += Cp("4, Ввод 1, , Нет связи, 29/02/2024 23:59:59\r\n");                    // 1
    bytes += Cp("4, Ввод 1, Вкл, МТЗ ввода, 01/03/2024 00:00\r\n");                    // 2 recorder
    bytes += Cp("4, Ввод 1, Сброс, , 15/03/24 08:30:00\r\n");                          // 3
    bytes += "4, \xD0\x92\xD0\xB2\xD0\xBE\xD0\xB4 1, Tok, OK, 16/03/24 09:00:00\r\n";  // 4 UTF-8
    bytes += Cp("4, Ввод") + QByteArray("\0\x01", 2) + Cp(", ДУГА, Авария, 17/03/24 09:00:00\r\n");
    bytes += Cp("мусор без полей\r\n");                             // 6
    bytes += Cp("4, Ввод 1, Дуга, Авария, 45/13/24 99:00:00\r\n");  // 7 bad time
    return bytes;
}

std::vector<int> V(std::initializer_list<int> values) {
    return values;
}

// Lowered read bounds for one test.
struct LimitsForTest {
    JournalLimits saved = JournalReadLimits();
    explicit LimitsForTest(qsizetype chunkBytes, int maxLines = 50'000'000) {
        JournalReadLimits().chunkBytes = chunkBytes;
        JournalReadLimits().maxLines = maxLines;
    }
    ~LimitsForTest() { JournalReadLimits() = saved; }
};

QStringList AllLines(const JournalLines& lines) {
    QStringList texts;
    for (int k = 0; k < lines.Count(); ++k) {
        texts.append(lines.Line(k));
    }
    return texts;
}

}  // namespace

class TestJournalSearch : public QObject {
    Q_OBJECT

private slots:
    void classifiesAndDecodesLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("Windows-1251")
            << Cp("4, Ёлка, Дуга") << int(LineText::Cp1251) << QStringLiteral("4, Ёлка, Дуга");
        QTest::newRow("ASCII") << QByteArray("a, b") << int(LineText::Cp1251)
                               << QStringLiteral("a, b");
        QTest::newRow("empty") << QByteArray() << int(LineText::Cp1251) << QString();
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << int(LineText::ControlBytes)
                             << QStringLiteral("a\uFFFDb");
        QTest::newRow("tab and CR") << QByteArray("a\tb\rc") << int(LineText::ControlBytes)
                                    << QStringLiteral("a\uFFFDb\uFFFDc");
        QTest::newRow("undefined 0x98")
            << (Cp("Дуга") + '\x98') << int(LineText::ControlBytes) << QStringLiteral("Дуга\uFFFD");
        QTest::newRow("UTF-8 Cyrillic") << QStringLiteral("4, Ввод, Дуга").toUtf8()
                                        << int(LineText::Utf8) << QStringLiteral("4, Ввод, Дуга");
        // Cyrillic capitals before punctuation of the upper half look like UTF-8 leads; the
        // line as a whole is not UTF-8.
        // Invisible in a view or a terminal, yet able to reorder or hide what is shown.
        QTest::newRow("UTF-8 with C1 controls")
            << QStringLiteral("4, Ввод\u0085\u009B2J, Дуга").toUtf8() << int(LineText::Utf8)
            << QStringLiteral("4, Ввод\uFFFD\uFFFD2J, Дуга");
        QTest::newRow("UTF-8 with a right-to-left override")
            << QStringLiteral("4, Ввод, \u202Eагуд\u202C, 01/02/2024").toUtf8()
            << int(LineText::Utf8) << QStringLiteral("4, Ввод, \uFFFDагуд\uFFFD, 01/02/2024");
        QTest::newRow("UTF-8 with isolates and marks")
            << QStringLiteral("\u2066a\u2069\u200Fb\u061Cc\u200E").toUtf8() << int(LineText::Utf8)
            << QStringLiteral("\uFFFDa\uFFFD\uFFFDb\uFFFDc\uFFFD");
        QTest::newRow("1251 near UTF-8")
            << Cp("Р» Дуга") << int(LineText::Cp1251) << QStringLiteral("Р» Дуга");
    }
    void classifiesAndDecodesLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QCOMPARE(int(ClassifyLine(bytes)), kind);
        QCOMPARE(DecodeLine(bytes), text);
    }

    void parsesRangeBounds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::newRow("day") << "2024-03-01" << 20240301000000LL << 20240301235959LL;
        QTest::newRow("minute") << "2024-03-01T10:05" << 20240301100500LL << 20240301100559LL;
        QTest::newRow("second") << "2024-03-01T10:05:07" << 20240301100507LL << 20240301100507LL;
        QTest::newRow("blank for T") << " 2024-3-1 9:05 " << 20240301090500LL << 20240301090559LL;
        QTest::newRow("Russian order")
            << "01.03.2024 10:05" << 20240301100500LL << 20240301100559LL;
        QTest::newRow("day 30 of February") << "2024-02-30" << -1LL << -1LL;
        QTest::newRow("minute 60") << "2024-03-01T10:60" << -1LL << -1LL;
        QTest::newRow("words") << "вчера" << -1LL << -1LL;
        QTest::newRow("empty") << "" << -1LL << -1LL;
    }
    void parsesRangeBounds() {
        QFETCH(QString, text);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QCOMPARE(ParseBound(text, Bound::From).value_or(-1), from);
        QCOMPARE(ParseBound(text, Bound::To).value_or(-1), to);
    }

    // The CSV's columns: the line's number, then its journal fields, or its whole text as the
    // message of a line that is no journal line.
    void csvColumnsAreTheLinesFields_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");  // id, name, message, state, time
        QTest::addColumn<bool>("parsed");
        QTest::newRow("polling") << "12, Ввод 1, Дуга, Авария, 01/02/24 10:00:05"
                                 << QStringList{"12", "Ввод 1", "Дуга", "Авария",
                                                "01/02/24 10:00:05"}
                                 << true;
        QTest::newRow("recorder: state first")
            << "12, Ввод 1, Авария, Дуга, 01/02/2024 10:00"
            << QStringList{"12", "Ввод 1", "Дуга", "Авария", "01/02/2024 10:00"} << true;
        QTest::newRow("name with commas")
            << "3, Ввод, секция 2, Дуга, Авария, 01/02/24 10:00:05"
            << QStringList{"3", "Ввод, секция 2", "Дуга", "Авария", "01/02/24 10:00:05"} << true;
        QTest::newRow("no message")
            << "3, Я, , Нет связи, 01/02/2024 10:00:05"
            << QStringList{"3", "Я", "", "Нет связи", "01/02/2024 10:00:05"} << true;
        QTest::newRow("no time") << "3, Я, Дуга, Авария, "
                                 << QStringList{"3", "Я", "Дуга", "Авария", ""} << true;
        QTest::newRow("no identifier")
            << "x, Я, Дуга, Авария, t" << QStringList{"", "", "x, Я, Дуга, Авария, t", "", ""}
            << false;
        QTest::newRow("too few fields")
            << "3, Я, Дуга, t" << QStringList{"", "", "3, Я, Дуга, t", "", ""} << false;
    }
    void csvColumnsAreTheLinesFields() {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QFETCH(bool, parsed);
        QCOMPARE(CsvFields(17, line), QStringList{"17"} + fields);
        QCOMPARE(JournalRow::Parse(line).has_value(), parsed);
    }

    void filtersByTextAndTime_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<std::vector<int>>("matches");
        QTest::newRow("everything") << ""
                                    << ""
                                    << "" << V({0, 1, 2, 3, 4, 5, 6, 7});
        // "ДУГА" of line 5 sits beside control bytes: matched through its decoded text.
        QTest::newRow("Cyrillic, any case") << "дУгА"
                                            << ""
                                            << "" << V({0, 5, 7});
        QTest::newRow("UTF-8 line by its text") << "ввод 1, tok"
                                                << ""
                                                << "" << V({4});
        QTest::newRow("ASCII, any case") << "ok"
                                         << ""
                                         << "" << V({4});
        QTest::newRow("id and time text") << "4, ввод 1, , нет"
                                          << ""
                                          << "" << V({1});
        QTest::newRow("outside the code page") << "漢"
                                               << ""
                                               << "" << V({});
        QTest::newRow("not there") << "Дугаа"
                                   << ""
                                   << "" << V({});
        // Inclusive at both ends, for all three time formats; lines without a time drop out.
        QTest::newRow("one day") << ""
                                 << "2024-02-29"
                                 << "2024-02-29" << V({1});
        QTest::newRow("from a recorder minute") << ""
                                                << "2024-03-01T00:00"
                                                << "" << V({2, 3, 4, 5});
        QTest::newRow("up to a second") << ""
                                        << ""
                                        << "2024-02-01T10:00:05" << V({0});
        QTest::newRow("just before") << ""
                                     << ""
                                     << "2024-02-01T10:00:04" << V({});
        QTest::newRow("text and range") << "ввод"
                                        << "2024-03-15"
                                        << "2024-03-16" << V({3, 4});
    }
    void filtersByTextAndTime() {
        QFETCH(QString, text);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(std::vector<int>, matches);
        const JournalLines lines = JournalLines::FromBytes(FixtureJournal());
        QCOMPARE(lines.Count(), 8);
        Filter filter{text, std::nullopt, std::nullopt};
        if (!from.isEmpty()) {
            filter.from = ParseBound(from, Bound::From);
            QVERIFY(filter.from);
        }
        if (!to.isEmpty()) {
            filter.to = ParseBound(to, Bound::To);
            QVERIFY(filter.to);
        }
        QCOMPARE(RunSearch(lines, filter).Matches(), matches);
        // A slice at a time finds the same lines.
        Search sliced(lines, filter);
        int steps = 0;
        while (!sliced.Step(3)) {
            ++steps;
        }
        QCOMPARE(steps, 2);
        QCOMPARE(sliced.Matches(), matches);
        QCOMPARE(sliced.OddLines(), V({4, 5}));
    }

    void refusesUnusableFilters() {
        QVERIFY(!FilterProblem({QStringLiteral("Дуга"), 20240101000000, 20240101000000}));
        QCOMPARE(FilterProblem({QString(), 20240102000000, 20240101235959}).value_or(QString()),
                 QStringLiteral("Начало периода позже его конца !"));
        QVERIFY(FilterProblem({QStringLiteral("a\nb"), std::nullopt, std::nullopt}));
    }

    void namesTheOddLinesOnce() {
        QCOMPARE(OddLinesNotice({}), QString());
        const QString few = OddLinesNotice({4, 5});
        QVERIFY2(few.startsWith(QStringLiteral("Строк не в кодировке Windows-1251: 2 (№ 5, 6);")),
                 qPrintable(few));
        const QString many = OddLinesNotice({0, 1, 2, 3, 4, 5, 999});
        QVERIFY2(many.contains(QStringLiteral(": 7 (№ 1, 2, 3, 4, 5 и др.)")), qPrintable(many));
    }

    void quotesCsvFields_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("plain") << QStringList{"1", "a b", ""} << QByteArray("1,a b,\r\n");
        QTest::newRow("comma") << QStringList{"Ввод, 2"}
                               << ("\"" + QStringLiteral("Ввод, 2").toUtf8() + "\"\r\n");
        QTest::newRow("quote") << QStringList{"a\"b", "c"} << QByteArray("\"a\"\"b\",c\r\n");
        QTest::newRow("line break") << QStringList{"a\nb"} << QByteArray("\"a\nb\"\r\n");
        // A cell that a spreadsheet would run as a formula is made text.
        QTest::newRow("formula =") << QStringList{"=HYPERLINK(\"x\")", "1"}
                                   << QByteArray("\"'=HYPERLINK(\"\"x\"\")\",1\r\n");
        QTest::newRow("formula + - @")
            << QStringList{"+1", "-2+3", "@SUM(A1)"} << QByteArray("'+1,'-2+3,'@SUM(A1)\r\n");
        QTest::newRow("formula after comma") << QStringList{"=1,2"} << QByteArray("\"'=1,2\"\r\n");
        QTest::newRow("leading TAB and CR")
            << QStringList{"\t=1", "\r=2"} << QByteArray("'\t=1,\"'\r=2\"\r\n");
        QTest::newRow("formula signs inside are plain")
            << QStringList{"a=b", " -1", "x@y"} << QByteArray("a=b, -1,x@y\r\n");
    }
    void quotesCsvFields() {
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, row);
        QCOMPARE(CsvRow(fields), row);
    }

    void writesCsvByteForByte() {
        const JournalLines lines = JournalLines::FromBytes(
            Cp("7, Ввод \"А\", секция 2, Дуга, Авария, 01/02/24 10:00:05\r\n"
               "7, Ввод, Авария, МТЗ, 01/02/2024 10:01\r\n") +
            QByteArray("x\0y\r\n", 5));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(WriteCsv(buffer, lines, {2, 0, 1}));
        const QByteArray expected =
            "\xEF\xBB\xBF" +
            QStringLiteral(
                "Строка,Индекс,Название,Сообщение,Состояние,Время\r\n"
                "3,,,x\uFFFDy,,\r\n"
                "1,7,\"Ввод \"\"А\"\", секция 2\",Дуга,Авария,01/02/24 10:00:05\r\n"
                "2,7,Ввод,МТЗ,Авария,01/02/2024 10:01\r\n")
                .toUtf8();
        QCOMPARE(buffer.data(), expected);
    }

    void exportsAtomically() {
        TempWorkDir dir;
        const JournalLines lines = JournalLines::FromBytes(Cp("1, Я, Дуга, Авария, t\r\n"));
        const QString path = dir.FilePath("out.csv");
        QVERIFY(!ExportCsv(path, lines, {0}));
        QVERIFY(dir.ReadFile("out.csv").startsWith("\xEF\xBB\xBF"));
        QVERIFY(dir.ReadFile("out.csv").endsWith(QStringLiteral("Дуга,Авария,t\r\n").toUtf8()));

        // A write that fails half-way keeps what the file held and leaves no copy beside it.
        dir.WriteFile("out.csv", "old");
        QByteArray big;
        for (int k = 0; k < 20000; ++k) {
            big += Cp("1, Ввод, Дуга, Авария, 01/02/24 10:00:05\r\n");
        }
        const JournalLines many = JournalLines::FromBytes(big);
        std::vector<int> all(static_cast<size_t>(many.Count()));
        std::iota(all.begin(), all.end(), 0);
        std::optional<QString> failed;
        {
            FileSizeLimit limit(64 * 1024);
            failed = ExportCsv(path, many, all);
        }
        QVERIFY(failed);
        QVERIFY2(failed->startsWith(QStringLiteral("Ошибка записи файла ") + path + ": "),
                 qPrintable(*failed));
        QCOMPARE(dir.ReadFile("out.csv"), QByteArray("old"));
        QCOMPARE(QDir(dir.Path()).entryList(QDir::Files), QStringList{"out.csv"});
    }

    // A small export (one write, held in a buffer until the end) onto a disk that is full:
    // the save fails and the file that was there stays whole.
    void aSmallExportOntoAFullDiskFailsAndKeepsTheOldFile() {
        TempWorkDir dir;
        const JournalLines lines = JournalLines::FromBytes(Cp("1, Я, Дуга, Авария, t\r\n"));
        const QString path = dir.FilePath("out.csv");
        dir.WriteFile("out.csv", "old");
        std::optional<QString> failed;
        {
            FileSizeLimit limit(16);
            failed = ExportCsv(path, lines, {0});
        }
        QVERIFY(failed);
        QCOMPARE(dir.ReadFile("out.csv"), QByteArray("old"));
        QCOMPARE(QDir(dir.Path()).entryList(QDir::Files), QStringList{"out.csv"});
    }

    void reportsPathsThatCannotBeWritten() {
        TempWorkDir dir;
        const JournalLines lines = JournalLines::FromBytes(Cp("1, Я, Дуга, Авария, t\r\n"));
        QVERIFY(QDir(dir.Path()).mkpath("taken.csv/inside"));
        const QString taken = dir.FilePath("taken.csv");
        QCOMPARE(ExportCsv(taken, lines, {0}).value_or(QString()),
                 QStringLiteral("Ошибка записи файла ") + taken + QStringLiteral(": это папка"));
        QVERIFY(QFileInfo(dir.FilePath("taken.csv/inside")).isDir());
        QCOMPARE(QDir(dir.Path()).entryList(QDir::Files), QStringList());

        const std::optional<QString> full = ExportCsv("/dev/full", lines, {0});
        QVERIFY(full);
        QVERIFY2(full->startsWith(QStringLiteral("Ошибка записи файла /dev/full: ")),
                 qPrintable(*full));
        QVERIFY(QFileInfo("/dev/full").exists() && !QFileInfo("/dev/full").isFile());

        const QString nowhere = dir.FilePath("missing/out.csv");
        QVERIFY(ExportCsv(nowhere, lines, {0}));
        QVERIFY(!QFile::exists(nowhere));
    }

    // Split the same whatever the chunk: line ends across chunk edges, CR LF and LF, a last
    // line with or without its end, a CR not before a LF kept (and odd).
    void splitsLinesReadInChunks_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QByteArray() << QStringList{};
        QTest::newRow("one line end") << QByteArray("\n") << QStringList{""};
        QTest::newRow("CR LF") << QByteArray("ab\r\ncd\r\n") << QStringList{"ab", "cd"};
        QTest::newRow("LF, no last end") << QByteArray("ab\ncd") << QStringList{"ab", "cd"};
        QTest::newRow("mixed, empty lines")
            << QByteArray("a\r\n\r\n\nb\r\nc") << QStringList{"a", "", "", "b", "c"};
        QTest::newRow("last CR without LF")
            << QByteArray("a\r\nb\r") << QStringList{"a", "b\uFFFD"};
    }
    void splitsLinesReadInChunks() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        for (const qsizetype chunk : {1, 2, 3, 5, 1 << 20}) {
            LimitsForTest limits(chunk);
            const JournalLines read = JournalLines::FromBytes(bytes);
            QCOMPARE(AllLines(read), lines);
            QVERIFY(!read.Changed());
            QCOMPARE(read.SkippedLines(), 0);
        }
    }

    // A line of 64 MB of NULs costs its first bytes: shown cut with its length, searched by
    // them, named once.
    void anOverlongLineIsCutEverywhere() {
        QByteArray bytes = Cp("1, Я, Дуга, Авария, 01/02/24 10:00:05\r\n");
        bytes += QByteArray(64 << 20, '\0') + "\r\n";
        bytes += QByteArray(10000, 'x') + "\r\n";
        bytes += Cp("1, Я, Норм, Возврат, 01/02/24 10:00:06\r\n");
        const JournalLines lines = JournalLines::FromBytes(std::move(bytes));
        QCOMPARE(lines.Count(), 4);
        const qsizetype bound = JournalReadLimits().maxLineBytes;
        QCOMPARE(lines.Bytes(1).size(), bound);
        QVERIFY(lines.Line(1).endsWith(QStringLiteral("[строка обрезана: в ней 67108864 байт]")));
        QCOMPARE(lines.Bytes(2).size(), bound);
        QVERIFY2(lines.Line(2).startsWith(QString(bound, u'x') + QStringLiteral(" \u2026 [строка "
                                                                                "обрезана: в ней "
                                                                                "10000 байт]")),
                 qPrintable(lines.Line(2).right(60)));
        QCOMPARE(lines.Line(3), QStringLiteral("1, Я, Норм, Возврат, 01/02/24 10:00:06"));
        QElapsedTimer timer;
        timer.start();
        const Search search = RunSearch(lines, {QStringLiteral("x"), std::nullopt, std::nullopt});
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(search.Matches(), V({2}));
        QCOMPARE(search.OddLines(), V({1}));
        QCOMPARE(search.LongLines(), V({1, 2}));
        QVERIFY(LongLinesNotice(search.LongLines())
                    .startsWith(QStringLiteral("Строк длиннее 4096 байт: 2 (№ 2, 3);")));
    }

    // The size is taken under a shared lock held that long alone: a writer's exclusive lock
    // taken after it is had at once, and the whole file is read while the writer holds it;
    // what the writer appends meanwhile is not read.
    void readsWithoutHoldingTheLock() {
        TempWorkDir dir;
        LimitsForTest limits(16);
        dir.WriteFile("Journal_1.txt", "one\r\ntwo\r\nthree\r\n");
        const QString path = dir.FilePath("Journal_1.txt");
        const std::shared_ptr<const JournalSource> source =
            JournalSource::Open(path, JournalSource::Missing::Fail);
        QVERIFY(source);
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND);
        QVERIFY(writer >= 0);
        QCOMPARE(::flock(writer, LOCK_EX | LOCK_NB), 0);
        QCOMPARE(::write(writer, "four\r\n", 6), ssize_t(6));
        JournalLines lines(source);
        JournalIndexer indexer(source);
        std::vector<quint64> starts;
        while (indexer.Step(starts)) {
        }
        lines.Add(starts);
        lines.Finish(indexer);
        ::close(writer);
        QCOMPARE(AllLines(lines), (QStringList{"one", "two", "three"}));
        QVERIFY(!lines.Changed());
    }

    // Cut back after its size was taken (a recovery, a person): what was read stands, the
    // rest reads as empty, and the lines tell that the file changed.
    void aJournalCutBackWhileReadIsNoCrash() {
        TempWorkDir dir;
        LimitsForTest limits(8);
        dir.WriteFile("Journal_1.txt", "line 1\r\nline 2\r\nline 3\r\nline 4\r\n");
        const QString path = dir.FilePath("Journal_1.txt");
        const std::shared_ptr<const JournalSource> source =
            JournalSource::Open(path, JournalSource::Missing::Fail);
        QVERIFY(source);
        JournalLines lines(source);
        JournalIndexer indexer(source);
        std::vector<quint64> starts;
        QVERIFY(indexer.Step(starts) && indexer.Step(starts));
        QVERIFY(QFile::resize(path, 12));
        while (indexer.Step(starts)) {
        }
        lines.Add(starts);
        lines.Finish(indexer);
        QVERIFY(lines.Changed());
        QCOMPARE(lines.Count(), 1);
        for (int k = 0; k < lines.Count(); ++k) {
            QVERIFY(lines.Bytes(k).isEmpty());
        }
        QVERIFY(ReadNotice(lines).startsWith(QStringLiteral("Журнал изменился во время чтения")));
        QCOMPARE(RunSearch(lines, {}).Matches().size(), size_t(lines.Count()));
    }

    // Beyond the bound the newest lines are kept and the older ones counted: numbers stay
    // the file's.
    void keepsTheNewestLinesUpToTheBound() {
        LimitsForTest limits(4, 3);
        const JournalLines lines = JournalLines::FromBytes("a\r\nb\r\nc\r\nd, e\r\n=f\r\n");
        QCOMPARE(AllLines(lines), (QStringList{"c", "d, e", "=f"}));
        QCOMPARE(lines.SkippedLines(), 2);
        QCOMPARE(ReadNotice(lines),
                 QStringLiteral("Журнал слишком велик: показаны последние 3 строк, более ранние "
                                "2 строк не прочитаны"));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(WriteCsv(buffer, lines, {2, 0}));
        QVERIFY(buffer.data().endsWith("\r\n5,,,'=f,,\r\n3,,,c,,\r\n"));
    }

    void aToolReadingAMissingJournalCreatesNothing() {
        TempWorkDir dir;
        const QString path = dir.FilePath("Journal_9.txt");
        QVERIFY(!JournalLines::Read(path, JournalLines::Missing::Fail));
        QVERIFY(!QFile::exists(path));
        dir.WriteFile("Journal_9.txt", "a\r\nb\nc");
        const std::optional<JournalLines> lines =
            JournalLines::Read(path, JournalLines::Missing::Fail);
        QVERIFY(lines);
        QCOMPARE(lines->Count(), 3);
        QCOMPARE(lines->Line(0), QStringLiteral("a"));
        QCOMPARE(lines->Line(2), QStringLiteral("c"));
    }
};

QTEST_GUILESS_MAIN(TestJournalSearch)
#include "test_journal_search.moc"
