#pragma once

// Which of a unit's events reach its journal, and how: pure rules shared by the poll cycle and
// the recorder copy, so that every event is journalled and counted exactly once.
//
// A unit sets the event flag in one state reply for each event it records. The poll cycle
// journals an event from its flagged reply (a line and one count), or leaves it to a recorder
// copy, which takes every entry between the stored count and the unit's counter. A flag that
// arrives for an event a copy has taken already must then be neither journalled nor counted.

#include <cstdint>

namespace event_accounting {

// What the poll cycle keeps per unit address besides the first-poll flag.
struct UnitEvents {
    // A copy was asked for and has not read the unit's counter yet.
    bool bCopyPending = false;
    // Flagged replies since that copy was asked for: their events are the copy's.
    int nFlagsSeenByCopy = 0;
    // Flags the unit still owes for events a copy took: each such reply is passed over.
    int nFlagsOwed = 0;
    // Copies failed in a row (no reply, a journal that refused the lines): the events are still
    // in the recorder, and the unit's replies ask again, flagged or not, so that one failure
    // does not leave them there until the unit records its next event.
    int nCopyFailures = 0;
    // Steady-clock time (ms) from which a reply without a flag asks again; the wait doubles with
    // each failure, so a recorder that cannot be read, or a full disk, is not asked every cycle.
    std::int64_t nRetryAtMs = 0;

    bool operator==(const UnitEvents&) const = default;
};

// One reply of a unit as the poll cycle saw it.
struct Reply {
    // The reply was read and decoded, and carries the event flag.
    bool bFlag = false;
    // Replies missed right before this one (0 while the unit answers steadily).
    int nMissedBefore = 0;
    // The unit was lost (four misses or more) until this reply.
    bool bWasLost = false;
    // When the reply was taken (steady clock, ms).
    std::int64_t nAtMs = 0;
};

// What the poll cycle does with a reply's event.
struct Step {
    bool bJournal = false;    // a journal line, and one count once it is stored
    bool bStartCopy = false;  // a recorder copy, after the cycle

    bool operator==(const Step&) const = default;
};

// Decides the reply's event and updates the unit's state. firstPoll is the unit's first-poll
// flag: set, the first flagged reply asks for a copy instead of a journal line.
Step DecideReply(UnitEvents& unit, std::uint8_t& firstPoll, const Reply& reply);

// The copy asked for could not be started: the unit's next flagged reply asks again, and so
// does a later reply without one.
void CopyNotStarted(UnitEvents& unit, std::uint8_t& firstPoll, std::int64_t nowMs);

// A polled event's journal line was not written (nor counted): it is left to a copy.
void JournalFailed(UnitEvents& unit, std::uint8_t& firstPoll, std::int64_t nowMs);

// The wait before a failed copy is asked for again: the first, and the longest it grows to.
inline constexpr std::int64_t kFirstCopyRetryWaitMs = 1000;
inline constexpr std::int64_t kLongestCopyRetryWaitMs = 300000;
// The steady clock those waits are measured on, in ms.
std::int64_t NowMs();

// A copy read the unit's counter and stored its entries (stored: true) or failed. eventsTaken
// is the number of events between the stored count and the counter it took; a failed copy
// leaves them to the next one, asked for by the unit's next flagged reply or, after a wait,
// by any of its replies.
void CopyDone(UnitEvents& unit, std::uint8_t& firstPoll, bool stored, int eventsTaken,
              std::int64_t nowMs);

// How a recorder copy reads the unit's counter against the count already journalled.
struct CounterReading {
    // Entries to take from the recorder, newest first (at most a ring).
    int nEntries = 0;
    // Events the unit recorded since the stored count (may exceed a ring).
    int nEvents = 0;
    // The counter is below the stored count and not a wrap past 0xFFFF: the recorder was
    // cleared (or the unit replaced) since, and its entries are taken from its first on.
    bool bCleared = false;

    bool operator==(const CounterReading&) const = default;
};
CounterReading ReadCounter(int unitCounter, int storedCount);

}  // namespace event_accounting
