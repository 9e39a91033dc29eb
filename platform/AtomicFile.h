#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file at path with data so that, whatever happens, the path holds either the
// old content or the whole new one: the data go to "<path>.tmp" in the same folder, are
// flushed to disk, and the temporary file is renamed over the old one. On failure the
// temporary file is removed and errorText (when given) says why.
bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode = 0644,
                         QString* errorText = nullptr);

QString TemporaryPathFor(const QString& path);

}  // namespace platform
