#pragma once

#include "data/JournalRow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

// The bounds that keep a journal's reader small whatever the file holds.
struct JournalLimits {
    // Bytes read at a time; the reader keeps a buffer of this size, never the file.
    qsizetype chunkBytes = qsizetype(1) << 20;
    // Lines indexed (the newest ones); the older lines are counted, not shown.
    int maxLines = 50'000'000;
    // Bytes of one line shown, searched and exported; a longer line is cut and said so.
    qsizetype maxLineBytes = 4096;
};
// The bounds in force; a test may lower them (before any journal is opened).
JournalLimits& JournalReadLimits();

// A journal file open for reading, with the size it had when opened. Writers append whole
// lines under an exclusive lock, so the size is taken under a shared one held only that long:
// everything below it is whole lines that no writer changes, read later without the lock.
// Reads are pread calls and safe from any thread. A file cut shorter meanwhile (a recovery,
// a person) gives short reads, never a crash.
class JournalSource {
public:
    // Nothing when the file cannot be created (or is missing and may not be), opened, locked
    // or is not a regular file; errno tells why.
    enum class Missing {
        Create,  // the workstation's browser: a journal not there yet is created empty
        Fail,    // an inspecting tool: nothing is created
    };
    static std::shared_ptr<const JournalSource> Open(const QString& path, Missing missing);
    static std::shared_ptr<const JournalSource> FromBytes(QByteArray bytes);
    ~JournalSource();
    JournalSource(const JournalSource&) = delete;
    JournalSource& operator=(const JournalSource&) = delete;

    qint64 Size() const { return m_nSize; }
    // Bytes at [offset, offset + length) into out; how many were there (fewer when the file
    // got shorter), -1 on a read error.
    qint64 ReadAt(qint64 offset, char* out, qint64 length) const;

private:
    JournalSource() = default;

    int m_fd = -1;
    QByteArray m_bytes;
    qint64 m_nSize = 0;
};

// Where the lines of a journal start, newest line first: four bytes a line (the low half of
// the offset; the high halves in a small table, one entry per 4 GB).
class LineStarts {
public:
    // Offsets must come in falling order.
    void Append(quint64 start);
    quint64 At(qsizetype row) const;
    qsizetype Size() const { return m_nSize; }

private:
    static constexpr int kBlockShift = 16;
    std::vector<std::unique_ptr<quint32[]>> m_blocks;
    // (first row, high half), rows rising.
    std::vector<std::pair<qsizetype, quint32>> m_highs;
    qsizetype m_nSize = 0;
};

// Splits a journal into lines from its end backwards, a chunk at a time, so that the newest
// lines are known first. Lines beyond JournalLimits::maxLines (the oldest) are counted only.
class JournalIndexer {
public:
    explicit JournalIndexer(std::shared_ptr<const JournalSource> source);

    // Reads one chunk and appends the starts of the lines found in it, falling; false once
    // the whole file has been read (or could not be).
    bool Step(std::vector<quint64>& starts);
    bool Done() const { return m_bDone; }
    // The file got shorter (or failed to read) before it was all read.
    bool Changed() const { return m_bChanged; }
    // Whether the file's last line has its line end.
    bool Terminated() const { return m_bTerminated; }
    qint64 SkippedLines() const { return m_nSkipped; }
    qint64 BytesRead() const { return m_source->Size() - m_nPos; }

private:
    void Found(quint64 start, std::vector<quint64>& starts);

    std::shared_ptr<const JournalSource> m_source;
    std::vector<char> m_buffer;
    // Where the line ends of the chunk are, in it.
    std::vector<quint32> m_lineEnds;
    qint64 m_nPos;
    qint64 m_nIndexed = 0;
    qint64 m_nSkipped = 0;
    int m_nMaxLines;
    bool m_bDone = false;
    bool m_bChanged = false;
    bool m_bTerminated = false;
    bool m_bFirst = true;
};

class JournalLines;

// Reads lines of a journal through a buffer of a chunk: lines near each other (forwards or
// backwards) cost one read between them. One reader per thread of use.
class JournalLineReader {
public:
    // See JournalLines::Bytes.
    QByteArrayView Bytes(const JournalLines& lines, int index);
    QString Line(const JournalLines& lines, int index);
    // Of the line last read: whether it was longer than the bound, and its whole length in
    // bytes (its CR LF left out).
    bool LastCut() const { return m_bLastCut; }
    qint64 LastLength() const { return m_nLastLength; }

private:
    std::vector<char> m_buffer;
    qint64 m_nBufferStart = 0;
    qint64 m_nBufferSize = 0;
    bool m_bLastCut = false;
    qint64 m_nLastLength = 0;
};

// A journal file's text as readers see it: Windows-1251, split on LF with a CR before it
// dropped, no empty line after the last line end. The file is read a chunk at a time and only
// line starts are kept; lines are read and decoded when asked for. The file itself is only
// ever read here.
class JournalLines {
public:
    using Missing = JournalSource::Missing;

