#pragma once

#include "comm/AlarmAttention.h"
#include "comm/ResultRecords.h"

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// What a control room does with the alarms the poll reports: every alarm is new until an
// operator acknowledges it, an acknowledged one stays listed while it stands but no longer
// beeps, one that clears unacknowledged stays listed until someone has seen it (the oldest
// such go past a limit), and a unit's alarms can be shelved for a while with a reason. A unit
// is a record on a port: two records sharing an identifier on two ports are two units. Pure:
// the wall time comes in as milliseconds since the epoch, the time shelves run on as
// milliseconds of a monotonic clock, the rows as the poll made them.
namespace alarms {

// What a row is in alarm for. Two alarms of one unit are the same alarm only when this is.
struct Condition {
    enum class Kind { Event, BadCheckByte, NoConnection };
    Kind kind = Kind::Event;
    // The unit's event code for an Event; 0 otherwise.
    int nCode = 0;

    bool operator==(const Condition&) const = default;
};

// The alarm a row shows, or nothing for a healthy row (or one not filled yet).
std::optional<Condition> ConditionOf(const StateRow& row);

inline constexpr qint64 kMaxShelfMs = 8LL * 60 * 60 * 1000;
// Alarms starting this close together are one burst; its first is marked.
inline constexpr qint64 kBurstGapMs = 5000;
// More alarms than this in the flood window is a flood (the usual control-room limit).
inline constexpr qint64 kFloodWindowMs = 10LL * 60 * 1000;
inline constexpr int kFloodAlarms = 10;
// Cleared alarms nobody acknowledged are kept up to this many; past it the oldest goes. A
// poller nobody acknowledges at (tavolin-cli poll) would otherwise keep every one it saw.
inline constexpr std::size_t kMaxClearedUnacknowledged = 1000;

struct Alarm {
    std::uint64_t nSerial = 0;
    int nPort = 0;
    int nId = 0;
    QString strName;
    Condition condition;
    // As the row showed it when the alarm started (or last, while it stands).
    QString strState;
    QString strMessage;
    qint64 nStartedMs = 0;
    bool bActive = true;
    // Ended because its unit was no longer polled (polling stopped, the mark taken off), not
    // because the unit said it cleared.
    bool bEndedUnpolled = false;
    bool bAcknowledged = false;
    QString strAcknowledgedBy;
    qint64 nAcknowledgedMs = 0;
    // Filled by Summary(): the first alarm of a burst.
    bool bFirstOfBurst = false;
    // Brought to the operator's attention already (its window raised).
    bool bAnnounced = false;
};

struct Shelf {
    int nId = 0;
    qint64 nUntilMs = 0;
    QString strReason;
    QString strBy;

    bool operator==(const Shelf&) const = default;
};

// A unit as a view showed it: its port, identifier and the newest alarm shown of it
// (NewestSerialOf when the view drew the unit's mark).
struct SeenUnit {
    int nPort = 0;
    int nId = 0;
    std::uint64_t nUpToSerial = 0;
};

// How a unit's row is marked in its window.
enum class RowMark { None, New, Acknowledged, ClearedUnacknowledged, Shelved };

struct Counts {
    // Standing now; unacknowledged counts the cleared ones nobody has seen too, so it can
    // exceed the active ones.
    int nActive = 0;
    int nUnacknowledged = 0;
    int nShelved = 0;
};

// The alarm-management figures an engineer reviews, over the alarms the book has seen.
struct Figures {
    int nAlarms = 0;
    // Alarms per ten minutes: on average since the first one, and the most in any ten minutes.
    double dPerTenMinutes = 0;
    int nPeakTenMinutes = 0;
    // Time from start to acknowledgement of the acknowledged alarms, in ms; 0 when none.
    qint64 nMedianAcknowledgeMs = 0;
    qint64 nWorstAcknowledgeMs = 0;
    int nStandingOverADay = 0;
    // The units with the most alarms, most first (at most three), with their counts.
    std::vector<std::pair<int, int>> mostFrequent;
};

// One alarm as the figures count it.
struct AlarmRecord {
    std::uint64_t nSerial = 0;
    int nId = 0;
    qint64 nStartedMs = 0;
    // 0 while not acknowledged.
    qint64 nAcknowledgedMs = 0;
};
Figures ComputeFigures(const std::vector<AlarmRecord>& history,
                       const std::vector<qint64>& standingStarts, qint64 nowMs);

// Why a shelf cannot be set, in the operator's language, or nothing.
std::optional<QString> ShelfProblem(qint64 untilMs, const QString& reason, qint64 nowMs);

class AlarmBook {
public:
    explicit AlarmBook(std::size_t maxCleared = kMaxClearedUnacknowledged)
        : m_nMaxCleared(maxCleared) {}

    // A row of this poll and what it asks of the operator: Announce when the unit's alarm
    // became new (started, or its shelf ended while it stands unacknowledged), Remind while it
    // stays unacknowledged, None otherwise (healthy, acknowledged or shelved). A held row (the
    // unit's reply missed this cycle, its last row shown again) is observed with fresh false:
    // it never starts an alarm nor asks for anything, so a missing reply alone changes
    // nothing. Cleared alarms dropped unacknowledged past the book's limit, oldest first, are
    // added to dropped. Its work does not grow with the alarms kept.
    AlarmAttention Observe(int port, const StateRow& row, qint64 nowMs, bool fresh = true,
                           std::vector<Alarm>* dropped = nullptr);

