// A journal: its lines as the indexer and the reader give them, against a plain split of the
// bytes; the search, whole and in slices, against a plain match; and the line codec: a line
// that parses formats back to itself, and a row formats and parses back to itself. Small read
// bounds make every chunk, buffer and cut boundary reachable with short inputs.
//
// The input: the journal alone, or "filter\n--\njournal" (the filter's lines: the text, the
// lower bound, the upper bound), or "filter\n--\njournal\n--\nfields" (TAB-separated name,
// message, state, time for the codec).
#include "data/JournalRow.h"
#include "data/JournalSearch.h"
#include "fuzz/FuzzSupport.h"
#include "platform/TextCodec.h"

#include <algorithm>

namespace {

constexpr qsizetype kChunk = 64;
constexpr int kMaxLines = 20;
constexpr qsizetype kMaxLineBytes = 100;

// The lines as readers must see them: split on LF, a CR before the LF dropped, no empty line
// after the last line end.
QList<QByteArray> PlainLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();  // after the last LF, or the whole of an empty file
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
        lines.append(bytes.mid(bytes.lastIndexOf('\n') + 1));
    }
    return lines;
}

QString Hex(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

void CheckLines(const QByteArray& bytes, const JournalLines& lines) {
    const QList<QByteArray> plain = PlainLines(bytes);
    const qsizetype shown = std::min<qsizetype>(plain.size(), kMaxLines);
    FUZZ_CHECK(lines.Count() == shown,
               QStringLiteral("%1 lines, %2 expected").arg(lines.Count()).arg(shown));
    FUZZ_CHECK(lines.SkippedLines() == plain.size() - shown, QString::number(lines.SkippedLines()));
    FUZZ_CHECK(!lines.Changed(), QString());
    // Forwards through the lines' own reader, backwards through another: both buffer paths.
    JournalLineReader backwards;
    for (int i = lines.Count() - 1; i >= 0; --i) {
        const QByteArray& expected = plain[lines.SkippedLines() + i];
        const QByteArrayView got = backwards.Bytes(lines, i);
        FUZZ_CHECK(got == QByteArrayView(expected).first(std::min(expected.size(), kMaxLineBytes)),
                   QStringLiteral("line %1: %2, expected %3").arg(i).arg(Hex(got), Hex(expected)));
        FUZZ_CHECK(backwards.LastLength() == expected.size(),
                   QStringLiteral("line %1: length %2").arg(i).arg(backwards.LastLength()));
        FUZZ_CHECK(backwards.LastCut() == (expected.size() > kMaxLineBytes), QString::number(i));
    }
    for (int i = 0; i < lines.Count(); ++i) {
        const QByteArray& expected = plain[lines.SkippedLines() + i];
        const QByteArrayView got = lines.Bytes(i);
        FUZZ_CHECK(got == QByteArrayView(expected).first(std::min(expected.size(), kMaxLineBytes)),
                   QStringLiteral("line %1: %2, expected %3").arg(i).arg(Hex(got), Hex(expected)));
        const QString text = lines.Line(i);
        // Nothing invisible reaches a view: control characters are replaced.
        for (const QChar c : journal_search::DecodeLine(got)) {
            FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F, Hex(got));
        }
        if (const std::optional<JournalRow> row = JournalRow::Parse(text)) {
            FUZZ_CHECK(row->Format() == text, text);
            // A recorder line is one whose time is a recorder's.
            FUZZ_CHECK(row->kind == JournalRow::Kind::Event || row->Time(), text);
        }
        JournalRow::LineTime(got);
        journal_search::CsvRow(journal_search::CsvFields(lines.SkippedLines() + i + 1, text));
    }
}

bool PlainMatch(QByteArrayView bytes, const journal_search::Filter& filter) {
    if (filter.from || filter.to) {
        const std::optional<journal_search::TimeKey> time = JournalRow::LineTime(bytes);
        if (!time || (filter.from && *time < *filter.from) || (filter.to && *time > *filter.to)) {
            return false;
        }
    }
    if (filter.strText.isEmpty()) {
        return true;
    }
    if (journal_search::ClassifyLine(bytes) == journal_search::LineText::Cp1251 &&
        !platform::EncodeCp1251(filter.strText)) {
        return false;
    }
    return journal_search::DecodeLine(bytes).contains(filter.strText, Qt::CaseInsensitive);
}

