#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// A settings file of the data folder that turns a feature on by being there.
enum class IniFileState { Absent, Unusable, Readable };

// Whether the file is there and reads as an INI file; for an unusable one, problems gets the
// reason in the operator's words.
IniFileState ProbeIniFile(const QString& path, QStringList* problems);

}  // namespace platform
