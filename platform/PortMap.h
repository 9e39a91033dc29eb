#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace platform {

// Maps the COM port numbers of the configuration (COM1..COM9) to device paths.
// Without an entry, COMn is /dev/ttyS<n-1>. The file Tavolin_01.ports of the data folder
// overrides entries with lines like "COM3=/dev/ttyUSB0" (a relative path is taken from the
// folder of the file); '#' starts a comment. A port named by a line that is not understood,
// or by two lines, is refused rather than guessed: it would otherwise open another device
// (/dev/ttyS0 is often the console).
class PortMap {
public:
    static constexpr const char* kFileName = "Tavolin_01.ports";

    // Reads a map file; every line that is not understood yields one text in errors,
    // naming its line number. A missing file is an empty map and no error.
    static PortMap FromFile(const QString& path, QStringList* errors);

    // The device of the port; empty for a refused port.
    QString DevicePath(int port) const;
    // Why the port must not be opened (the lines of the map that name it wrongly), or empty.
    QString Refusal(int port) const;
    // The ports the map names, with their device paths.
    const QMap<int, QString>& Entries() const { return m_paths; }

    // The map of the process: read from the folder given to SetFolder (the working directory
    // until then) on first use, its errors shown to the operator once.
    static PortMap Current();
    // The folder whose map Current() reads from now on; empty for the working directory.
    static void SetFolder(const QString& folder);
    // Drops the cached map so that the next Current() reads the file again.
    static void Reload();

private:
    QMap<int, QString> m_paths;
    QMap<int, QString> m_refused;
};

}  // namespace platform
