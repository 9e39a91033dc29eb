/*
 * Reads a journal without loading the whole file, searches its lines and exports them as CSV.
 * JournalSource fixes the file's size on opening; JournalIndexer walks back from that end in
 * chunks and hands out line starts, newest first, which JournalLines stores and turns round so
 * that index 0 is the oldest line kept. Line bytes are read only when asked for, through a
 * JournalLineReader with its own buffer. Search and the CSV writer each use a reader of their own.
 * Finish must follow the last indexer step, since the end of the last line depends on it.
 */
#include "data/JournalSearch.h"

#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr unsigned char kUndefinedCp1251 = 0x98;

// TAB and CR count as well, so a line with either inside it is classed as holding control bytes.
bool IsControlByte(unsigned char b) {
    return b < 0x20 || b == 0x7F;
}

// Every byte's character, and the byte of its lower-case form, taken once from the codec.
struct Cp1251Tables {
    std::array<QChar, 256> chars;
    std::array<unsigned char, 256> folded;

    Cp1251Tables() {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            // A byte stays its own folded form unless the codec gives a single lower-case byte for
            // it, so comparing folded bytes works for digits, signs and undefined bytes too. For
            // example 0xC0 folds to 0xE0, the Russian capital and small A.
            folded[b] = byte;
            if (IsControlByte(byte) || byte == kUndefinedCp1251) {
                chars[b] = QChar(kReplacement);
                continue;
            }
            const char raw = static_cast<char>(byte);
            const QString text = platform::DecodeCp1251(QByteArrayView(&raw, 1));
            chars[b] = text.size() == 1 ? text[0] : QChar(kReplacement);
            const std::optional<QByteArray> lower = platform::EncodeCp1251(text.toCaseFolded());
            if (lower && lower->size() == 1) {
                folded[b] = static_cast<unsigned char>(lower->at(0));
            }
        }
    }
};

const Cp1251Tables& Tables() {
    // Built on first use; the language makes the initialisation of a local static happen once even
    // when threads race for it.
    static const Cp1251Tables tables;
    return tables;
}

// Whole UTF-8 sequences only, at least one of them longer than a byte.
bool IsMultibyteUtf8(QByteArrayView bytes) {
    // For each lead byte, more is the number of bytes that follow, least the smallest code such a
    // sequence may hold and code the bits gathered so far. D0 96 gives 0x10, then 0x10 << 6 | 0x16
    // = 0x416.
    bool multibyte = false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const unsigned char b = p[i];
        int more = 0;
        unsigned int least = 0;
        unsigned int code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            more = 1, least = 0x80, code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2, least = 0x800, code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3, least = 0x10000, code = b & 0x07;
        } else {
            // Continuation bytes without a lead, C0, C1 and anything above F4 can begin no
            // sequence.
            return false;
        }
        if (size - i - 1 < more) {
            return false;
        }
        for (int k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Refuses codes written longer than needed (E0 80 80), codes past the last one (F4 90 80
        // 80) and surrogate halves, all of which pass the bit checks above.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        multibyte = true;
        i += more + 1;
    }
    return multibyte;
}

