#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace platform {

// Maps the COM port numbers of the configuration (COM1..COM9) to device paths.
// Without an entry, COMn is /dev/ttyS<n-1>. The file Tavolin_01.ports in the working
// directory overrides entries with lines like "COM3=/dev/ttyUSB0"; '#' starts a comment.
class PortMap {
public:
    static constexpr const char* kFileName = "Tavolin_01.ports";

    // Reads a map file; every line that is not understood yields one text in errors,
    // naming its line number. A missing file is an empty map and no error.
    static PortMap FromFile(const QString& path, QStringList* errors);

    QString DevicePath(int port) const;
    // The ports the map names, with their device paths.
    const QMap<int, QString>& Entries() const { return m_paths; }

    // The map of the process: read from the working directory on first use, its errors shown
    // to the operator once.
    static PortMap Current();
    // Drops the cached map so that the next Current() reads the file again.
    static void Reload();

private:
    QMap<int, QString> m_paths;
};

}  // namespace platform
