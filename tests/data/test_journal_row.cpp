// The journal line codec: every kind of line the writers make, formatted and read back, the
// lines it must refuse, and the time field.
#include "data/JournalRow.h"
#include "data/ObservationObject.h"

#include <QtTest>
#include <limits>

// Lets QtTest carry a JournalRow in a table column and QFETCH take it out again. The macro has to
// stand in the global namespace, so it cannot move into the unnamed one below.
Q_DECLARE_METATYPE(JournalRow)

namespace {

using Kind = JournalRow::Kind;

// The three shapes of time: two-digit year with seconds, four-digit year with seconds, and
// four-digit year without seconds. The last shape is what makes Parse read a line as a recorder
// entry, so changing one of these constants can change the kind of row expected.
const QString kUnitTime = QStringLiteral("01/02/24 10:00:05");
const QString kComputerTime = QStringLiteral("29/02/2024 23:59:59");
const QString kRecorderTime = QStringLiteral("01/03/2024 07:08");

// The longest name an object can have: every byte of its field.
QString LongestName() {
    // One letter is repeated once per byte of the field, which fills it exactly only where a
    // letter takes one byte. A name the object would refuse comes back empty.
    const QString name = QStringLiteral("Я").repeated(ObservationObject::kMaxNameBytes);
    return ObjectNameProblem(name) ? QString() : name;
}

QString Describe(const std::optional<JournalRow>& row) {
    if (!row) {
        return QStringLiteral("nothing");
    }
    // The four texts go into one arg call, which fills their places in a single pass. Chained
    // calls would take a "%1" or "%2" inside a name for a place to fill, and one of the rows has
    // just such a name. The brackets make blanks at the ends visible.
    return QStringLiteral("%1 id=%2 name=[%3] message=[%4] state=[%5] time=[%6]")
        .arg(row->kind == Kind::Recorder ? QStringLiteral("recorder") : QStringLiteral("event"))
        .arg(row->nId)
        .arg(row->strName, row->strMessage, row->strState, row->strTime);
}

}  // namespace

// The rules these cases pin down: the identifier ends at the first comma and blank, the last three
// such separators bound the two middle columns and the time, and whatever lies between is the
// name. The time's shape then decides which middle column is the message and which the state.
class JournalRowTest : public QObject {
    Q_OBJECT

private slots:
    // LongestName gives an empty text when the name is refused. Without this check the "longest
    // name" row would quietly become a second test of an empty name.
    void theLongestNameIsAnObjectsName() { QVERIFY(!LongestName().isEmpty()); }