// Characters that change how text is shown without being seen: the C1 controls and the
// bidirectional marks, embeddings, overrides and isolates (a line could show its time or its
// message reversed, or hide a part of itself).
bool IsInvisibleControl(char16_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A spreadsheet takes a cell beginning with one of these for a formula (and TAB or CR for
// the start of one); a leading apostrophe makes it text, and is not shown.
bool LooksLikeFormula(const QString& field) {
    if (field.isEmpty()) {
        return false;
    }
    const QChar first = field.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
           first == u'\r';
}

QString CsvField(const QString& text) {
    // The apostrophe goes in before the quoting is decided, so it ends up inside the quotes: =1,2
    // becomes "'=1,2". A negative number gets one too, as it begins with a minus.
    const QString field = LooksLikeFormula(text) ? u'\'' + text : text;
    const bool needsQuotes = std::any_of(field.begin(), field.end(), [](QChar c) {
        return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
    });
    if (!needsQuotes) {
        return field;
    }
    // Quotes inside are doubled before the outer pair is added; the other way round would double
    // the outer pair as well.
    QString quoted = field;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

// --- the lines of a journal ---------------------------------------------------------------

JournalLimits& JournalReadLimits() {
    // One set of limits for the process, handed out by reference. An indexer takes its line cap
    // and chunk size when it is built, and a reader sizes its buffer at its first read, so limits
    // have to be set before reading begins.
    static JournalLimits limits;
    return limits;
}

// Returns null on failure and leaves the reason in errno. The size is taken once, so lines
// appended later do not belong to this source; opening the path again picks them up.
std::shared_ptr<const JournalSource> JournalSource::Open(const QString& path, Missing missing) {
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && missing == Missing::Create) {
        // O_EXCL: a journal that appeared meanwhile is read, never created over.
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            // The file was just created empty, so an empty byte source stands for it and no
            // descriptor is kept.
            return FromBytes({});
        }
        if (errno == EEXIST) {
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        }
    }
    if (fd < 0) {
        return nullptr;
    }
    std::shared_ptr<JournalSource> source(new JournalSource);
    // From here the source owns the descriptor, and its destructor closes it on each early return
    // below.
    source->m_fd = fd;
    // A writer appends a batch under an exclusive lock: the size taken under a shared one
    // ends with a whole line. The lock is held for that alone.
    struct stat info {};
    int result = 0;
    while ((result = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        return nullptr;
    }
    result = ::fstat(fd, &info);
    // Unlocking may overwrite errno, so the result of fstat is kept first.
    const int saved = errno;
    ::flock(fd, LOCK_UN);
    if (result != 0) {
        errno = saved;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder (or a device) is no journal.
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    source->m_nSize = info.st_size;
    return source;
}

std::shared_ptr<const JournalSource> JournalSource::FromBytes(QByteArray bytes) {
    std::shared_ptr<JournalSource> source(new JournalSource);
    source->m_nSize = bytes.size();
    source->m_bytes = std::move(bytes);
    return source;
}

JournalSource::~JournalSource() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Returns the bytes read, fewer when the range passes the size taken at opening or the file has
// shrunk, and -1 on a read error. Callers must compare the result with what they asked for.
qint64 JournalSource::ReadAt(qint64 offset, char* out, qint64 length) const {
    length = std::max<qint64>(0, std::min(length, m_nSize - offset));
    if (m_fd < 0) {
        std::memcpy(out, m_bytes.constData() + offset, static_cast<size_t>(length));
        return length;
    }
    qint64 done = 0;
    while (done < length) {
        // pread leaves the descriptor's file position alone, so readers sharing a source do not
        // disturb each other. It may also return less than asked, hence the loop.
        const ssize_t got = ::pread(m_fd, out + done, static_cast<size_t>(length - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;  // the file got shorter
        }
        done += got;
    }
    return done;
}

// Stores a start as its low 32 bits in fixed-size blocks, and notes the high 32 bits only when
// they change. Starts arrive in falling order, so a file of 5 GB needs at most two high entries,
// and growing never moves the starts already stored.
void LineStarts::Append(quint64 start) {
    const qsizetype inBlock = m_nSize & ((qsizetype(1) << kBlockShift) - 1);
    if (inBlock == 0) {
        m_blocks.push_back(std::make_unique<quint32[]>(size_t(1) << kBlockShift));
    }
    const auto high = static_cast<quint32>(start >> 32);
    if (m_highs.empty() || m_highs.back().second != high) {
        // The entry holds the first row with this high half; it must be added before m_nSize
        // grows, while m_nSize still is the row being written.
        m_highs.emplace_back(m_nSize, high);
    }
    m_blocks.back()[static_cast<size_t>(inBlock)] = static_cast<quint32>(start);
    ++m_nSize;
}

quint64 LineStarts::At(qsizetype row) const {
    const quint32 low = m_blocks[static_cast<size_t>(row >> kBlockShift)]
                                [static_cast<size_t>(row & ((qsizetype(1) << kBlockShift) - 1))];
    // The last entry whose first row is at or before row.
    auto it = std::upper_bound(m_highs.begin(), m_highs.end(), row,
                               [](qsizetype r, const auto& entry) { return r < entry.first; });
    // With entries (0, 1) and (1000, 0), row 999 gets high half 1 and row 1000 gets 0. The first
    // entry is for row 0, so it - 1 exists for any stored row.
    return (quint64((it - 1)->second) << 32) | low;
}

JournalIndexer::JournalIndexer(std::shared_ptr<const JournalSource> source)
    : m_source(std::move(source)),
      m_nPos(m_source->Size()),
      m_nMaxLines(JournalReadLimits().maxLines) {
    // The upper clamp of 1 GiB lets offsets within a chunk fit the quint32 entries of m_lineEnds;
    // the lower one makes each step move on by at least a byte.
    m_buffer.resize(static_cast<size_t>(
        std::clamp<qsizetype>(JournalReadLimits().chunkBytes, 1, qsizetype(1) << 30)));
    // An empty file has no lines at all, so Step must not report one starting at 0.
    m_bDone = m_nPos == 0;
}

// Starts come newest first, so the cap keeps the latest lines. Older ones are still counted,
// because line numbers in the file are worked out from that count.
void JournalIndexer::Found(quint64 start, std::vector<quint64>& starts) {
    if (m_nIndexed < m_nMaxLines) {
        starts.push_back(start);
        ++m_nIndexed;
    } else {
        ++m_nSkipped;
    }
}

// Indexes one chunk and returns whether another is left. The call that returns false may still
// have added starts, so callers have to take them after their loop too.
bool JournalIndexer::Step(std::vector<quint64>& starts) {
    if (m_bDone) {
        return false;
    }
    const qint64 size = m_source->Size();
    const qint64 from = std::max<qint64>(0, m_nPos - static_cast<qint64>(m_buffer.size()));
    const qint64 want = m_nPos - from;
    if (m_source->ReadAt(from, m_buffer.data(), want) != want) {
        // Cut back (or unreadable) since its size was taken: the lines found so far stand.
        m_bChanged = true;
        m_bDone = true;
        return false;
    }
    const char* data = m_buffer.data();
    // The first chunk is the tail of the file, so its last byte tells whether the last line is
    // finished.
    if (m_bFirst) {
        m_bFirst = false;
        m_bTerminated = data[want - 1] == '\n';
    }
    // A line starts after every line end but the file's last byte. Found forwards (memchr
    // reads up to the line end; sanitizers check the whole rest for memrchr each call),
    // handed on backwards.
    m_lineEnds.clear();
    for (qint64 at = 0; at < want;) {
        const void* found = std::memchr(data + at, '\n', static_cast<size_t>(want - at));
        if (!found) {
            break;
        }
        at = static_cast<const char*>(found) - data;
        m_lineEnds.push_back(static_cast<quint32>(at));
        ++at;
    }
    for (auto it = m_lineEnds.rbegin(); it != m_lineEnds.rend(); ++it) {
        // In "a\nbc\n" (5 bytes) the line end at 4 would start a line at 5, past the end, and is
        // dropped; the one at 1 gives start 2. A start may lie in the chunk read before, which
        // does no harm as only its offset is kept.
        if (from + *it + 1 < size) {
            Found(static_cast<quint64>(from + *it + 1), starts);
        }
    }
    m_nPos = from;
    // The file's first line has no line end before it, so its start is added once the walk reaches
    // offset 0.
    if (m_nPos == 0) {
        Found(0, starts);
        m_bDone = true;
    }
    return !m_bDone;
}

// Returns a line without its line end, at most maxLineBytes long. The view points into this
// reader's buffer and holds until its next call; LastCut and the length also describe the latest
// call only. An index out of range gives an empty view.
QByteArrayView JournalLineReader::Bytes(const JournalLines& lines, int index) {
    m_bLastCut = false;
    m_nLastLength = 0;
    if (index < 0 || index >= lines.Count()) {
        return {};
    }
    const qint64 start = lines.Start(index);
    const qint64 end = lines.End(index);
    const qint64 bound = JournalReadLimits().maxLineBytes;
    // The bound and a CR that may end the line.
    const qint64 want = std::min(end - start, bound + 1);
    // Lines lying wholly in the buffer need no read, so walking through neighbouring lines in
    // either direction costs one read per chunk.
    if (start < m_nBufferStart || start + want > m_nBufferStart + m_nBufferSize) {
        if (m_buffer.empty()) {
            m_buffer.resize(static_cast<size_t>(
                std::max<qsizetype>(JournalReadLimits().chunkBytes, bound + 1)));
        }
        const auto capacity = static_cast<qint64>(m_buffer.size());
        // Going backwards the chunk ends with the line, else it begins with it.
        const qint64 from =
            start < m_nBufferStart ? std::max<qint64>(0, start + want - capacity) : start;
        const qint64 got = lines.Source()->ReadAt(from, m_buffer.data(), capacity);
        m_nBufferStart = from;
        // A failed read counts as an empty buffer; the line then comes out empty instead of
        // showing old bytes.
        m_nBufferSize = std::max<qint64>(got, 0);
    }
    // A file cut back meanwhile gives what is left of the line, if anything.
    const qint64 offset = std::min(start - m_nBufferStart, m_nBufferSize);
    qint64 length = std::clamp<qint64>(m_nBufferSize - offset, 0, want);
    const char* data = m_buffer.data() + offset;
    qint64 whole = end - start;
    if (lines.HasLineEnd(index)) {
        // With a bound of 10, ten characters and a CR make 11 bytes: the CR is dropped and the
        // line is whole. Eleven characters without a CR also fit the buffer, but exceed the bound
        // and count as cut.
        if (whole == want) {
            if (length == want && length > 0 && data[length - 1] == '\r') {
                --length;
                --whole;
            }
        } else {
            // Too long for the buffer: its last byte alone tells whether a CR ends it.
            char last = 0;
            if (lines.Source()->ReadAt(end - 1, &last, 1) == 1 && last == '\r') {
                --whole;
            }
        }
    }
    m_nLastLength = whole;
    m_bLastCut = whole > bound;
    return QByteArrayView(data, std::min(length, bound));
}

QString JournalLineReader::Line(const JournalLines& lines, int index) {
    QString text = journal_search::DecodeLine(Bytes(lines, index));
    // Bytes has just set this flag. The remark is added to the decoded text only, so the search,
    // which works on the bytes, cannot match it.
    if (m_bLastCut) {
        text += QStringLiteral(" \u2026 [строка обрезана: в ней %1 байт]").arg(m_nLastLength);
    }
    return text;
}

// Gives nullopt only when the source cannot be opened; a file that shrinks during indexing still
// gives the lines found, with Changed set.
std::optional<JournalLines> JournalLines::Read(const QString& path, Missing missing) {
    std::shared_ptr<const JournalSource> source = JournalSource::Open(path, missing);
    if (!source) {
        return std::nullopt;
    }
    JournalLines lines(source);
    JournalIndexer indexer(source);
    std::vector<quint64> starts;
    while (indexer.Step(starts)) {
        lines.Add(starts);
        starts.clear();
    }
    // Takes the starts left by the step that returned false, among them the start of the file's
    // first line.
    lines.Add(starts);
    lines.Finish(indexer);
    return lines;
}

JournalLines JournalLines::FromBytes(QByteArray bytes) {
    JournalLines lines(JournalSource::FromBytes(std::move(bytes)));
    JournalIndexer indexer(lines.m_source);
    std::vector<quint64> starts;
    // Nothing to do in the body: the starts pile up over the steps and are added together below.
    while (indexer.Step(starts)) {
    }
    lines.Add(starts);
    lines.Finish(indexer);
    return lines;
}

JournalLines::JournalLines() : JournalLines(JournalSource::FromBytes({})) {}

JournalLines::JournalLines(std::shared_ptr<const JournalSource> source)
    : m_source(std::move(source)), m_reader(std::make_unique<JournalLineReader>()) {}

void JournalLines::Add(const std::vector<quint64>& starts) {
    for (const quint64 start : starts) {
        m_starts.Append(start);
    }
}

void JournalLines::Finish(const JournalIndexer& indexer) {
    Finish(indexer.Terminated(), indexer.SkippedLines(), indexer.Changed());
}

// Until this is called, End and HasLineEnd cannot be trusted for the last line, as both look at
// m_bTerminated.
void JournalLines::Finish(bool terminated, qint64 skipped, bool changed) {
    m_bTerminated = terminated;
    m_nSkipped = skipped;
    m_bChanged = changed;
}

// Row 0 of m_starts is the newest line, so the index is turned round: of three lines, index 0 is
// row 2.
qint64 JournalLines::Start(int index) const {
    return static_cast<qint64>(m_starts.At(Count() - 1 - index));
}

// The offset of the line's LF, or the file's size when the last line has none; the LF itself is
// not part of the line. In "a\nbc\n" index 0 ends at 1 and index 1 at 4.
qint64 JournalLines::End(int index) const {
    const int row = Count() - 1 - index;
    if (row == 0) {
        return m_source->Size() - (m_bTerminated ? 1 : 0);
    }
    return static_cast<qint64>(m_starts.At(row - 1)) - 1;
}

bool JournalLines::HasLineEnd(int index) const {
    return index < Count() - 1 || m_bTerminated;
}

// Uses the one reader this object owns, so the view is lost at the next Bytes or Line call, and
// two threads must not make these calls on one object at once, const or not.
QByteArrayView JournalLines::Bytes(int index) const {
    return m_reader->Bytes(*this, index);
}

QString JournalLines::Line(int index) const {
    return m_reader->Line(*this, index);
}

namespace journal_search {

// --- text ---------------------------------------------------------------------------------

LineText ClassifyLine(QByteArrayView bytes) {
    bool high = false;
    bool undefined = false;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (IsControlByte(b)) {
            return LineText::ControlBytes;
        }
        high = high || b >= 0x80;
        undefined = undefined || b == kUndefinedCp1251;
    }
    // Tested before undefined is looked at, because 0x98 is an ordinary continuation byte in
    // UTF-8: D0 98 is a Russian letter there.
    if (high && IsMultibyteUtf8(bytes)) {
        return LineText::Utf8;
    }
    return undefined ? LineText::ControlBytes : LineText::Cp1251;
}

QString DecodeLine(QByteArrayView bytes) {
    if (ClassifyLine(bytes) == LineText::Utf8) {
        QString text = QString::fromUtf8(bytes);
        for (QChar& c : text) {
            if (IsInvisibleControl(c.unicode())) {
                c = QChar(kReplacement);
            }
        }
        return text;
    }
    const Cp1251Tables& tables = Tables();
    // One character per byte, so the text is as long as the bytes, with control and undefined
    // bytes as replacement characters.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        *out++ = tables.chars[static_cast<unsigned char>(c)];
    }
    return text;
}

// --- time ---------------------------------------------------------------------------------

std::optional<TimeKey> ParseBound(const QString& text, Bound bound) {
    static const QRegularExpression iso(
        QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    static const QRegularExpression russian(QStringLiteral(
        R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    const QString trimmed = text.trimmed();
    int year = 0;
    int month = 0;
    int day = 0;
    QRegularExpressionMatch match = iso.match(trimmed);
    if (match.hasMatch()) {
        year = match.captured(1).toInt();
        month = match.captured(2).toInt();
        day = match.captured(3).toInt();
    } else if ((match = russian.match(trimmed)).hasMatch()) {
        day = match.captured(1).toInt();
        month = match.captured(2).toInt();
        year = match.captured(3).toInt();
    } else {
        return std::nullopt;
    }
    const bool to = bound == Bound::To;
    // Groups 4 to 6 are the time in both patterns; only the date groups differ in order.
    const bool hasTime = match.hasCaptured(4);
    const bool hasSeconds = match.hasCaptured(6);
    const int hour = hasTime ? match.captured(4).toInt() : (to ? 23 : 0);
    const int minute = hasTime ? match.captured(5).toInt() : (to ? 59 : 0);
    const int second = hasSeconds ? match.captured(6).toInt() : (to ? 59 : 0);
    return MakeJournalTimeKey(year, month, day, hour, minute, second);
}

// --- search -------------------------------------------------------------------------------

std::optional<QString> FilterProblem(const Filter& filter) {
    if (filter.strText.contains(u'\n') || filter.strText.contains(u'\r')) {
        return QStringLiteral("Текст поиска не может содержать перевод строки !");
    }
    // Equal bounds pass and select that single second.
    if (filter.from && filter.to && *filter.from > *filter.to) {
        return QStringLiteral("Начало периода позже его конца !");
    }
    return std::nullopt;
}

Search::Search(const JournalLines& lines, Filter filter, bool keepMatches)
    : m_lines(lines), m_filter(std::move(filter)), m_bKeepMatches(keepMatches) {
    if (!m_filter.strText.isEmpty()) {
        // Text that cannot be encoded leaves m_foldedText empty: lines in Windows-1251 then cannot
        // match, while other lines are still compared by their decoded text.
        m_foldedText = platform::EncodeCp1251(m_filter.strText);
        if (m_foldedText) {
            const Cp1251Tables& tables = Tables();
            for (char& c : *m_foldedText) {
                c = static_cast<char>(tables.folded[static_cast<unsigned char>(c)]);
            }
        }
    }
}

bool Search::Matches(QByteArrayView bytes, LineText text) const {
    if (m_filter.from || m_filter.to) {
        const std::optional<TimeKey> time = JournalRow::LineTime(bytes);
        // Once either bound is set, a line without a readable time is left out. Both bounds are
        // inclusive.
        if (!time || (m_filter.from && *time < *m_filter.from) ||
            (m_filter.to && *time > *m_filter.to)) {
            return false;
        }
    }
    if (m_filter.strText.isEmpty()) {
        return true;
    }
    // Such lines are compared as they are shown, since a table of single bytes would miss letters
    // stored as UTF-8.
    if (text != LineText::Cp1251) {
        return DecodeLine(bytes).contains(m_filter.strText, Qt::CaseInsensitive);
    }
    if (!m_foldedText) {
        return false;
    }
    // Both sides folded a byte at a time; journal lines are short, so a plain scan will do.
    const auto& folded = Tables().folded;
    const auto* needle = reinterpret_cast<const unsigned char*>(m_foldedText->constData());
    const qsizetype needleSize = m_foldedText->size();
    const auto* hay = reinterpret_cast<const unsigned char*>(bytes.data());
    // Negative when the line is shorter than the text, and the loop then does not run.
    const qsizetype last = bytes.size() - needleSize;
    for (qsizetype i = 0; i <= last; ++i) {
        if (folded[hay[i]] != needle[0]) {
            continue;
        }
        qsizetype k = 1;
        while (k < needleSize && folded[hay[i + k]] == needle[k]) {
            ++k;
        }
        if (k == needleSize) {
            return true;
        }
    }
    return false;
}

// Handles a limited number of lines so that a caller can spread a long search over several calls;
// at least one line is taken per call, so a zero still makes progress. Indexes are gathered in
// rising order.
bool Search::Step(int maxLines) {
    const int end = std::min(m_lines.Count(), m_nNext + std::max(maxLines, 1));
    for (; m_nNext < end; ++m_nNext) {
        const QByteArrayView bytes = m_reader.Bytes(m_lines, m_nNext);
        const LineText text = ClassifyLine(bytes);
        // Odd and long lines are noted whether or not they match, so their notices cover the whole
        // journal even when no matches are kept.
        if (text != LineText::Cp1251) {
            m_oddLines.push_back(m_nNext);
        }
        // Has to be asked before the next Bytes call, which resets it.
        if (m_reader.LastCut()) {
            m_longLines.push_back(m_nNext);
        }
        if (m_bKeepMatches && Matches(bytes, text)) {
            m_matches.push_back(m_nNext);
        }
    }
    return Done();
}

Search RunSearch(const JournalLines& lines, const Filter& filter) {
    Search search(lines, filter);
    search.Step(lines.Count());
    return search;
}

namespace {

// "N (№ a, b, c и др.)" of the first few line numbers.
QString CountAndNumbers(const std::vector<int>& lines, qint64 firstNumber) {
    constexpr size_t kNamed = 5;
    QStringList numbers;
    for (size_t k = 0; k < std::min(kNamed, lines.size()); ++k) {
        numbers.append(QString::number(lines[k] + firstNumber));
    }
    return QStringLiteral("%1 (№ %2%3)")
        .arg(QString::number(lines.size()), numbers.join(QStringLiteral(", ")),
             lines.size() > kNamed ? QStringLiteral(" и др.") : QString());
}

}  // namespace

QString OddLinesNotice(const std::vector<int>& oddLines, qint64 firstNumber) {
    if (oddLines.empty()) {
        return {};
    }
    return QStringLiteral(
               "Строк не в кодировке Windows-1251: %1; управляющие байты показаны "
               "знаком \uFFFD, текст UTF-8 прочитан как UTF-8, файл не изменен")
        .arg(CountAndNumbers(oddLines, firstNumber));
}

QString LongLinesNotice(const std::vector<int>& longLines, qint64 firstNumber) {
    if (longLines.empty()) {
        return {};
    }
    // The limit appears twice in the text, and arg() fills both places of %1.
    return QStringLiteral(
               "Строк длиннее %1 байт: %2; показаны, найдены и выгружены только их первые "
               "%1 байт")
        .arg(QString::number(JournalReadLimits().maxLineBytes),
             CountAndNumbers(longLines, firstNumber));
}

QString ReadNotice(const JournalLines& lines) {
    QStringList notes;
    if (lines.SkippedLines() > 0) {
        notes.append(QStringLiteral("Журнал слишком велик: показаны последние %1 строк, "
                                    "более ранние %2 строк не прочитаны")
                         .arg(lines.Count())
                         .arg(lines.SkippedLines()));
    }
    // The walk stopped before the start of the file, so older lines are missing from the skipped
    // count and numbers built on it may be too low.
    if (lines.Changed()) {
        notes.append(QStringLiteral(
            "Журнал изменился во время чтения (файл стал короче): показано прочитанное до "
            "изменения, номера строк могут не совпадать с файлом; откройте журнал заново"));
    }
    return notes.join(u'\n');
}

// --- CSV ----------------------------------------------------------------------------------

QStringList CsvHeader() {
    return {QStringLiteral("Строка"),    QStringLiteral("Индекс"),    QStringLiteral("Название"),
            QStringLiteral("Сообщение"), QStringLiteral("Состояние"), QStringLiteral("Время")};
}

// Columns follow CsvHeader for both kinds of row, as Parse has already sorted out message and
// state. A line that is no journal row goes whole into the message column, so its text is not
// lost.
QStringList CsvFields(qint64 lineNumber, const QString& line) {
    const QString number = QString::number(lineNumber);
    const std::optional<JournalRow> row = JournalRow::Parse(line);
    if (!row) {
        return {number, QString(), QString(), line, QString(), QString()};
    }
    return {number,      QString::number(row->nId), row->strName, row->strMessage, row->strState,
            row->strTime};
}

QByteArray CsvRow(const QStringList& fields) {
    QString row;
    for (qsizetype k = 0; k < fields.size(); ++k) {
        if (k > 0) {
            row += u',';
        }
        row += CsvField(fields[k]);
    }
    return row.toUtf8() + "\r\n";
}

namespace {

// The BOM, the header and the lines, handed to write a megabyte at a time.
bool WriteCsvChunks(const std::function<bool(const QByteArray&)>& write, const JournalLines& lines,
                    const std::vector<int>& indexes) {
    constexpr qsizetype kChunk = 1 << 20;
    QByteArray chunk = QByteArray(kUtf8Bom) + CsvRow(CsvHeader());
    JournalLineReader reader;
    const qint64 firstNumber = lines.SkippedLines() + 1;
    for (const int index : indexes) {
        chunk += CsvRow(CsvFields(index + firstNumber, reader.Line(lines, index)));
        if (chunk.size() >= kChunk) {
            if (!write(chunk)) {
                return false;
            }
            chunk.clear();
        }
    }
    // Sends what is left after the last full chunk; with no indexes at all, that is the BOM and
    // the header.
    return write(chunk);
}

}  // namespace

bool WriteCsv(QIODevice& device, const JournalLines& lines, const std::vector<int>& indexes) {
    // A short write counts as a failure.
    return WriteCsvChunks(
        [&device](const QByteArray& chunk) { return device.write(chunk) == chunk.size(); }, lines,
        indexes);
}

// Returns nothing on success and the message for the operator on failure.
std::optional<QString> ExportCsv(const QString& path, const JournalLines& lines,
                                 const std::vector<int>& indexes) {
    const auto failure = [&](const QString& reason) {
        return QStringLiteral("Ошибка записи файла %1: %2").arg(path, reason);
    };
    const QFileInfo info(path);
    if (info.isDir()) {
        return failure(QStringLiteral("это папка"));
    }
    if (info.exists() && !info.isFile()) {
        // A device or a pipe cannot be replaced: it gets the bytes straight.
        QFile device(path);
        // Unbuffered, so an error shows in the write itself and not at closing, when nobody would
        // check it.
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return failure(device.errorString());
        }
        if (!WriteCsv(device, lines, indexes)) {
            return failure(device.errorString());
        }
        return std::nullopt;
    }
    // Dropping an unfinished copy leaves the file at path as it was.
    platform::AtomicWriter file(path);
    // The order matters: Commit is reached only if opening and each write succeeded.
    if (!file.Open() ||
        !WriteCsvChunks([&file](const QByteArray& chunk) { return file.Write(chunk); }, lines,
                        indexes) ||
        !file.Commit()) {
        return failure(file.ErrorText());
    }
    return std::nullopt;
}

}  // namespace journal_search
