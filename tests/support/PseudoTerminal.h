#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair whose master end the test holds: the code under test opens the
// slave path like a serial device, the test plays the units' side on the master.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    QString SlavePath() const { return m_slavePath; }
    void Write(const QByteArray& bytes);
    // Reads what arrives within timeoutMs (stops early once expected bytes came).
    QByteArray Read(int expected, int timeoutMs);
    // Closes the master: the line "disappears".
    void CloseMaster();

private:
    int m_master = -1;
    // Held open so that the pty does not hang up between the test's opens of the slave.
    int m_slaveKeeper = -1;
    QString m_slavePath;
};
