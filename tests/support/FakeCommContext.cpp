/*
 * Keeps journal rows, appended lines and event counts in memory and hands them back to the test
 * through copying getters. One mutex guards the state that workers and the test both touch; the
 * failure flags choose which outcome a commit or save reports. Both commit methods test those
 * flags before changing anything, so a refused call leaves rows, counts and the save tally as they
 * were.
 */
#include "tests/support/FakeCommContext.h"

// Takes no lock, so it belongs to set-up before workers run. The count is narrowed to 16 bits:
// 65536 would be stored as 0.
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

bool FakeCommContext::WriteJournal(const StateRow& row) {
    std::lock_guard lock(m_mutex);
    if (m_bFailJournal) {
        return false;
    }
    m_journalRows.append(row);
    return true;
}

ICommContext::CopyOutcome FakeCommContext::CommitRecorderCopy(
    int objectIndex, std::uint16_t newCount,
    const std::function<QList<JournalRow>(std::uint16_t storedCount)>& linesAfter, QString* error) {
    std::lock_guard lock(m_mutex);
    ObservationObject& object = m_objects[objectIndex];
    // The callback runs with the mutex held, so it must not call a locking method of this context:
    // std::mutex is not recursive. It has already run when a failure flag is tested below.
    const QList<JournalRow> lines = linesAfter(object.wEventCount);
    if (m_bFailAppends) {
        return CopyOutcome::JournalFailed;
    }
    if (m_bFailCountSaves) {
        if (error) {
            *error = kCountFailureText;
        }
        return CopyOutcome::CountFailed;
    }
    for (const JournalRow& line : lines) {
        // Lines are filed under the object's nId, not its index, so objects sharing an id share
        // one list.
        m_appended[object.nId].append(line.Format());
    }
    object.wEventCount = newCount;
    ++m_nSaves;
    return CopyOutcome::Done;
}

void FakeCommContext::SetEventCount(int objectIndex, std::uint16_t count) {
    std::lock_guard lock(m_mutex);
    m_objects[objectIndex].wEventCount = count;
}

ICommContext::CopyOutcome FakeCommContext::CommitJournalEvent(int objectIndex, const StateRow& row,
                                                              std::uint16_t newCount,
                                                              QString* error) {
    // The journal flag is tested first, so with both flags set the outcome is JournalFailed and
    // the error text stays untouched.
    std::lock_guard lock(m_mutex);
    if (m_bFailJournal) {
        return CopyOutcome::JournalFailed;
    }
    if (m_bFailCountSaves) {
        if (error) {
            *error = kCountFailureText;
        }
        return CopyOutcome::CountFailed;
    }
    m_journalRows.append(row);
    m_objects[objectIndex].wEventCount = newCount;
    ++m_nSaves;
    // Ids are noted here and in SaveEventCount but not for recorder copies, so this list can be
    // shorter than Saves().
    m_savedCountIds.append(m_objects[objectIndex].nId);
    return CopyOutcome::Done;
}

// Stores no number itself: the count is already in the object, and only the fact of saving is
// recorded.
bool FakeCommContext::SaveEventCount(int objectIndex, QString* error) {
    std::lock_guard lock(m_mutex);
    if (m_bFailCountSaves) {
        if (error) {
            *error = kCountFailureText;
        }
        return false;
    }
    ++m_nSaves;
    m_savedCountIds.append(m_objects[objectIndex].nId);
    return true;
}

QList<int> FakeCommContext::SavedCountIds() const {
    std::lock_guard lock(m_mutex);
    return m_savedCountIds;
}

QList<StateRow> FakeCommContext::JournalRows() const {
    std::lock_guard lock(m_mutex);
    return m_journalRows;
}

QStringList FakeCommContext::AppendedLines(int objectId) const {
    std::lock_guard lock(m_mutex);
    // An id without appended lines gives an empty list and adds no entry.
    return m_appended.value(objectId);
}

int FakeCommContext::Saves() const {
    std::lock_guard lock(m_mutex);
    return m_nSaves;
}

void FakeCommContext::SetEventOwed(int objectIndex, bool owed) {
    std::lock_guard lock(m_mutex);
    const int id = m_objects[objectIndex].nId;
    if (owed) {
        m_owedIds.insert(id);
    } else {
        m_owedIds.remove(id);
    }
}

bool FakeCommContext::EventOwed(int objectIndex) const {
    std::lock_guard lock(m_mutex);
    return m_owedIds.contains(m_objects[objectIndex].nId);
}
