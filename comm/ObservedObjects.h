#pragma once

// Internal to comm: the walk over the port's observed objects shared by the operations.

#include "comm/CPortChannel.h"
#include "comm/CommContext.h"

// Calls action(index, object) for every object of the list that is on this port and marked
// for observation, in list order, until the action returns false. Once a stop is requested the
// remaining objects are only noted as skipped.
template <typename Action>
void CPortChannel::ForEachObservedObject(Action action) {
    if (!m_pContext) {
        return;
    }
    const QList<ObservationObject>& objects = m_pContext->Objects();
    for (int index = 0; index < objects.size(); ++index) {
        const ObservationObject& object = objects[index];
        if (object.nPort != m_nPort || object.bObserved != 1) {
            continue;
        }
        if (m_bStopRequested.load()) {
            m_arrSkippedIds.append(object.nId);
            continue;
        }
        if (!action(index, object)) {
            return;
        }
    }
}

// The unit address as it goes on the wire; the configuration keeps addresses in 0..31.
inline std::uint8_t WireAddress(const ObservationObject& object) {
    return static_cast<std::uint8_t>(object.nAddress & 0xFF);
}

// Event counts change under the objects-file lock: a recorder copy of another port may be
// saving the whole list at that moment.
void AddToEventCount(ICommContext& context, int objectIndex, int delta);

// The computer's local time as the journals and the lost-unit rows show it.
QString CurrentJournalTime();
