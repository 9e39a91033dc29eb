/*
 * Serves one line from the Qt event loop. Open obtains a descriptor and watches it with a
 * notifier; arriving bytes go through OnReadable to the parser, and Handle takes each request to
 * the unit bus, then sends the reply at once or from a timer. m_fd is -1 while the line is closed,
 * and Send checks it because a timer can fire after Close. Close also cleans up after a failed
 * Open.
 */
#include "sim/SimLine.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sim {

SimLine::SimLine(LineSetup setup, FrameLog& log, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_log(log) {}

SimLine::~SimLine() {
    Close();
}

// Rounds to the nearest millisecond: a 9-byte clock reply is 90 bits, 9.375 ms, and gives 9.
int SimLine::WireTimeMs(size_t bytes) {
    return static_cast<int>(std::lround(static_cast<double>(bytes) * 10.0 * 1000.0 / 9600.0));
}

bool SimLine::Open(const QString& workDir, QString* error) {
    // Close releases whatever was opened before the failure. Callers build the message first,
    // while errno still belongs to the failed step.
    auto fail = [&](const QString& what) {
        if (error) {
            *error = QStringLiteral("line %1: %2").arg(m_setup.strName, what);
        }
        Close();
        return false;
    };
    if (!m_setup.strDevice.isEmpty()) {
        if (!m_device.Open(m_setup.strDevice) || !m_device.Configure()) {
            return fail(QStringLiteral("cannot open the device %1").arg(m_setup.strDevice));
        }
        m_fd = m_device.Descriptor();
        m_strPublished = m_setup.strDevice;
    } else {
        // OnReadable reads until nothing is left, so without O_NONBLOCK its last read would stall
        // the event loop.
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0) {
            return fail(QStringLiteral("cannot create a pseudo-terminal: %1").arg(strerror(errno)));
        }
        m_strSlave = QString::fromLocal8Bit(::ptsname(m_fd));
        m_slaveKeeper =
            ::open(QFile::encodeName(m_strSlave).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (m_slaveKeeper < 0 || ::tcgetattr(m_slaveKeeper, &settings) != 0) {
            return fail(QStringLiteral("cannot open the pseudo-terminal's slave"));
        }
        // Raw, so that no byte is translated on its way; the workstation sets the same.
        ::cfmakeraw(&settings);
        ::tcsetattr(m_slaveKeeper, TCSANOW, &settings);

        const QString link = QDir(workDir).absoluteFilePath(m_setup.strLink);
        const QFileInfo existing(link);
        // The symlink test comes first because exists() follows the link and is false for a
        // dangling one, such as a link to a terminal that is gone. Anything else at this path is
        // left alone.
        if (existing.isSymLink()) {
            QFile::remove(link);  // left by an earlier run
        } else if (existing.exists()) {
            return fail(QStringLiteral("%1 exists and is no symlink").arg(link));
        }
        if (!QDir().mkpath(existing.absolutePath()) ||
            ::symlink(QFile::encodeName(m_strSlave).constData(),
                      QFile::encodeName(link).constData()) != 0) {
            return fail(
                QStringLiteral("cannot create the symlink %1: %2").arg(link, strerror(errno)));
        }
        m_strLink = link;
        m_strPublished = link;
    }
    m_parser = LineParser();  // what a line taken away had begun is not resumed
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SimLine::OnReadable);
    return true;
}

void SimLine::Close() {
    m_notifier.reset();
    // Another run may have pointed the same link at its own terminal; the target then differs and
    // the link stays.
    if (!m_strLink.isEmpty() && QFileInfo(m_strLink).symLinkTarget() == m_strSlave) {
        QFile::remove(m_strLink);
    }
    m_strLink.clear();
    // For a real device m_fd is just a copy of the number m_device holds, so it must not be closed
    // a second time.
    if (m_device.IsOpen()) {
        m_device.Close();
    } else if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
        m_slaveKeeper = -1;
    }
}

void SimLine::OnReadable() {
    Frame received;
    for (;;) {
        protocol::Byte chunk[512];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0) {
            received.insert(received.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The line is gone; stop listening rather than spin on the error.
            m_log.Record(m_setup.strName, "rx", "error", {},
                         QStringLiteral("read failed: %1").arg(strerror(errno)));
            m_notifier->setEnabled(false);
        }
        break;
    }
    // Bytes read before an error still reach the parser, which is fed once with everything this
    // call drained.
    Frame skipped;
    const std::vector<Frame> requests = m_parser.Feed(received, &skipped);
    if (!skipped.empty()) {
        m_log.Record(m_setup.strName, "rx", "skipped", skipped,
                     QStringLiteral("bytes that form no request"));
    }
    for (const Frame& request : requests) {
        Handle(request);
    }
}

void SimLine::Handle(const Frame& request) {
    UnitBus::Result result = m_setup.bus.Handle(request);
    m_log.Record(m_setup.strName, "rx", "request", request, result.strRequestMeaning);
    if (!result.reply) {
        return;
    }
    Outgoing reply = std::move(*result.reply);
    // A fault's delay and the wire time add up: 200 ms and a 7-byte state reply give 207 ms.
    const int delay = reply.nDelayMs + (m_bWireTime ? WireTimeMs(reply.bytes.size()) : 0);
    if (delay <= 0) {
        Send(reply.bytes, "reply", reply.strMeaning);
        return;
    }
    // With this object as context, destroying the line cancels the timer. The lambda keeps its own
    // copy of the reply.
    QTimer::singleShot(delay, Qt::PreciseTimer, this,
                       [this, reply] { Send(reply.bytes, "reply", reply.strMeaning); });
}

void SimLine::Send(const Frame& bytes, const char* kind, const QString& meaning) {
    if (m_fd < 0) {
        return;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = ::write(m_fd, bytes.data() + sent, bytes.size() - sent);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A full buffer is not waited for: the rest of the frame is dropped and the part written
        // is logged.
        if (wrote <= 0) {
            break;
        }
        sent += static_cast<size_t>(wrote);
    }
    const Frame written(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sent));
    QString text = meaning;
    if (sent < bytes.size()) {
        // Nobody drains the line and its buffer is full.
        text += QStringLiteral(" (only %1 of %2 bytes written)").arg(sent).arg(bytes.size());
    }
    m_log.Record(m_setup.strName, "tx", kind, written, text);
}

}  // namespace sim
