/*
 * Opens a pty pair, sets it raw and moves bytes through the master descriptor. The constructor
 * throws if a descriptor cannot be obtained, Write throws on a short write, while Read reports
 * trouble only by returning fewer bytes.
 */
#include "tests/support/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <stdexcept>

PseudoTerminal::PseudoTerminal() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt have succeeded on the master.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    // ptsname may return a static buffer that a later call overwrites, so the name is copied at
    // once.
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    // Raw on the slave side too, so that no byte is translated on the way.
    m_slaveKeeper = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (m_slaveKeeper < 0 || ::tcgetattr(m_slaveKeeper, &settings) != 0) {
        throw std::runtime_error("cannot open the pseudo-terminal's slave");
    }
    ::cfmakeraw(&settings);
    ::tcsetattr(m_slaveKeeper, TCSANOW, &settings);
}

PseudoTerminal::~PseudoTerminal() {
    CloseMaster();
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
    }
}

void PseudoTerminal::Write(const QByteArray& bytes) {
    if (::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
        throw std::runtime_error("cannot write to the pseudo-terminal");
    }
}

QByteArray PseudoTerminal::Read(int expected, int timeoutMs) {
    QByteArray bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < expected) {
        // The wait is recomputed each round, so timeoutMs bounds the whole call: with 100 ms given
        // and a chunk after 30, the next poll waits at most 70.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{m_master, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[256];
        ssize_t got = ::read(m_master, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        // A chunk is taken whole, so the result can be longer than expected.
        bytes.append(chunk, got);
    }
    return bytes;
}

void PseudoTerminal::CloseMaster() {
    if (m_master >= 0) {
        ::close(m_master);
        // The -1 makes a second call, such as the destructor's, do nothing.
        m_master = -1;
    }
}
