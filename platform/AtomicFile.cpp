/*
 * Saves a file by filling a uniquely named copy beside it and renaming that copy over the path. An
 * AtomicWriter runs Open, then Write as often as needed, then Commit; m_fd tells whether the copy
 * is open, m_temporary whether there is still a copy to unlink, and Cancel clears both.
 * WriteFileAtomically runs that sequence once without a lock, while ReplaceFile and RemoveFile
 * hold the FileLock around the clean-up and the change.
 */
#include "platform/AtomicFile.h"

#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr const char* kTemporarySuffix = ".tmp";
// mkostemp needs six X at the end of the name. RemoveStaleTemporaries counts on the same length to
// recognise the copies.
constexpr int kUniqueLength = 6;

// Reads errno, so nothing that may change it should run between the failed call and this one.
bool Fail(QString* errorText, const QString& what) {
    if (errorText) {
        *errorText = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    return false;
}

// write may take less than it was given: if 4096 of 10000 bytes go out, next moves on by 4096 and
// 5904 are left. Empty data succeeds without a call.
bool WriteAll(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            // A signal came before any byte was written, so the same piece is tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// The rename is a change to the folder, and flushing the file alone does not make it last through
// a power cut.
bool SyncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    // close may change errno, which Commit still reports after this returns.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace

AtomicWriter::AtomicWriter(const QString& path, mode_t mode) : m_strPath(path), m_mode(mode) {}

AtomicWriter::~AtomicWriter() {
    Cancel();
}

bool AtomicWriter::Fail(const QString& what) {
    m_strError = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool AtomicWriter::Open() {
    Cancel();
    // A rename would put a file in place of a device or a pipe (as root, of /dev/full too).
    struct stat existing {};
    // lstat looks at a link itself, as rename does. For a new file lstat fails and the check lets
    // it pass.
    if (::lstat(QFile::encodeName(m_strPath).constData(), &existing) == 0 &&
        (S_ISCHR(existing.st_mode) || S_ISBLK(existing.st_mode) || S_ISFIFO(existing.st_mode) ||
         S_ISSOCK(existing.st_mode))) {
        m_strError = m_strPath + QStringLiteral(": a device or a pipe, not replaced");
        return false;
    }
    // The copy shares the folder because rename cannot cross file systems. mkostemp overwrites the
    // X characters in place, so m_temporary then holds the real name.
    m_temporary =
        QFile::encodeName(m_strPath) + kTemporarySuffix + '.' + QByteArray(kUniqueLength, 'X');
    m_fd = ::mkostemp(m_temporary.data(), O_CLOEXEC);
    if (m_fd < 0) {
        // Nothing was created, so Cancel must find no name to unlink.
        m_temporary.clear();
        return Fail(QStringLiteral("cannot create a temporary file for ") + m_strPath);
    }
    // mkostemp makes the file owner-only; fchmod gives it the asked mode whatever the umask.
    if (::fchmod(m_fd, m_mode) != 0) {
        const bool failed = Fail(QStringLiteral("cannot write ") + QFile::decodeName(m_temporary));
        Cancel();
        return failed;
    }
    return true;
}

bool AtomicWriter::Write(const QByteArray& data) {
    if (m_fd < 0) {
        m_strError = QStringLiteral("no temporary file for ") + m_strPath;
        return false;
    }
    return WriteAll(m_fd, data) ||
           Fail(QStringLiteral("cannot write ") + QFile::decodeName(m_temporary));
}

bool AtomicWriter::Commit(bool* replaced) {
    if (replaced) {
        *replaced = false;
    }
    if (m_fd < 0) {
        m_strError = QStringLiteral("no temporary file for ") + m_strPath;
        return false;
    }
    const QString temporaryName = QFile::decodeName(m_temporary);
    // Flushed before the rename; otherwise a crash could leave the path naming a file whose data
    // never reached the disk.
    bool ok = ::fsync(m_fd) == 0;
    int savedErrno = errno;
    // close can report a late write error too, but an earlier fsync error keeps its own errno.
    if (::close(m_fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // The descriptor is gone even if close failed; Cancel must not close a number that may already
    // belong to another file.
    m_fd = -1;
    if (!ok) {
        errno = savedErrno;
        Fail(QStringLiteral("cannot write ") + temporaryName);
        Cancel();
        return false;
    }
    if (::rename(m_temporary.constData(), QFile::encodeName(m_strPath).constData()) != 0) {
        Fail(QStringLiteral("cannot replace ") + m_strPath);
        Cancel();
        return false;
    }
    // The copy now is the file at the path, so Cancel has nothing left to remove.
    m_temporary.clear();
    if (replaced) {
        *replaced = true;
    }
    if (!SyncFolderOf(m_strPath)) {
        return Fail(
            QStringLiteral("replaced %1, but cannot flush its folder to disk").arg(m_strPath));
    }
    return true;
}

void AtomicWriter::Cancel() {
    const int savedErrno = errno;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
    errno = savedErrno;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode,
                         QString* errorText, bool* replaced) {
    if (replaced) {
        *replaced = false;
    }
    AtomicWriter writer(path, mode);
    // The chain stops at the first failure, so a copy cut short by a failed Write is never
    // committed; the writer's destructor removes it.
    if (writer.Open() && writer.Write(data) && writer.Commit(replaced)) {
        return true;
    }
    if (errorText) {
        *errorText = writer.ErrorText();
    }
    return false;
}

void RemoveStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1String(kTemporarySuffix);
    QDir folder = info.absoluteDir();
    const QStringList names =
        folder.entryList({prefix, prefix + QStringLiteral(".*")},
                         QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // The pattern also matches longer names. For "a.ini" the prefix has 9 characters, so
        // "a.ini.tmp.Ab12Cd" with 9 + 1 + 6 = 16 goes and "a.ini.tmp.backup1" with 17 stays.
        if (name == prefix || name.size() == prefix.size() + 1 + kUniqueLength) {
            ::unlink(QFile::encodeName(folder.filePath(name)).constData());
        }
    }
}

bool ReplaceFile(const QString& path, const QByteArray& data, mode_t mode, QString* errorText) {
    FileLock lock(path);
    if (!lock.IsHeld()) {
        if (errorText) {
            *errorText = lock.ErrorText();
        }
        return false;
    }
    RemoveStaleTemporaries(path);
    return WriteFileAtomically(path, data, mode, errorText);
}

bool RemoveFile(const QString& path, QString* errorText) {
    FileLock lock(path);
    if (!lock.IsHeld()) {
        if (errorText) {
            *errorText = lock.ErrorText();
        }
        return false;
    }
    RemoveStaleTemporaries(path);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return Fail(errorText, QStringLiteral("cannot remove ") + path);
    }
    return true;
}

}  // namespace platform
