#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the descriptor is readable; 1 ready, 0 timed out, -1 error or hang-up with
// nothing left to read.
int WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return ready;
        }
        if (entry.revents & POLLIN) {
            return 1;
        }
        return -1;  // POLLHUP / POLLERR without data: the other end is gone.
    }
}

}  // namespace

QString SerialDeviceErrorText(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return QStringLiteral("устройство не найдено");
        case EACCES:
        case EPERM:
            return QStringLiteral("нет доступа (учетная запись должна входить в группу dialout)");
        case EBUSY:
        case EWOULDBLOCK:
            return QStringLiteral("порт занят другой программой");
        case ENOTTY:
            return QStringLiteral("это не последовательный порт");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

SerialDevice::~SerialDevice() {
    Close();
}

bool SerialDevice::Open(const QString& devicePath) {
    if (IsOpen()) {
        return true;
    }
    const QByteArray path = QFile::encodeName(devicePath);
    // Non-blocking open so that a line without carrier does not hang us; reads are made
    // non-blocking by VMIN = VTIME = 0 and waits by poll(), so the flag is cleared again.
    int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail(errno);
    }
    // isatty sets ENOTTY itself; the calls after it set errno when they fail.
    bool ok = ::isatty(fd) == 1;
    // TIOCEXCL keeps other opens out (except a privileged one); the advisory lock also
    // keeps out a second workstation running as root.
    ok = ok && ::ioctl(fd, TIOCEXCL) == 0;
    ok = ok && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
    ok = ok && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    if (!ok) {
        const int error = errno;
        ::close(fd);
        return Fail(error);
    }
    m_fd = fd;
    m_bLineGone = false;
    m_strLastError.clear();
    return true;
}

bool SerialDevice::IoFailed(int error) {
    // EIO is what a hung-up terminal answers; ENXIO and ENODEV come from a vanished device.
    m_bLineGone = error == EIO || error == ENXIO || error == ENODEV;
    return false;
}

bool SerialDevice::Fail(int error) {
    m_strLastError = SerialDeviceErrorText(error);
    return false;
}

bool SerialDevice::Configure() {
    if (!IsOpen()) {
        return false;
    }
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0) {
        return Fail(errno);
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B9600) != 0 || ::cfsetospeed(&settings, B9600) != 0 ||
        ::tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        return Fail(errno);
    }
    m_strLastError.clear();
    return true;
}

void SerialDevice::Close() {
    if (IsOpen()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool SerialDevice::Purge() {
    if (!IsOpen()) {
        return false;
    }
    return ::tcflush(m_fd, TCIOFLUSH) == 0 || IoFailed(errno);
}

bool SerialDevice::Send(const std::uint8_t* bytes, std::size_t length) {
    if (!IsOpen()) {
        return false;
    }
    while (length > 0) {
        ssize_t written = ::write(m_fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return IoFailed(errno);
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

int SerialDevice::BytesWaiting() {
    if (!IsOpen()) {
        return -1;
    }
    int count = 0;
    if (::ioctl(m_fd, FIONREAD, &count) != 0) {
        IoFailed(errno);
        return -1;
    }
    return count;
}

int SerialDevice::Receive(std::uint8_t* buffer, std::size_t length) {
    if (!IsOpen()) {
        return -1;
    }
    // A reply is usually read after its wait, whole: the reads never block (VMIN = VTIME = 0),
    // so a first read takes what is there without a poll() before it. Nothing read (or a
    // hung-up line, which also reads 0) goes the waiting way below, which tells them apart.
    std::size_t received = 0;
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, length);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTotalTimeoutMs);
    while (received < length) {
        int waitMs = MillisecondsUntil(deadline);
        if (received > 0 && waitMs > kInterByteTimeoutMs) {
            waitMs = kInterByteTimeoutMs;
        }
        int ready = WaitReadable(m_fd, waitMs);
        if (ready == 0) {
            break;
        }
        if (ready < 0) {
            IoFailed(EIO);
            return received > 0 ? static_cast<int>(received) : -1;
        }
        ssize_t got = ::read(m_fd, buffer + received, length - received);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            IoFailed(errno);
            return received > 0 ? static_cast<int>(received) : -1;
        }
        if (got == 0) {
            // Readable yet nothing to read: the other end hung up.
            IoFailed(EIO);
            return received > 0 ? static_cast<int>(received) : -1;
        }
        received += static_cast<std::size_t>(got);
    }
    return static_cast<int>(received);
}

}  // namespace platform
