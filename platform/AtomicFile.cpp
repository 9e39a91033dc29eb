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
constexpr int kUniqueLength = 6;

bool Fail(QString* errorText, const QString& what) {
    if (errorText) {
        *errorText = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    return false;
}

bool WriteAll(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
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

bool SyncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode,
                         QString* errorText, bool* replaced) {
    if (replaced) {
        *replaced = false;
    }
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + kTemporarySuffix + '.' + QByteArray(kUniqueLength, 'X');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return Fail(errorText, QStringLiteral("cannot create a temporary file for ") + path);
    }
    const QString temporaryName = QFile::decodeName(temporary);
    // mkostemp makes the file owner-only; fchmod gives it the asked mode whatever the umask.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        errno = savedErrno;
        return Fail(errorText, QStringLiteral("cannot write ") + temporaryName);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        savedErrno = errno;
        ::unlink(temporary.constData());
        errno = savedErrno;
        return Fail(errorText, QStringLiteral("cannot replace ") + path);
    }
    if (replaced) {
        *replaced = true;
    }
    if (!SyncFolderOf(path)) {
        return Fail(errorText,
                    QStringLiteral("replaced %1, but cannot flush its folder to disk").arg(path));
    }
    return true;
}

void RemoveStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1String(kTemporarySuffix);
    QDir folder = info.absoluteDir();
    const QStringList names =
        folder.entryList({prefix, prefix + QStringLiteral(".*")},
                         QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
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
