#pragma once

#include "alarms/AlarmBook.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The shelves of a station, kept in its data folder so that a restart of the workstation does
// not bring shelved alarms back: a first line naming the format, then one shelf a line,
// "id<TAB>until<TAB>by<TAB>reason", the time in UTC as yyyy-MM-ddTHH:mm:ssZ, Windows-1251
// text, CR LF line ends like the station's other text files.
namespace shelf_file {

inline constexpr char kFileName[] = "AlarmShelves.txt";

QByteArray Format(const std::vector<alarms::Shelf>& shelves);

struct Parsed {
    std::vector<alarms::Shelf> shelves;
    // Shelves whose time passed while the workstation was down.
    std::vector<alarms::Shelf> expired;
    // What could not be taken, one line each, in the operator's language.
    QStringList problems;
};
// Takes every sound line; a damaged line or a second shelf of one unit is a problem and
// skipped. A shelf ending past the limit from now (a clock that ran back, or a hand edit) is
// cut to the limit and said.
Parsed Parse(const QByteArray& content, qint64 nowMs);

}  // namespace shelf_file