void CheckSearch(const JournalLines& lines, const QByteArray& spec) {
    const QList<QByteArray> specLines = spec.split('\n');
    journal_search::Filter filter;
    filter.strText = platform::DecodeCp1251(specLines.value(0));
    filter.from = journal_search::ParseBound(platform::DecodeCp1251(specLines.value(1)),
                                             journal_search::Bound::From);
    filter.to = journal_search::ParseBound(platform::DecodeCp1251(specLines.value(2)),
                                           journal_search::Bound::To);
    if (journal_search::FilterProblem(filter)) {
        return;
    }
    const journal_search::Search whole = journal_search::RunSearch(lines, filter);
    FUZZ_CHECK(whole.Done() && whole.Examined() == lines.Count(), QString());
    journal_search::Search sliced(lines, filter);
    for (int slice = 1; !sliced.Step(slice); slice = slice % 3 + 1) {
    }
    FUZZ_CHECK(sliced.Matches() == whole.Matches() && sliced.OddLines() == whole.OddLines() &&
                   sliced.LongLines() == whole.LongLines(),
               QString());
    std::vector<int> expected;
    for (int i = 0; i < lines.Count(); ++i) {
        if (PlainMatch(lines.Bytes(i), filter)) {
            expected.push_back(i);
        }
    }
    if (whole.Matches() != expected) {
        QStringList differ;
        for (int i = 0; i < lines.Count(); ++i) {
            const bool found =
                std::binary_search(whole.Matches().begin(), whole.Matches().end(), i);
            const bool wanted = std::binary_search(expected.begin(), expected.end(), i);
            if (found != wanted) {
                differ.append(QStringLiteral("line %1 (%2) found %3")
                                  .arg(i)
                                  .arg(Hex(lines.Bytes(i)))
                                  .arg(found));
            }
        }
        fuzz::Fail(
            "search matches a plain case-blind match",
            QStringLiteral("text %1: ").arg(Hex(filter.strText.toUtf8())) + differ.join("; "));
    }
    journal_search::OddLinesNotice(whole.OddLines(), lines.SkippedLines() + 1);
    journal_search::LongLinesNotice(whole.LongLines(), lines.SkippedLines() + 1);
}

// A row formats and parses back to itself when no field but the name holds ", ", as a row of
// the kind its time tells.
void CheckCodec(const QByteArray& spec, int id) {
    const QStringList fields = platform::DecodeCp1251(spec).split(u'\t');
    if (fields.size() != 4) {
        return;
    }
    for (int k = 1; k < 4; ++k) {
        if (fields[k].contains(QStringLiteral(", "))) {
            return;
        }
    }
    const QString& time = fields[3];
    const bool recorderTime =
        time.size() == 16 && time.count(u':') == 1 && JournalRow::ParseTime(time.toLatin1());
    for (const JournalRow& row :
         {JournalRow::Event(id, fields[0], fields[1], fields[2], time),
          JournalRow::Recorder(id, fields[0], fields[1], fields[2], time)}) {
        const QString line = row.Format();
        const std::optional<JournalRow> parsed = JournalRow::Parse(line);
        FUZZ_CHECK(parsed && parsed->Format() == line, line);
        if ((row.kind == JournalRow::Kind::Recorder) == recorderTime) {
            FUZZ_CHECK(*parsed == row, line);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool limited = [] {
        JournalReadLimits().chunkBytes = kChunk;
        JournalReadLimits().maxLines = kMaxLines;
        JournalReadLimits().maxLineBytes = kMaxLineBytes;
        return true;
    }();
    (void)limited;
    const QList<QByteArray> parts = fuzz::SplitParts(fuzz::Bytes(data, size), 3);
    const QByteArray& journal = parts.size() == 1 ? parts[0] : parts[1];
    const JournalLines lines = JournalLines::FromBytes(journal);
    CheckLines(journal, lines);
    journal_search::ReadNotice(lines);
    if (parts.size() >= 2) {
        CheckSearch(lines, parts[0]);
    }
    if (parts.size() == 3) {
        CheckCodec(parts[2], static_cast<int>(size % 100000));
    }
    return 0;
}
