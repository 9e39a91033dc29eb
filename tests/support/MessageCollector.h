#pragma once

#include "platform/OperatorMessages.h"

#include <QStringList>
#include <mutex>

// Replaces the operator-message handler for its lifetime and keeps every text shown.
class MessageCollector {
public:
    MessageCollector();
    ~MessageCollector();
    MessageCollector(const MessageCollector&) = delete;
    MessageCollector& operator=(const MessageCollector&) = delete;

    QStringList Texts() const;
    QList<platform::OperatorMessage> Messages() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    QList<platform::OperatorMessage> m_messages;
    platform::MessageHandler m_previous;
};
