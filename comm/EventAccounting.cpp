#include "comm/EventAccounting.h"

#include "comm/RecorderRing.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace event_accounting {

namespace {

// The events stay in the recorder: the next flag asks again at once, any other reply once the
// wait, doubled at each failure, has passed.
void ReadFailed(UnitEvents& unit, std::int64_t nowMs) {
    unit.bReadWanted = true;
    // 1 s doubled nine times is past the longest wait, so the count need not grow further.
    const int doublings = std::min(unit.nReadFailures, 9);
    unit.nRetryAtMs = nowMs + std::min(kFirstReadRetryWaitMs << doublings, kLongestReadRetryWaitMs);
    unit.nReadFailures = std::min(unit.nReadFailures + 1, 10);
}

}  // namespace

Action OnReply(UnitEvents& unit, bool flagged) {
    if (std::exchange(unit.bMissedSinceReply, false)) {
        WantRead(unit);
    }
    if (!flagged) {
        if (unit.trust == Trust::OldFlagsMayCome && unit.bCleanSinceRead && !unit.bReadWanted) {
            // No flag owed now, and none came since the read: nothing was recorded since the
            // read, so the counter is the stored count and every later flag is a new event.
            unit.trust = Trust::Synced;
            unit.bCleanSinceRead = false;
        }
        return Action::None;
    }
    switch (unit.trust) {
        case Trust::Synced:
            return Action::Journal;
        case Trust::NoOldFlags:
            unit.bFlagProvesNew = true;
            break;
        case Trust::OldFlagsMayCome:
            break;
    }
    unit.bCleanSinceRead = false;
    WantRead(unit);
    return Action::ReadCounter;
}

void OnUnusableReply(UnitEvents& unit, bool flagMayBeBehind) {
    if (unit.trust == Trust::Synced) {
        unit.trust = Trust::NoOldFlags;
    }
    unit.bCleanSinceRead = false;
    unit.bMissedSinceReply = true;
    if (flagMayBeBehind) {
        WantRead(unit);
    }
}

void OnJournalled(UnitEvents& unit, bool stored, std::int64_t nowMs) {
    if (stored) {
        return;
    }
    // The flag is spent and its event not in the journal: the counter is one past the stored
    // count at least, and no flag will come for anything up to it.
    unit.trust = Trust::NoOldFlags;
    unit.bFlagProvesNew = true;
    unit.bCleanSinceRead = false;
    ReadFailed(unit, nowMs);
}

void WantRead(UnitEvents& unit) {
    unit.bReadWanted = true;
    // Due now, whatever wait an earlier failure set.
    unit.nRetryAtMs = 0;
}

bool ReadDue(const UnitEvents& unit, std::int64_t nowMs) {
    return unit.bReadWanted && nowMs >= unit.nRetryAtMs;
}

void OnRead(UnitEvents& unit, bool stored, std::int64_t nowMs) {
    if (!stored) {
        ReadFailed(unit, nowMs);
        return;
    }
    // The flags of the events just taken may still come.
    unit.trust = Trust::OldFlagsMayCome;
    unit.bReadWanted = false;
    unit.bFlagProvesNew = false;
    unit.bCleanSinceRead = true;
    unit.nReadFailures = 0;
    unit.nRetryAtMs = 0;
}

void OnPollingStopped(UnitEvents& unit) {
    unit.trust = Trust::OldFlagsMayCome;
    unit.bFlagProvesNew = false;
    unit.bCleanSinceRead = false;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CounterReading ReadCounter(int unitCounter, int storedCount, bool flagProvesNew) {
    CounterReading reading;
    if (unitCounter > storedCount || (unitCounter == storedCount && !flagProvesNew)) {
        reading.nEvents = unitCounter - storedCount;
        reading.nEntries = std::min(reading.nEvents, protocol::kRecorderSlotCount);
        return reading;
    }
    // The counter is 16 bits: just past 0xFFFF it reads low again.
    const int wrapped = unitCounter + 0x10000 - storedCount;
    if (unitCounter < storedCount && wrapped <= protocol::kRecorderSlotCount) {
        reading.nEvents = wrapped;
        reading.nEntries = wrapped;
        return reading;
    }
    reading.bCleared = true;
    reading.nEvents = unitCounter;
    reading.nEntries = std::min(unitCounter, protocol::kRecorderSlotCount);
    return reading;
}

}  // namespace event_accounting
