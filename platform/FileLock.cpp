/*
 * Opens a side file and takes an exclusive flock on it in the constructor; closing the descriptor
 * in the destructor releases it, and the side file stays on disk.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace platform {

FileLock::FileLock(const QString& path) {
    const QString lockPath = LockPathFor(path);
    const QByteArray name = QFile::encodeName(lockPath);
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        int rc;
        // Blocks until the current holder lets go; a signal only interrupts the wait, so it starts
        // again.
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            return;
        }
        const int saved = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = saved;
    }
    m_strError = QStringLiteral("cannot lock %1: %2")
                     .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
}

FileLock::~FileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

}  // namespace platform
