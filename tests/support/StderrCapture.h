#pragma once

#include <unistd.h>
#include <QString>
#include <QTemporaryFile>
#include <QtGlobal>
#include <cstdio>

// What the code under test writes to standard error (the diagnostic log) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        if (!m_file.open()) {
            qFatal("no temporary file for standard error");
        }
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and gives what was written.
    QString Take() {
        Restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void Restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
