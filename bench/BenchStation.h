#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

// The station the benchmarks poll: `lines` lines of 32 units behind tavolin-sim, object
// port * 100 + address on each.
namespace bench_station {

inline constexpr int kUnitsPerLine = 32;

// tavolin-sim's scenario with the 9600-baud wire time; every unit's recorder full, and with
// alarmFlood every unit standing in alarm from the start.
// pendingFlags: events each unit recorded (and flags it still owes) before polling starts.
QByteArray Scenario(int lines, bool alarmFlood, int pendingFlags = 0);
// The objects file of the station in dir; false when it cannot be written.
bool WriteObjects(const QString& dir, int lines);
// Starts tavolin-sim with the arguments and waits until it says "ready"; false (said on
// standard error) when it does not.
bool StartSimulator(QProcess& sim, const QString& program, const QStringList& arguments);

}  // namespace bench_station
