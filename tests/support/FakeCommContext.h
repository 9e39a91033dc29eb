#pragma once

#include "comm/CommContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <mutex>

// An application context for communication tests: objects and rules set by the test, journal
// writes and objects-file saves recorded instead of written.
class FakeCommContext : public ICommContext {
public:
    // Adds an object marked for observation and returns its index.
    int AddObservedObject(int port, int address, int id, const QString& name, int eventCount = 0);

    const QList<ObservationObject>& Objects() const override { return m_objects; }
    // Set-up only, before any worker runs.
    ObservationObject& EditObject(int index) { return m_objects[index]; }
    void SetEventCount(int objectIndex, std::uint16_t count) override;
    QString GetRuleMessage(int id) const override { return m_rules.value(id); }
    bool WriteJournal(const StateRow& row) override;
    CopyOutcome CommitRecorderCopy(
        int objectIndex, std::uint16_t newCount,
        const std::function<QList<JournalRow>(std::uint16_t storedCount)>& linesAfter,
        QString* error = nullptr) override;
    // Polled and reset lines land in JournalRows, as WriteJournal's do.
    CopyOutcome CommitJournalEvent(int objectIndex, const StateRow& row, std::uint16_t newCount,
                                   QString* error = nullptr) override;
    bool SaveEventCount(int objectIndex, QString* error = nullptr) override;
    void SetEventOwed(int objectIndex, bool owed) override;
    bool EventOwed(int objectIndex) const override;
    // The reason given for a count that could not be stored.
    static inline const QString kCountFailureText = QStringLiteral("счетчик не сохранен");
    AlarmAttention ObserveAlarm(int port, const StateRow& row) override {
        return m_fnObserveAlarm ? m_fnObserveAlarm(port, row) : AlarmAttention::Announce;
    }
    // Alarm management as the test sets it; every alarm is announced without.
    std::function<AlarmAttention(int port, const StateRow& row)> m_fnObserveAlarm;

    QList<StateRow> JournalRows() const;
    QStringList AppendedLines(int objectId) const;
    // Count saves: recorder copies stored and counts saved alone.
    int Saves() const;
    QList<int> SavedCountIds() const;

    QHash<int, QString> m_rules;
    bool m_bFailAppends = false;
    // Journal lines of polling and resets are refused (not recorded).
    bool m_bFailJournal = false;
    bool m_bFailCountSaves = false;

private:
    mutable std::mutex m_mutex;
    QList<ObservationObject> m_objects;
    QList<StateRow> m_journalRows;
    QHash<int, QStringList> m_appended;
    QSet<int> m_owedIds;
    int m_nSaves = 0;
    QList<int> m_savedCountIds;
};