    // Every kind of line written: the exact text, and the same row read back from it.
    void rowsFormatAndParseBack_data() {
        QTest::addColumn<JournalRow>("row");
        QTest::addColumn<QString>("line");
        const QString longest = LongestName();
        QTest::newRow("polled event")
            << JournalRow::Event(12, "Ввод 1", "Дуга", "Авария", kUnitTime)
            << "12, Ввод 1, Дуга, Авария, 01/02/24 10:00:05";
        QTest::newRow("lost connection: no rule, no message")
            << JournalRow::Event(3, "Я", "", "Нет связи", kComputerTime)
            << "3, Я, , Нет связи, 29/02/2024 23:59:59";
        QTest::newRow("reset") << JournalRow::Event(4, "Ввод 1", "", "Сброс", kComputerTime)
                               << "4, Ввод 1, , Сброс, 29/02/2024 23:59:59";
        // An event is built and written as message, then state; a recorder entry as state, then
        // message. Nothing in the line marks the order, so Parse has to take it from the time.
        QTest::newRow("recorder entry: state before message")
            << JournalRow::Recorder(12, "Ввод 1", "Авария", "Дуга", kRecorderTime)
            << "12, Ввод 1, Авария, Дуга, 01/03/2024 07:08";
        QTest::newRow("recorder entry without a rule")
            << JournalRow::Recorder(12, "Ввод 1", "Вкл", "", kRecorderTime)
            << "12, Ввод 1, Вкл, , 01/03/2024 07:08";
        QTest::newRow("empty name") << JournalRow::Event(5, "", "Дуга", "Авария", kUnitTime)
                                    << "5, , Дуга, Авария, 01/02/24 10:00:05";
        QTest::newRow("empty name, recorder")
            << JournalRow::Recorder(5, "", "", "", kRecorderTime) << "5, , , , 01/03/2024 07:08";
        QTest::newRow("longest name") << JournalRow::Event(7, longest, "Дуга", "Авария", kUnitTime)
                                      << "7, " + longest + ", Дуга, Авария, 01/02/24 10:00:05";
        // This line has five separators. The last three stand before Авария, Дуга and the time,
        // which leaves "Ввод, секция 2" whole as the name.
        QTest::newRow("name holding the separator")
            << JournalRow::Recorder(3, "Ввод, секция 2", "Авария", "Дуга", kRecorderTime)
            << "3, Ввод, секция 2, Авария, Дуга, 01/03/2024 07:08";
        QTest::newRow("name of separators alone")
            << JournalRow::Event(3, ", , ", "Дуга", "Авария", kUnitTime)
            << "3, , , , Дуга, Авария, 01/02/24 10:00:05";
        // A comma counts as a separator only with a blank after it. In "Ввод,, Дуга" the first
        // comma therefore stays with the name and the second starts the separator.
        QTest::newRow("name with commas at its ends")
            << JournalRow::Event(3, ",Ввод,", "Дуга", "Авария", kUnitTime)
            << "3, ,Ввод,, Дуга, Авария, 01/02/24 10:00:05";
        // Format must put field texts in as they are: if they were filled in one after another,
        // the "%2" in the message could be replaced by a later field.
        QTest::newRow("placeholders are text")
            << JournalRow::Event(3, "%1", "%2", "Нет связи", "t") << "3, %1, %2, Нет связи, t";
        // The line ends in a separator with its blank. Trimming the line before parsing would lose
        // that blank and with it the empty time field.
        QTest::newRow("no time") << JournalRow::Event(3, "Я", "Дуга", "Авария", "")
                                 << "3, Я, Дуга, Авария, ";
        QTest::newRow("every field empty") << JournalRow::Event(0, "", "", "", "") << "0, , , , ";
        // The identifier covers the full range of int. One more than this value is among the lines
        // refused further down.
        QTest::newRow("largest identifier")
            << JournalRow::Event(std::numeric_limits<int>::max(), "Я", "", "Нет связи", kUnitTime)
            << "2147483647, Я, , Нет связи, 01/02/24 10:00:05";
        QTest::newRow("smallest identifier")
            << JournalRow::Event(std::numeric_limits<int>::min(), "Я", "", "Нет связи", kUnitTime)
            << "-2147483648, Я, , Нет связи, 01/02/24 10:00:05";
        // A unit's clock in BCD may give any digits; such a time is kept as the unit gave it.
        QTest::newRow("impossible unit time")
            << JournalRow::Event(4, "Ввод 1", "Дуга", "Авария", "45/13/24 99:00:00")
            << "4, Ввод 1, Дуга, Авария, 45/13/24 99:00:00";
    }
    void rowsFormatAndParseBack() {
        QFETCH(JournalRow, row);
        QFETCH(QString, line);
        QCOMPARE(row.Format(), line);
        const std::optional<JournalRow> parsed = JournalRow::Parse(line);
        // An empty optional compares unequal to a row, so a refused line fails here too and
        // Describe prints "nothing".
        QVERIFY2(parsed == row, qPrintable(Describe(parsed)));
    }

