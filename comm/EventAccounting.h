#pragma once

// The journal's ledger: which of a unit's events reach its journal, and how, so that each is
// journalled exactly once.
//
// The unit counts its events (the recorder's counter) and keeps its last 63 in a ring. An
// object's stored count is, by definition, the counter value up to which its journal is
// complete. The unit sets the event flag in one state reply per event it records; a flag can
// be lost with a reply that never arrived, arrived late or garbled, and a flag can come after
// a recorder read has taken its event already. So a flag only ever says "read the counter",
// except where the flags are known to match the counter one for one (Trust::Synced): there a
// flagged reply is exactly the next event, journalled from the reply itself. Everything else
// the counter decides: a read takes exactly the entries between the stored count and it.

#include <cstdint>

namespace event_accounting {

// How far a unit's flags can be trusted against the stored count.
enum class Trust : std::uint8_t {
    // Flags of events up to the stored count may still come (a read took those events before
    // their flags came, or nothing is known yet): only the counter tells whether a flag is new.
    OldFlagsMayCome,
    // No flag will come for an event up to the stored count, but a flag of a later one may
    // have been lost: a flagged reply means at least one new event; the counter tells how many.
    NoOldFlags,
    // Every flag since the counter last equalled the stored count has been seen and journalled:
    // the counter is the stored count plus the flags still to come, one for one.
    Synced,
};

// What the poll cycle keeps per unit address, under the line's lock.
struct UnitEvents {
    Trust trust = Trust::OldFlagsMayCome;
    // The counter is to be read (between two poll cycles, one unit at a time).
    bool bReadWanted = false;
    // A flag seen since the read was wanted can only stand for an event past the stored count:
    // a counter at or below it means the recorder was cleared or the unit replaced.
    bool bFlagProvesNew = false;
    // Since the last read: every reply of the unit heard, none of them flagged.
    bool bCleanSinceRead = false;
    // A reply was missed since the last one heard: it may have spent a flag, so the next reply
    // heard asks for a read, flagged or not.
    bool bMissedSinceReply = false;
    // Reads failed in a row (no reply, a journal or count that could not be stored), and the
    // steady-clock time (ms) before which a reply without a flag does not ask again: a recorder
    // that cannot be read, or a full disk, is not asked every cycle.
    int nReadFailures = 0;
    std::int64_t nRetryAtMs = 0;

    bool operator==(const UnitEvents&) const = default;
};

enum class Action : std::uint8_t {
    None,
    // Journal the reply's row as the event after the stored count, and count it.
    Journal,
    // Nothing now: the counter is to be read (the unit's bReadWanted is set).
    ReadCounter,
};

// A reply that was heard in time and passed its check byte, with or without the event flag.
Action OnReply(UnitEvents& unit, bool flagged);
// A request without a usable reply: none came, it came after its wait (and was thrown away),
// or it failed its check byte. Its flag, if it carried one, is lost. flagMayBeBehind: the
// reply did come (late, or garbled with its flag bit set), so an event may stand behind it
// that no later flag will announce: the counter is read.
void OnUnusableReply(UnitEvents& unit, bool flagMayBeBehind);
// The outcome of a Journal action: stored (line and count), or not (the counter decides).
void OnJournalled(UnitEvents& unit, bool stored, std::int64_t nowMs);
// A read of the counter is wanted now (a flag, a command, an event owed since a stop).
void WantRead(UnitEvents& unit);
// Whether the unit's read is due now.
bool ReadDue(const UnitEvents& unit, std::int64_t nowMs);
// The outcome of a read: the entries up to the counter stored with the counter as the count,
// or not (the read is asked again: by the next flag, or by any reply after a wait that doubles
// from kFirstReadRetryWaitMs to kLongestReadRetryWaitMs).
void OnRead(UnitEvents& unit, bool stored, std::int64_t nowMs);
// Polling on the line stopped, or the line went away: flags may be taken by another program
// meanwhile, and events recorded; the next run starts from the counter. A read still wanted
// stays wanted.
void OnPollingStopped(UnitEvents& unit);

inline constexpr std::int64_t kFirstReadRetryWaitMs = 1000;
inline constexpr std::int64_t kLongestReadRetryWaitMs = 300000;
// The steady clock those waits are measured on, in ms.
std::int64_t NowMs();

// How a read of the unit's counter stands against the stored count.
struct CounterReading {
    // Entries to take from the recorder, newest first (at most a ring).
    int nEntries = 0;
    // Events the unit recorded since the stored count (may exceed a ring: the rest are gone).
    int nEvents = 0;
    // The recorder was cleared (or the unit replaced) since the stored count: its entries are
    // taken from its first on.
    bool bCleared = false;

    bool operator==(const CounterReading&) const = default;
};
// flagProvesNew: a flag was seen that can only stand for an event past the stored count, so a
// counter equal to it means a cleared recorder, not an old flag.
CounterReading ReadCounter(int unitCounter, int storedCount, bool flagProvesNew = false);

}  // namespace event_accounting
