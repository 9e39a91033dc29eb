#pragma once

#include <QString>

namespace platform {

// Holds an exclusive flock on "<path>.lock" for its lifetime, so that programs sharing a
// working directory take turns at a read-modify-write of the file at path. The file itself
// cannot carry the lock: every save replaces it by rename. A second FileLock on the same path
// in the same process waits for the first, like any other holder.
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool IsHeld() const { return m_fd >= 0; }
    // Why the lock could not be taken; empty when it is held.
    const QString& ErrorText() const { return m_strError; }

    static QString LockPathFor(const QString& path) { return path + QStringLiteral(".lock"); }

private:
    int m_fd = -1;
    QString m_strError;
};

}  // namespace platform