    // Lines a row cannot come back from: the format has no quoting, and a recorder entry is
    // told only by its time. The text written is still exactly the row's fields, and the line
    // read back formats to that same text.
    void ambiguousLinesReadAsTheirText_data() {
        QTest::addColumn<JournalRow>("row");
        QTest::addColumn<QString>("line");
        QTest::addColumn<JournalRow>("read");
        QTest::newRow("separator in a recorder message: the name takes it")
            << JournalRow::Recorder(12, "ТП-9", "Дуга", "ввод 1, фаза А", "14/03/2024 10:22")
            << "12, ТП-9, Дуга, ввод 1, фаза А, 14/03/2024 10:22"
            << JournalRow::Recorder(12, "ТП-9, Дуга", "ввод 1", "фаза А", "14/03/2024 10:22");
        // The last three separators stand before Дуга, ввод and the time. What is left for the
        // name is "ТП-9" together with the separator that followed it, so the empty message ends
        // up as the tail of the name.
        QTest::newRow("separator in a state")
            << JournalRow::Event(12, "ТП-9", "", "Дуга, ввод", kUnitTime)
            << "12, ТП-9, , Дуга, ввод, 01/02/24 10:00:05"
            << JournalRow::Event(12, "ТП-9, ", "Дуга", "ввод", kUnitTime);
        // The last field is now "10:00" alone, which is no recorder's time, so the line reads as
        // an event. The date moves into the state, the state into the message, and the message
        // joins the name.
        QTest::newRow("separator in the time")
            << JournalRow::Event(12, "ТП-9", "Дуга", "Авария", "01/02/24, 10:00")
            << "12, ТП-9, Дуга, Авария, 01/02/24, 10:00"
            << JournalRow::Event(12, "ТП-9, Дуга", "Авария", "01/02/24", "10:00");
        // The text is the same either way; only the meaning of the two middle columns changes, so
        // Дуга, written as the message, is read back as the state.
        QTest::newRow("event with a recorder's time")
            << JournalRow::Event(12, "ТП-9", "Дуга", "Авария", kRecorderTime)
            << "12, ТП-9, Дуга, Авария, 01/03/2024 07:08"
            << JournalRow::Recorder(12, "ТП-9", "Дуга", "Авария", kRecorderTime);
        // An impossible date is no recorder's time: its columns read as an event's.
        QTest::newRow("recorder entry with an impossible date")
            << JournalRow::Recorder(12, "ТП-9", "Вкл", "МТЗ", "31/04/2024 10:00")
            << "12, ТП-9, Вкл, МТЗ, 31/04/2024 10:00"
            << JournalRow::Event(12, "ТП-9", "Вкл", "МТЗ", "31/04/2024 10:00");
        // The seconds alone make the difference: the date is a real one, but a recorder's time
        // stops at the minutes, so the columns read as an event's.
        QTest::newRow("recorder entry with seconds")
            << JournalRow::Recorder(12, "ТП-9", "Вкл", "МТЗ", "01/03/2024 07:08:00")
            << "12, ТП-9, Вкл, МТЗ, 01/03/2024 07:08:00"
            << JournalRow::Event(12, "ТП-9", "Вкл", "МТЗ", "01/03/2024 07:08:00");
    }
    void ambiguousLinesReadAsTheirText() {
        QFETCH(JournalRow, row);
        QFETCH(QString, line);
        QFETCH(JournalRow, read);
        QCOMPARE(row.Format(), line);
        const std::optional<JournalRow> parsed = JournalRow::Parse(line);
        QVERIFY2(parsed == read, qPrintable(Describe(parsed)));
        // The dereference relies on the check before it, which leaves the function when nothing
        // was parsed.
        QCOMPARE(parsed->Format(), line);
    }