    RowMark MarkOf(int port, int id) const;
    // The unit's alarm that stands now, or nothing.
    std::optional<Alarm> StandingAlarmOf(int port, int id) const;
    // The serial of the unit's newest alarm still listed (0 for none): what a view that shows
    // the unit's mark now has shown of it.
    std::uint64_t NewestSerialOf(int port, int id) const;
    // Every active, unacknowledged or shelved alarm, newest first.
    std::vector<Alarm> Summary() const;
    Counts Tally() const;
    // Alarms that started within the flood window before now.
    int StartedWithin(qint64 nowMs, qint64 windowMs = kFloodWindowMs) const;

    // Acknowledges, in the operator's name, the unit's unacknowledged alarms (standing or
    // cleared) up to the serial the operator was shown: one that started after stays new.
    // Those acknowledged, for the action log; cleared ones leave the summary.
    std::vector<Alarm> Acknowledge(int port, int id, std::uint64_t seenUpTo, const QString& by,
                                   qint64 nowMs);
    // Acknowledges the one alarm (a row of the summary); nothing when it was acknowledged or
    // gone already.
    std::optional<Alarm> AcknowledgeAlarm(std::uint64_t serial, const QString& by, qint64 nowMs);

    // The port's units (every unit of it, or the one with id) are no longer polled: their
    // standing alarms end as if cleared, so that no view tells of an alarm that nothing
    // watches; the unacknowledged ones stay listed until someone has seen them. The alarms
    // ended.
    std::vector<Alarm> EndPolling(int port, std::optional<int> id = std::nullopt,
                                  std::vector<Alarm>* dropped = nullptr);

    // Shelves or re-shelves the unit; its problem (see ShelfProblem), or nothing when set. The
    // shelf runs out on the monotonic clock, so that setting the wall clock never stretches
    // it; its end is kept to the whole second, as the shelf file keeps it.
    std::optional<QString> Shelve(Shelf shelf, qint64 nowMs, qint64 monotonicMs);
    // The shelf taken off by hand, or nothing when the unit had none.
    std::optional<Shelf> Unshelve(int id);
    // Shelves whose time has come on the monotonic clock, taken off.
    std::vector<Shelf> ExpireShelves(qint64 monotonicMs);
    // The shelves with their ends as the wall clock reads them now.
    std::vector<Shelf> Shelves(qint64 nowMs, qint64 monotonicMs) const;
    std::optional<Shelf> ShelfOf(int id, qint64 nowMs, qint64 monotonicMs) const;
    bool IsShelved(int id) const { return m_shelves.contains(id); }

    Figures ReviewFigures(qint64 nowMs) const;

    // Rises with every change of what the summary or a row's mark shows.
    std::uint64_t Version() const { return m_nVersion; }

private:
    // A unit's alarms in m_alarms: the one standing (0 when none) and the cleared ones nobody
    // acknowledged yet.
    struct UnitAlarms {
        std::uint64_t nStanding = 0;
        std::set<std::uint64_t> cleared;
    };

    using UnitKey = std::pair<int, int>;
    struct ShelfEntry {
        Shelf shelf;
        qint64 nDeadlineMonotonicMs = 0;
    };

    Alarm* StandingAlarm(const UnitKey& unit);
    const Alarm* StandingAlarm(const UnitKey& unit) const;
    // Ends the unit's standing alarm: gone when acknowledged, else kept as cleared.
    void Clear(const UnitKey& unit, std::vector<Alarm>* dropped);
    void ForgetCleared(std::uint64_t serial);
    // Marks the alarm acknowledged, and forgets it when it no longer stands; the alarm as
    // acknowledged.
    Alarm MarkAcknowledged(Alarm& alarm, const QString& by, qint64 nowMs);
    Shelf ShelfAsOf(const ShelfEntry& entry, qint64 nowMs, qint64 monotonicMs) const;

    std::size_t m_nMaxCleared;
    std::uint64_t m_nNextSerial = 1;
    std::uint64_t m_nVersion = 0;
    // Alarms standing, or cleared and not acknowledged yet, by serial: oldest first.
    std::map<std::uint64_t, Alarm> m_alarms;
    // Only units (port, identifier) that have an alarm in m_alarms.
    std::map<UnitKey, UnitAlarms> m_units;
    // Every unit's cleared, unacknowledged alarms, oldest first.
    std::set<std::uint64_t> m_cleared;
    // Start times of recent alarms, for the flood count, oldest first.
    std::deque<qint64> m_recentStarts;
    std::map<int, ShelfEntry> m_shelves;
    // Every alarm seen, newest last, for the figures; the oldest go past kHistoryLimit.
    std::vector<AlarmRecord> m_history;
    static constexpr size_t kHistoryLimit = 100000;
};

}  // namespace alarms
