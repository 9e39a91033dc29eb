/*
 * Keeps the waiting messages in a linked list, with a hash from topic to the list node of its
 * retained message; the two must change together. The stored iterators rely on std::list keeping
 * them valid while other nodes come and go.
 */
#include "mqtt/PublishQueue.h"

#include <algorithm>

namespace mqtt {

// With a limit of zero each insertion would drop its own message.
PublishQueue::PublishQueue(int limit) : m_nLimit(std::max(limit, 1)) {}

void PublishQueue::Push(OutgoingMessage message) {
    if (message.bRetain) {
        auto waiting = m_retained.find(message.topic);
        if (waiting != m_retained.end()) {
            m_messages.erase(*waiting);
            m_retained.erase(waiting);
            ++m_nReplaced;
        }
    }
    Insert(std::move(message), false);
}

void PublishQueue::PushFront(OutgoingMessage message) {
    if (message.bRetain && m_retained.contains(message.topic)) {
        ++m_nReplaced;
        return;
    }
    Insert(std::move(message), true);
}

std::optional<OutgoingMessage> PublishQueue::Pop() {
    if (m_messages.empty()) {
        return std::nullopt;
    }
    OutgoingMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    if (message.bRetain) {
        m_retained.remove(message.topic);
    }
    return message;
}

void PublishQueue::Insert(OutgoingMessage message, bool atFront) {
    const bool retain = message.bRetain;
    // Copied now, because the move below may empty the message.
    const QByteArray topic = message.topic;
    const auto at = atFront ? m_messages.begin() : m_messages.end();
    const auto inserted = m_messages.insert(at, std::move(message));
    if (retain) {
        m_retained.insert(topic, inserted);
    }
    // A message put at the front of a full queue is itself the oldest and goes at once.
    while (static_cast<int>(m_messages.size()) > m_nLimit) {
        DropOldest();
    }
}

void PublishQueue::DropOldest() {
    if (m_messages.front().bRetain) {
        m_retained.remove(m_messages.front().topic);
    }
    m_messages.pop_front();
    ++m_nDropped;
}

}  // namespace mqtt
