/*
 * Installs a handler that stores each operator message under a mutex, and puts the earlier handler
 * back on destruction.
 */
#include "tests/support/MessageCollector.h"

MessageCollector::MessageCollector() {
    // The handler captures this, so nested collectors must end in reverse order of creation, or a
    // replaced handler comes back.
    m_previous = platform::SetMessageHandler([this](const platform::OperatorMessage& message) {
        std::lock_guard lock(m_mutex);
        m_messages.append(message);
    });
}

MessageCollector::~MessageCollector() {
    platform::SetMessageHandler(m_previous);
}

QStringList MessageCollector::Texts() const {
    std::lock_guard lock(m_mutex);
    // Copied under the lock, so later messages don't alter the result.
    QStringList texts;
    for (const platform::OperatorMessage& message : m_messages) {
        texts.append(message.text);
    }
    return texts;
}

QList<platform::OperatorMessage> MessageCollector::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void MessageCollector::Clear() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}
