#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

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

void SyncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

QString TemporaryPathFor(const QString& path) {
    return path + QStringLiteral(".tmp");
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode,
                         QString* errorText) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = QFile::encodeName(TemporaryPathFor(path));

    int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return Fail(errorText, QStringLiteral("cannot create ") + TemporaryPathFor(path));
    }
    // The mode of open() is filtered by the umask; an owner-only file must stay owner-only.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        errno = savedErrno;
        return Fail(errorText, QStringLiteral("cannot write ") + TemporaryPathFor(path));
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        savedErrno = errno;
        ::unlink(temporary.constData());
        errno = savedErrno;
        return Fail(errorText, QStringLiteral("cannot replace ") + path);
    }
    SyncFolderOf(path);
    return true;
}

}  // namespace platform
