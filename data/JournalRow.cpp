/*
 * Turns journal lines into rows and back, and reads their times as sortable numbers. Parse finds
 * the outer separators, gives the name whatever lies between them and tells the row's kind by the
 * form of its time; Format puts the fields back in that kind's order. Times are read by ParseTime
 * alone, which ends in MakeJournalTimeKey, so a time that passes is a possible date and time of
 * day. No state is kept between calls, and text that does not fit comes back as nullopt.
 */
#include "data/JournalRow.h"

#include <QDate>
#include <limits>

namespace {

constexpr QStringView kSeparator = u", ";

// Digits at text[at, at + count) as a number, or -1.
int Digits(QByteArrayView text, qsizetype at, int count) {
    // ParseTime relies on this check: once Digits succeeds, text is known to reach at + count, and
    // the characters before that may be indexed.
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const char c = text[at + k];
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// The identifier as Format writes it (QString::number): no sign but a minus, no leading
// zero, no blank. Anything else is no line of a writer, and would not format back to itself.
std::optional<int> Identifier(QStringView text) {
    const bool negative = text.startsWith(u'-');
    const QStringView digits = negative ? text.sliced(1) : text;
    // Ten digits at most keep value well inside qint64 in the loop below; the range of int is
    // checked afterwards.
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0') ||
        (negative && digits == u"0")) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    value = negative ? -value : value;
    // Checked with the sign applied, so -2147483648 passes while 2147483648 does not.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Where the last separator before end starts, or -1. Separators cannot overlap, so looking
// from the right finds the same ones as splitting from the left.
qsizetype SeparatorBefore(QStringView line, qsizetype end) {
    // An end of -1 from a failed search gives -1 again, so Parse can chain the calls and test only
    // the last result.
    return end <= 0 ? -1 : line.first(end).lastIndexOf(kSeparator);
}

// A recorder entry's time: "dd/MM/yyyy HH:mm", no seconds.
bool IsRecorderTime(QStringView time) {
    return time.size() == 16 && time.count(u':') == 1 &&
           JournalRow::ParseTime(time.toLatin1()).has_value();
}

}  // namespace

std::optional<JournalTimeKey> MakeJournalTimeKey(int year, int month, int day, int hour, int minute,
                                                 int second) {
    if (!QDate::isValid(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    // Each part after the year takes two decimal places: 5 March 2024 14:07:09 becomes
    // 20240305140709. Widening the year first keeps the whole sum in 64 bits.
    return ((((qint64(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 +
           second;
}

JournalRow JournalRow::Event(int id, const QString& name, const QString& message,
                             const QString& state, const QString& time) {
    return {Kind::Event, id, name, message, state, time};
}

JournalRow JournalRow::Recorder(int id, const QString& name, const QString& state,
                                const QString& message, const QString& time) {
    return {Kind::Recorder, id, name, message, state, time};
}

QString JournalRow::Format() const {
    // One multi-argument arg(): a "%1" inside a field is text, never substituted again.
    const bool recorder = kind == Kind::Recorder;
    return QStringLiteral("%1, %2, %3, %4, %5")
        .arg(QString::number(nId), strName, recorder ? strState : strMessage,
             recorder ? strMessage : strState, strTime);
}

std::optional<JournalRow> JournalRow::Parse(QStringView line) {
    const qsizetype afterId = line.indexOf(kSeparator);
    const qsizetype beforeTime = SeparatorBefore(line, line.size());
    const qsizetype beforeFourth = SeparatorBefore(line, beforeTime);
    const qsizetype beforeThird = SeparatorBefore(line, beforeFourth);
    // With three separators beforeThird is the first one and equals afterId, so a line of four
    // fields ends here. In "7, Pump, A, Fault, On, time" it is the separator after "A", and the
    // name becomes "Pump, A".
    if (afterId < 0 || beforeThird <= afterId) {
        return std::nullopt;
    }
    const std::optional<int> id = Identifier(line.first(afterId));
    if (!id) {
        return std::nullopt;
    }
    const qsizetype step = kSeparator.size();
    const auto between = [&](qsizetype separator, qsizetype end) {
        return line.sliced(separator + step, end - separator - step).toString();
    };
    const QString third = between(beforeThird, beforeFourth);
    const QString fourth = between(beforeFourth, beforeTime);
    const QStringView time = line.sliced(beforeTime + step);
    JournalRow row;
    row.nId = *id;
    row.strName = between(afterId, beforeThird);
    row.strTime = time.toString();
    // The kind decides which of the two middle fields is the state, the same swap that Format
    // makes.
    if (IsRecorderTime(time)) {
        row.kind = Kind::Recorder;
        row.strState = third;
        row.strMessage = fourth;
    } else {
        row.strMessage = third;
        row.strState = fourth;
    }
    return row;
}

std::optional<JournalTimeKey> JournalRow::ParseTime(QByteArrayView text) {
    // dd/MM/yy or dd/MM/yyyy, a blank, HH:mm, then :ss or the end.
    const int day = Digits(text, 0, 2);
    const int month = Digits(text, 3, 2);
    // Reading the month proves only five characters, so the size is tested before text[5] is
    // touched.
    if (day < 0 || month < 0 || text.size() < 6 || text[2] != '/' || text[5] != '/') {
        return std::nullopt;
    }
    // A blank at index 8 marks a two-digit year: for "05/03/24 14:07:09" at is 8 and the full size
    // 17; with a four-digit year they are 10 and 19.
    const int yearDigits = text.size() > 8 && text[8] == ' ' ? 2 : 4;
    int year = Digits(text, 6, yearDigits);
    if (year < 0) {
        return std::nullopt;
    }
    if (yearDigits == 2) {
        year += 2000;
    }
    const qsizetype at = 6 + yearDigits;
    const int hour = Digits(text, at + 1, 2);
    const int minute = Digits(text, at + 4, 2);
    // A minute that was read proves that text reaches at + 6, so both indexes here are in range.
    if (hour < 0 || minute < 0 || text[at] != ' ' || text[at + 3] != ':') {
        return std::nullopt;
    }
    int second = 0;
    if (text.size() == at + 9 && text[at + 6] == ':') {
        second = Digits(text, at + 7, 2);
    } else if (text.size() != at + 6) {
        return std::nullopt;
    }
    // A second of -1 from unreadable digits is refused here together with 60 and above.
    return MakeJournalTimeKey(year, month, day, hour, minute, second);
}

std::optional<JournalTimeKey> JournalRow::LineTime(QByteArrayView line) {
    const qsizetype comma = line.lastIndexOf(QByteArrayView(", "));
    if (comma < 0) {
        return std::nullopt;
    }
    return ParseTime(line.sliced(comma + 2));
}

std::optional<JournalTimeKey> JournalRow::Time() const {
    return ParseTime(strTime.toLatin1());
}
