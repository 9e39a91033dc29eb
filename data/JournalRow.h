#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

// A moment as a number that sorts like time: yyyyMMddhhmmss.
using JournalTimeKey = qint64;
// The moment of the given parts; nothing for an impossible date or time of day.
std::optional<JournalTimeKey> MakeJournalTimeKey(int year, int month, int day, int hour, int minute,
                                                 int second);

// One line of an object's journal (Journal_%d.txt) as its fields. The line is made and read
// here alone: writers format rows, readers parse lines, the station feed hands rows on.
//
// A line is "id, name, message, state, time" when polling or a reset wrote it, and
// "id, name, state, message, time" when a recorder copy did (its time has no seconds). Fields
// are written as they are, without quoting: a field that holds ", " cannot be told from the
// separator, so a line read back gives every extra ", " to the name. Line ends and the code
// page are the journal file's business (JournalFile.h).
struct JournalRow {
    enum class Kind {
        Event,     // polling or a reset
        Recorder,  // an entry copied from a unit's recorder
    };

    Kind kind = Kind::Event;
    int nId = 0;
    QString strName;
    QString strMessage;
    QString strState;
    QString strTime;

    static JournalRow Event(int id, const QString& name, const QString& message,
                            const QString& state, const QString& time);
    static JournalRow Recorder(int id, const QString& name, const QString& state,
                               const QString& message, const QString& time);

    // The line, without its line end.
    QString Format() const;

    // The row of a line, or nothing for a line that is not one: fewer than five fields or a
    // first field that is not a decimal number as Format writes it. The kind is told by the
    // time: a recorder's "dd/MM/yyyy HH:mm" makes a recorder line. Any line parsed formats
    // back to the same text; a row formats and parses back to itself when no field but the
    // name holds ", " and its time's form matches its kind.
    static std::optional<JournalRow> Parse(QStringView line);

    // A time field: "dd/MM/yy HH:mm:ss" (a unit's clock, years 2000-2099),
    // "dd/MM/yyyy HH:mm:ss" (the computer's clock) or "dd/MM/yyyy HH:mm" (a recorder entry);
    // seconds left out are taken as 0. Nothing for any other text or an impossible date.
    static std::optional<JournalTimeKey> ParseTime(QByteArrayView text);
    // The time of a line's bytes, journal line or not: its last ", " field. Reads the bytes
    // undecoded, since the time is ASCII (the search looks at every line of a file).
    static std::optional<JournalTimeKey> LineTime(QByteArrayView line);
    // This row's time.
    std::optional<JournalTimeKey> Time() const;

    bool operator==(const JournalRow&) const = default;
};
