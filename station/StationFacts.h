#pragma once

#include "station/StationCheck.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <optional>

// Reading a station's files and asking the system about its folder and devices, for the
// pure checks of StationCheck.h.
namespace station {

// The files a check reads, by the names the program gives them ("ObjectsConfig.dat",
// "Journal_12.txt"...), and where each one is: a data folder's own, or the files of an old
// installation a migration would copy under those names.
class StationFiles {
public:
    // The files of a data folder as the program opens them (exact names). Names that differ
    // from a station file's only in letter case are kept apart (StrayNames): the program
    // never opens them.
    static StationFiles InFolder(const QString& folder);

    void Set(const QString& name, const QString& path) { m_paths.insert(name, path); }
    // Where the file is, or empty when there is none.
    QString PathOf(const QString& name) const { return m_paths.value(name); }
    // The journal identifiers among the names.
    QList<int> JournalIds() const;
    const QStringList& StrayNames() const { return m_strayNames; }

private:
    QMap<QString, QString> m_paths;
    QStringList m_strayNames;
};

// The proper name of a station file for a name in any letter case (a copy from Windows:
// "OBJECTSCONFIG.DAT", "journal_12.txt"), or empty when it is none of them.
QString ProperName(const QString& name);

// How far the journals and the action log are read: every line, or (at the workstation's
// start, where years of journals would hold it up) their sizes alone.
enum class LogScan { Lines, SizesOnly };

// Every check of the files; folder is the data folder whose owner, mode and free space are
// checked (empty: those are left out).
QList<Finding> CheckFiles(const StationFiles& files, const QString& folder, const QDateTime& now,
                          LogScan scan = LogScan::Lines);

// The whole check of a data folder. nullopt when the folder itself cannot be read (missing,
// not a folder, no permission); error says why.
std::optional<QList<Finding>> CheckDataFolder(const QString& folder, const QDateTime& now,
                                              QString* error, LogScan scan = LogScan::Lines);

}  // namespace station
