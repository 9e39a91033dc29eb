/*
 * Moves the whole process into a fresh temporary directory and back, rereading the port map at
 * both ends; the current directory is process-wide, so nested objects must end in reverse order.
 */
#include "tests/support/TempWorkDir.h"

#include "platform/PortMap.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

TempWorkDir::TempWorkDir() : m_previous(QDir::currentPath()) {
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path())) {
        throw std::runtime_error("cannot make a temporary working directory");
    }
    platform::PortMap::Reload();
}

TempWorkDir::~TempWorkDir() {
    // Left before m_dir, destroyed after this body, removes the directory.
    QDir::setCurrent(m_previous);
    platform::PortMap::Reload();
}

void TempWorkDir::WriteFile(const QString& name, const QByteArray& content) const {
    QFile file(FilePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size()) {
        throw std::runtime_error("cannot write test file");
    }
}

QByteArray TempWorkDir::ReadFile(const QString& name) const {
    QFile file(FilePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened reads the same as an empty one.
        return {};
    }
    return file.readAll();
}
