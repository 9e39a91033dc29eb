#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QIODevice;

// A journal file's text as readers see it: Windows-1251, split on LF with a CR before it
// dropped, no empty line after the last line end. Lines are decoded when asked for, so a
// journal of a million lines costs its bytes and an index, not a million strings. The file
// itself is only ever read here.
class JournalLines {
public:
    enum class Missing {
        Create,  // the workstation's browser: a journal not there yet is created empty
        Fail,    // an inspecting tool: nothing is created
    };

    // Reads the file under a shared lock (writers append whole lines under an exclusive one).
    // A file that is there is never written. Nothing when the file cannot be created (or is
    // missing and may not be), opened or read.
    static std::optional<JournalLines> Read(const QString& path, Missing missing = Missing::Create);
    static JournalLines FromBytes(QByteArray bytes);

    int Count() const { return static_cast<int>(m_lines.size()); }
    // Line index of the file, 0 the first; decoded with journal_search::DecodeLine.
    QString Line(int index) const;
    QByteArrayView Bytes(int index) const;

private:
    struct Span {
        qsizetype start;
        qsizetype length;
    };
    void Index();

    QByteArray m_bytes;
    std::vector<Span> m_lines;
};

// Finding lines of a journal by text and time, and exporting them to CSV.
namespace journal_search {

// What a line's bytes hold. Windows-1251 gives a character to all but one byte value, so a
// line is odd when it holds a control byte (writers blank them), that one undefined byte
// (0x98), or reads as UTF-8 text written there by mistake.
enum class LineText { Cp1251, ControlBytes, Utf8 };
LineText ClassifyLine(QByteArrayView bytes);

// The line as text: Windows-1251, or UTF-8 for a line that is UTF-8; control and undefined
// bytes, and in UTF-8 the C1 controls and the bidirectional controls, become U+FFFD, so
// nothing invisible reaches a view, an export or a terminal.
QString DecodeLine(QByteArrayView bytes);

// A moment as a number that sorts like time: yyyyMMddhhmmss.
using TimeKey = qint64;

// The time field of a journal line: "dd/MM/yy HH:mm:ss" (a unit's clock, years 2000-2099),
// "dd/MM/yyyy HH:mm:ss" (the computer's clock) or "dd/MM/yyyy HH:mm" (a recorder entry,
// seconds taken as 0). Nothing for any other text or an impossible date.
std::optional<TimeKey> ParseLineTime(QByteArrayView text);
// The time of a line: its last ", " field.
std::optional<TimeKey> LineTime(QByteArrayView line);

// A bound of a date range as a person types it: "YYYY-MM-DD" or "DD.MM.YYYY", optionally
// followed by "THH:MM[:SS]" (or a blank instead of T). A range is inclusive: a lower bound
// fills what is left out with zeros, an upper one with the end of that day or minute.
enum class Bound { From, To };
std::optional<TimeKey> ParseBound(const QString& text, Bound bound);

// The journal fields of a line. Lines are "id, name, message, state, time" (polling, resets)
// or "id, name, state, message, time" (recorder copies, whose time has no seconds); a name
// may hold ", " itself, the other fields never do. A line of another shape keeps its whole
// text in strMessage and bParsed false.
struct LineFields {
    QString strId;
    QString strName;
    QString strMessage;
    QString strState;
    QString strTime;
    bool bParsed = false;
};
LineFields SplitLine(const QString& line);

struct Filter {
    // Matched without regard to letter case anywhere in the decoded line; empty matches all.
    QString strText;
    std::optional<TimeKey> from;
    std::optional<TimeKey> to;

    bool IsEmpty() const { return strText.isEmpty() && !from && !to; }
};

// Why a filter cannot be used (a line break in the text, a range that ends before it
// starts), or nothing.
std::optional<QString> FilterProblem(const Filter& filter);

// One pass over a journal's lines, a slice at a time, so that a window can keep working
// between slices. With a date bound set, a line without a readable time does not match.
class Search {
public:
    Search(const JournalLines& lines, Filter filter);

    // Looks at up to maxLines more lines; true once every line has been looked at.
    bool Step(int maxLines);
    bool Done() const { return m_nNext >= m_lines.Count(); }
    int Examined() const { return m_nNext; }

    // Matching line indexes in file order.
    const std::vector<int>& Matches() const { return m_matches; }
    // Every odd line met so far (see LineText), matching or not.
    const std::vector<int>& OddLines() const { return m_oddLines; }

private:
    bool Matches(QByteArrayView bytes, LineText text) const;

    const JournalLines& m_lines;
    Filter m_filter;
    // The text folded to lower case in Windows-1251; nothing when it has characters the code
    // page lacks (then only odd lines, decoded, can match).
    std::optional<QByteArray> m_foldedText;
    int m_nNext = 0;
    std::vector<int> m_matches;
    std::vector<int> m_oddLines;
};

// The whole search at once (the command-line tool).
Search RunSearch(const JournalLines& lines, const Filter& filter);

// Tells that lines are odd and which (1-based line numbers, the first few of them); empty
// when none is.
QString OddLinesNotice(const std::vector<int>& oddLines);

// CSV of the shown lines: UTF-8 with a byte order mark (spreadsheet programs then read the
// Cyrillic right), CR LF rows, RFC 4180 quoting, a header row first. The columns: the line's
// number in the file, then its journal fields.
QStringList CsvHeader();
QStringList CsvFields(int lineNumber, const QString& line);
// One row with its CR LF, fields quoted where they hold a comma, a quote or a line break. A
// field beginning with =, +, -, @, TAB or CR gets a leading apostrophe, so that a spreadsheet
// shows it as text instead of running it as a formula.
QByteArray CsvRow(const QStringList& fields);
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Writes the BOM, the header and the given lines in the given order to device; false when a
// write failed.
bool WriteCsv(QIODevice& device, const JournalLines& lines, const std::vector<int>& indexes);

// Writes the CSV to path as a whole or not at all: a regular file is replaced atomically,
// so a failure leaves whatever was there before; a device (/dev/stdout) is written straight.
// The reason of a failure (the operator's language), or nothing.
std::optional<QString> ExportCsv(const QString& path, const JournalLines& lines,
                                 const std::vector<int>& indexes);

}  // namespace journal_search
