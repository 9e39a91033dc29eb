#pragma once

// Internal to comm: the walk over the port's observed objects shared by the operations.

#include "comm/CPortChannel.h"
#include "comm/CommContext.h"

// Calls visit(index, object) for every object of the list that is on this port and marked
// for observation, in list order, until visit returns false.
template <typename Visit>
void CPortChannel::VisitObservedObjects(Visit visit) const {
    if (!m_pContext) {
        return;
    }
    const QList<ObservationObject>& objects = m_pContext->Objects();
    for (int index = 0; index < objects.size(); ++index) {
        const ObservationObject& object = objects[index];
        if (object.nPort == m_nPort && object.bObserved == 1 && !visit(index, object)) {
            return;
        }
    }
}

// As VisitObservedObjects, for an operation a stop may cut short: once a stop is requested the
// remaining objects are only noted as skipped (in the command's results).
template <typename Action>
void CPortChannel::ForEachObservedObject(Action action) {
    VisitObservedObjects([&](int index, const ObservationObject& object) {
        if (m_bStopRequested.load()) {
            if (m_pResults) {
                m_pResults->m_arrSkippedIds.append(object.nId);
            }
            return true;
        }
        return action(index, object);
    });
}

// For the length of one unit command: what the operation learns lands in the command's
// results.
class CPortChannel::ResultsScope {
public:
    ResultsScope(CPortChannel& channel, CommandResults& results) : m_channel(channel) {
        m_channel.m_pResults = &results;
    }
    ~ResultsScope() { m_channel.m_pResults = nullptr; }
    ResultsScope(const ResultsScope&) = delete;
    ResultsScope& operator=(const ResultsScope&) = delete;

private:
    CPortChannel& m_channel;
};

// The unit address as it goes on the wire; the configuration keeps addresses in 0..31.
inline std::uint8_t WireAddress(const ObservationObject& object) {
    return static_cast<std::uint8_t>(object.nAddress & 0xFF);
}

// Event counts change under the objects-file lock: a recorder copy of another port may be
// saving the whole list at that moment.
void AddToEventCount(ICommContext& context, int objectIndex, int delta);

// The computer's local time as the journals and the lost-unit rows show it.
QString CurrentJournalTime();