    // What is no journal line: another writer's, a damaged one, a hostile one.
    void refusesLinesThatAreNotJournalLines_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "мусор без полей";
        // A row needs four separators and this line has three. The action log line below it is
        // refused for the same reason, although it starts with a valid number and ends in a valid
        // time.
        QTest::newRow("too few fields") << "3, Я, Дуга, t";
        QTest::newRow("action log line") << "1, admin, Запуск программы, 16/12/2026 09:00:00";
        QTest::newRow("CSV export row") << "7,12,Ввод 1,Дуга,Авария,01/02/24 10:00:05";
        QTest::newRow("separators without blanks") << "12,Ввод 1,Дуга,Авария,01/02/24 10:00:05";
        // Four separators are enough for the fields, so it is the empty identifier that gets this
        // line refused.
        QTest::newRow("separators alone") << ", , , , ";
        QTest::newRow("no identifier") << "x, Я, Дуга, Авария, t";
        QTest::newRow("empty identifier") << ", Я, Дуга, Авария, t";
        // Only the spelling that Format itself would write is accepted. "+12" or "012" read as 12
        // would be written back as "12", and the line would no longer match its own text.
        QTest::newRow("identifier with a plus") << "+12, Я, Дуга, Авария, t";
        QTest::newRow("identifier with a leading zero") << "012, Я, Дуга, Авария, t";
        QTest::newRow("minus zero") << "-0, Я, Дуга, Авария, t";
        QTest::newRow("minus alone") << "-, Я, Дуга, Авария, t";
        QTest::newRow("blank before the identifier") << " 12, Я, Дуга, Авария, t";
        QTest::newRow("blank after the identifier") << "12 , Я, Дуга, Авария, t";
        QTest::newRow("identifier beyond int") << "2147483648, Я, Дуга, Авария, t";
        // Twenty digits overflow 64 bits as well, so a wider integer that is checked against the
        // range of int afterwards would not be enough by itself.
        QTest::newRow("identifier far beyond int") << "99999999999999999999, Я, Дуга, Авария, t";
        QTest::newRow("hexadecimal identifier") << "0x1F, Я, Дуга, Авария, t";
        // Unicode counts these as decimal digits, so a general digit test would let them through;
        // only ASCII 0 to 9 may form an identifier.
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0661\u0662, Я, Дуга, Авария, t");
        QTest::newRow("line cut after the name") << "12, Ввод 1, Ду";
        QTest::newRow("replacement characters") << QStringLiteral("\uFFFD\uFFFD, a, b, c, d");
    }
    void refusesLinesThatAreNotJournalLines() {
        QFETCH(QString, line);
        const std::optional<JournalRow> parsed = JournalRow::Parse(line);
        QVERIFY2(!parsed, qPrintable(Describe(parsed)));
    }

    // Whatever the text, a line that parses formats back to exactly that text: no field is
    // lost, shifted or trimmed, and only an identifier as written parses. Every text of up to
    // five characters that matter, as the start of a line (the identifier) and inside one.
    void anyLineThatParsesFormatsBackToItself() {
        // Seven characters give 7 + 49 + 343 + 2401 + 16807 = 19607 texts of length one to five,
        // and each is tried in two lines. The alphabet holds the separator's two characters, the
        // minus, both digits that matter for leading zeros, and the marks of a time.
        const QString alphabet = QStringLiteral("1, -/:0");
        int parsed = 0;
        int refused = 0;
        QList<QString> texts{QString()};
        for (int length = 1; length <= 5; ++length) {
            QList<QString> longer;
            for (const QString& text : texts) {
                for (const QChar c : alphabet) {
                    longer.append(text + c);
                }
            }
            // Each round extends the texts of the round before by one character, so the list holds
            // only texts of the current length. The empty text is just the seed and is not tried
            // itself.
            texts = longer;
            for (const QString& text : texts) {
                // In the first line the text stands where the identifier goes, and few texts are
                // one, so most of these are refused. The second has a fixed identifier 1 and
                // always at least four separators, which tests the split of the remaining fields.
                const QString first = text + QStringLiteral(", , , , ");
                const QString inside = QStringLiteral("1, ") + text + QStringLiteral(", ") + text +
                                       QStringLiteral(", , ");
                for (const QString& line : {first, inside}) {
                    const std::optional<JournalRow> row = JournalRow::Parse(line);
                    (row ? parsed : refused) += 1;
                    QVERIFY2(!row || row->Format() == line, qPrintable(line));
                }
            }
        }
        // Both happen: the alphabet makes journal lines and lines that are not.
        QVERIFY(parsed > 10000);
        // A refused line passes the check in the loop, so a Parse that refused everything would
        // pass as well. The two counts rule that out, and also a Parse that accepts nearly
        // everything.
        QVERIFY(refused > 10000);
    }

    // A long hostile line: thousands of separators, found in one pass; all but the last three
    // go to the name.
    void aLongLineOfSeparatorsParses() {
        // The name is 60001 characters long with 20000 separators in it, and the line adds four
        // more. Reading it back equal shows that the name is neither cut nor limited in length.
        const QString name = QStringLiteral("a, ").repeated(20000) + QStringLiteral("b");
        const JournalRow row = JournalRow::Event(9, name, "Дуга", "Авария", kUnitTime);
        QCOMPARE(JournalRow::Parse(row.Format()), std::optional<JournalRow>(row));
    }

    void parsesTimes_data() {
        QTest::addColumn<QByteArray>("text");
        // The key is the time written as one number, year first: 01/02/24 10:00:05 becomes 2024 02
        // 01 10 00 05. Comparing two keys as numbers therefore compares the times, and a time
        // without seconds gets 00.
        QTest::addColumn<qint64>("key");  // -1: not a time
        QTest::newRow("unit clock") << QByteArray("01/02/24 10:00:05") << 20240201100005LL;
        QTest::newRow("computer clock") << QByteArray("29/02/2024 23:59:59") << 20240229235959LL;
        QTest::newRow("recorder") << QByteArray("01/03/2024 07:08") << 20240301070800LL;
        // A two-digit year belongs to this century, so 99 is 2099 and not 1999.
        QTest::newRow("unit clock, last year of the century")
            << QByteArray("31/12/99 23:59:59") << 20991231235959LL;
        QTest::newRow("no leap day") << QByteArray("29/02/2023 10:00:00") << -1LL;
        // 2100 divides by 4 but also by 100 and not by 400, so it has no 29 February; a test by 4
        // alone would accept this date.
        QTest::newRow("no leap day in 2100 either") << QByteArray("29/02/2100 10:00") << -1LL;
        QTest::newRow("day 0") << QByteArray("00/02/24 10:00:00") << -1LL;
        QTest::newRow("month 13") << QByteArray("01/13/24 10:00:00") << -1LL;
        QTest::newRow("hour 24") << QByteArray("01/02/24 24:00:00") << -1LL;
        QTest::newRow("second 60") << QByteArray("01/02/24 10:00:60") << -1LL;
        QTest::newRow("one-digit day") << QByteArray("1/02/24 10:00:00") << -1LL;
        QTest::newRow("trailing text") << QByteArray("01/02/24 10:00:05x") << -1LL;
        QTest::newRow("trailing blank") << QByteArray("01/02/24 10:00:05 ") << -1LL;
        // The year's width and the seconds vary independently, so this mixed shape is a valid time
        // too, though none of the three constants above has it.
        QTest::newRow("two-digit year without seconds")
            << QByteArray("01/02/24 10:00") << 20240201100000LL;
        QTest::newRow("three-digit year") << QByteArray("01/02/202 10:00:00") << -1LL;
        QTest::newRow("date alone") << QByteArray("01/02/2024") << -1LL;
        QTest::newRow("cut short") << QByteArray("01/02/2024 1") << -1LL;
        QTest::newRow("empty") << QByteArray() << -1LL;
        QTest::newRow("BCD junk") << QByteArray("4A/1F/99 10:00:00") << -1LL;
    }
    void parsesTimes() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, key);
        QCOMPARE(JournalRow::ParseTime(text).value_or(-1), key);
        // As the last field of a line, and as a row's time.
        QCOMPARE(JournalRow::LineTime("4, a, b, c, " + text).value_or(-1), key);
        // The same text must give the same key as bare bytes, as the end of a line and as a row's
        // field. For times that are refused, all three must come back empty, which value_or turns
        // into -1.
        QCOMPARE(JournalRow::Event(4, "a", "b", "c", QString::fromLatin1(text)).Time().value_or(-1),
                 key);
    }

    // The search reads the time of any line, journal line or not: its last ", " field.
    void aLinesTimeIsItsLastField() {
        QCOMPARE(JournalRow::LineTime("x, 01/02/24 10:00:05").value_or(-1), 20240201100005LL);
        // Without a separator there is no last field, so even a line that is nothing but a valid
        // time has none. In the next case the time is valid but "b" follows it, and earlier fields
        // are not searched.
        QCOMPARE(JournalRow::LineTime("01/02/24 10:00:05").value_or(-1), -1LL);
        QCOMPARE(JournalRow::LineTime("4, a, 01/02/24 10:00:05, b").value_or(-1), -1LL);
        QCOMPARE(JournalRow::LineTime("").value_or(-1), -1LL);
    }
};

QTEST_GUILESS_MAIN(JournalRowTest)
#include "test_journal_row.moc"
