#pragma once

#include "mqtt/Messages.h"

#include <QByteArray>
#include <QHash>
#include <list>
#include <optional>

namespace mqtt {

// The messages waiting for the broker, at most limit of them. Not thread-safe: its owner
// guards it.
//
// A retained message replaces one of the same topic still waiting (the broker would keep only
// the later one anyway), so a long outage costs one entry per unit state and port status, not
// one per poll cycle. When the queue is full the oldest message is dropped and counted:
// the newest states and alarms are what a dispatch centre needs once the broker is back.
class PublishQueue {
public:
    explicit PublishQueue(int limit);

    void Push(OutgoingMessage message);
    // Puts a message taken out but not handed over back at the head, where it is the oldest:
    // dropped when new ones filled the queue meanwhile, or replaced when a later retained one
    // of its topic waits.
    void PushFront(OutgoingMessage message);
    std::optional<OutgoingMessage> Pop();

    int Size() const { return static_cast<int>(m_messages.size()); }
    bool IsEmpty() const { return m_messages.empty(); }
    int Limit() const { return m_nLimit; }
    // Messages dropped because the queue was full, since the start.
    qint64 Dropped() const { return m_nDropped; }
    // Retained messages replaced by a later one of their topic before they were sent.
    qint64 Replaced() const { return m_nReplaced; }

private:
    void Insert(OutgoingMessage message, bool atFront);
    void DropOldest();

    int m_nLimit;
    std::list<OutgoingMessage> m_messages;
    QHash<QByteArray, std::list<OutgoingMessage>::iterator> m_retained;
    qint64 m_nDropped = 0;
    qint64 m_nReplaced = 0;
};

}  // namespace mqtt