    // Opens the file and indexes it whole (see JournalSource). Nothing when the file cannot
    // be created (or is missing and may not be), opened or read.
    static std::optional<JournalLines> Read(const QString& path, Missing missing = Missing::Create);
    static JournalLines FromBytes(QByteArray bytes);

    JournalLines();
    // An empty index over source, filled by Add (the window's reader).
    explicit JournalLines(std::shared_ptr<const JournalSource> source);

    // Line starts from an indexer, newest first, after those already there.
    void Add(const std::vector<quint64>& starts);
    // What the indexer came to: whether the last line has its line end, the older lines not
    // indexed, whether the file got shorter while read.
    void Finish(const JournalIndexer& indexer);
    void Finish(bool terminated, qint64 skipped, bool changed);
    void SetTerminated(bool terminated) { m_bTerminated = terminated; }

    int Count() const { return static_cast<int>(m_starts.Size()); }
    // Older lines beyond the bound, counted but not indexed: line index 0 is line number
    // SkippedLines() + 1 of the file.
    qint64 SkippedLines() const { return m_nSkipped; }
    // The file got shorter while it was read: the lines are what was read before.
    bool Changed() const { return m_bChanged; }

    // Line index of the file, 0 the first; decoded with journal_search::DecodeLine, a line
    // longer than the bound cut with a note of its length.
    QString Line(int index) const;
    // The line's bytes, at most JournalLimits::maxLineBytes of them; valid until the next call.
    QByteArrayView Bytes(int index) const;

    const std::shared_ptr<const JournalSource>& Source() const { return m_source; }
    // Where line index starts in the file and where it ends (its line end or the file's end).
    qint64 Start(int index) const;
    qint64 End(int index) const;
    // Whether the line ends with a line end (not the last line of a file without one).
    bool HasLineEnd(int index) const;

private:
    std::shared_ptr<const JournalSource> m_source;
    LineStarts m_starts;
    qint64 m_nSkipped = 0;
    bool m_bChanged = false;
    bool m_bTerminated = false;
    mutable std::unique_ptr<JournalLineReader> m_reader;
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

// A moment as a number that sorts like time; a line's own is JournalRow::LineTime.
using TimeKey = JournalTimeKey;

// A bound of a date range as a person types it: "YYYY-MM-DD" or "DD.MM.YYYY", optionally
// followed by "THH:MM[:SS]" (or a blank instead of T). A range is inclusive: a lower bound
// fills what is left out with zeros, an upper one with the end of that day or minute.
enum class Bound { From, To };
std::optional<TimeKey> ParseBound(const QString& text, Bound bound);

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
// between slices. With a date bound set, a line without a readable time does not match. A line
// longer than JournalLimits::maxLineBytes is looked at by its first bytes alone.
class Search {
public:
    // keepMatches false: only the odd and the long lines are kept (a pass over every line
    // that needs no list of them).
    Search(const JournalLines& lines, Filter filter, bool keepMatches = true);

    // Looks at up to maxLines more lines; true once every line has been looked at.
    bool Step(int maxLines);
    bool Done() const { return m_nNext >= m_lines.Count(); }
    int Examined() const { return m_nNext; }

    // Matching line indexes in file order.
    const std::vector<int>& Matches() const { return m_matches; }
    // Every odd line met so far (see LineText), matching or not.
    const std::vector<int>& OddLines() const { return m_oddLines; }
    // Every line longer than the bound met so far.
    const std::vector<int>& LongLines() const { return m_longLines; }

private:
    bool Matches(QByteArrayView bytes, LineText text) const;

    const JournalLines& m_lines;
    JournalLineReader m_reader;
    Filter m_filter;
    bool m_bKeepMatches;
    // The text folded to lower case in Windows-1251; nothing when it has characters the code
    // page lacks (then only odd lines, decoded, can match).
    std::optional<QByteArray> m_foldedText;
    int m_nNext = 0;
    std::vector<int> m_matches;
    std::vector<int> m_oddLines;
    std::vector<int> m_longLines;
};

// The whole search at once (the command-line tool).
Search RunSearch(const JournalLines& lines, const Filter& filter);

// Tells that lines are odd and which (1-based line numbers, the first few of them, counted
// after firstNumber - 1 lines left out); empty when none is.
QString OddLinesNotice(const std::vector<int>& oddLines, qint64 firstNumber = 1);
// Tells that lines were too long to be shown whole, and which; empty when none was.
QString LongLinesNotice(const std::vector<int>& longLines, qint64 firstNumber = 1);
// Tells what of the file the lines leave out: older lines beyond the bound, or the file
// changed while read; empty when the lines are the whole file.
QString ReadNotice(const JournalLines& lines);

// CSV of the shown lines: UTF-8 with a byte order mark (spreadsheet programs then read the
// Cyrillic right), CR LF rows, RFC 4180 quoting, a header row first. The columns: the line's
// number in the file, then its journal fields (JournalRow::Parse); a line that is no journal
// line has its whole text in the message column.
QStringList CsvHeader();
QStringList CsvFields(qint64 lineNumber, const QString& line);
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
