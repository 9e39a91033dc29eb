#include "tests/support/FakeCommContext.h"

int FakeCommContext::AddObservedObject(int port, int address, int id, const QString& name,
                                       int eventCount) {
    ObservationObject object;
    object.nPort = port;
    object.nAddress = address;
    object.nId = id;
    object.SetName(name);
    object.bObserved = 1;
    object.wEventCount = static_cast<std::uint16_t>(eventCount);
    m_objects.append(object);
    return static_cast<int>(m_objects.size() - 1);
}

void FakeCommContext::WriteJournal(const StateRow& row) {
    std::lock_guard lock(m_mutex);
    m_journalRows.append(row);
}

bool FakeCommContext::AppendJournalLines(int objectId, const QStringList& lines) {
    std::lock_guard lock(m_mutex);
    if (m_bFailAppends) {
        return false;
    }
    m_appended[objectId] += lines;
    return true;
}

bool FakeCommContext::SaveObjects() {
    std::lock_guard lock(m_mutex);
    ++m_nSaves;
    return true;
}

QList<StateRow> FakeCommContext::JournalRows() const {
    std::lock_guard lock(m_mutex);
    return m_journalRows;
}

QStringList FakeCommContext::AppendedLines(int objectId) const {
    std::lock_guard lock(m_mutex);
    return m_appended.value(objectId);
}

int FakeCommContext::Saves() const {
    std::lock_guard lock(m_mutex);
    return m_nSaves;
}
