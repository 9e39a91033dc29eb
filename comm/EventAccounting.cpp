#include "comm/EventAccounting.h"

#include "comm/RecorderRing.h"

#include <algorithm>
#include <chrono>

namespace event_accounting {

namespace {

Step AskForCopy(UnitEvents& unit, int flagsSeen) {
    unit.bCopyPending = true;
    unit.nFlagsSeenByCopy = flagsSeen;
    return {false, true};
}

// The events stay in the recorder: the next flagged reply asks for a copy, and so does a reply
// without a flag once the wait, doubled at each failure, has passed.
void CopyOwed(UnitEvents& unit, std::uint8_t& firstPoll, std::int64_t nowMs) {
    firstPoll = 1;
    unit.bCopyPending = false;
    unit.nFlagsSeenByCopy = 0;
    // 1 s doubled nine times is past the longest wait, so the count need not grow further.
    const int doublings = std::min(unit.nCopyFailures, 9);
    unit.nRetryAtMs = nowMs + std::min(kFirstCopyRetryWaitMs << doublings, kLongestCopyRetryWaitMs);
    unit.nCopyFailures = std::min(unit.nCopyFailures + 1, 10);
}

}  // namespace

Step DecideReply(UnitEvents& unit, std::uint8_t& firstPoll, const Reply& reply) {
    if (!reply.bFlag) {
        if (unit.nCopyFailures > 0 && !unit.bCopyPending && reply.nAtMs >= unit.nRetryAtMs) {
            firstPoll = 0;
            return AskForCopy(unit, 0);
        }
        return {};
    }
    if (unit.nFlagsOwed > 0) {
        // The flag of an event a copy took. After an outage the unit may have recorded more
        // meanwhile, so a copy still catches up from the counter.
        --unit.nFlagsOwed;
        if (reply.bWasLost && !unit.bCopyPending) {
            return AskForCopy(unit, 0);
        }
        return {};
    }
    if (unit.bCopyPending) {
        // Recorded before the pending copy reads the counter: the copy takes it.
        ++unit.nFlagsSeenByCopy;
        return {};
    }
    if (reply.bWasLost) {
        return AskForCopy(unit, 1);
    }
    if (reply.nMissedBefore > 0) {
        // A missed reply may have hidden another flag: a copy takes whatever the unit recorded,
        // now rather than at its next event.
        firstPoll = 0;
        return AskForCopy(unit, 1);
    }
    if (firstPoll) {
        firstPoll = 0;
        return AskForCopy(unit, 1);
    }
    return {true, false};
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CopyNotStarted(UnitEvents& unit, std::uint8_t& firstPoll, std::int64_t nowMs) {
    CopyOwed(unit, firstPoll, nowMs);
}

void JournalFailed(UnitEvents& unit, std::uint8_t& firstPoll, std::int64_t nowMs) {
    CopyOwed(unit, firstPoll, nowMs);
}

void CopyDone(UnitEvents& unit, std::uint8_t& firstPoll, bool stored, int eventsTaken,
              std::int64_t nowMs) {
    if (stored) {
        // The flags still to come for the copy's events are those not seen yet. A copy nobody
        // asked for (a command) took events whose flags are all still to come.
        unit.nFlagsOwed += std::max(0, eventsTaken - unit.nFlagsSeenByCopy);
        unit.nCopyFailures = 0;
        unit.nRetryAtMs = 0;
    } else {
        CopyOwed(unit, firstPoll, nowMs);
        return;
    }
    unit.bCopyPending = false;
    unit.nFlagsSeenByCopy = 0;
}

CounterReading ReadCounter(int unitCounter, int storedCount) {
    CounterReading reading;
    if (unitCounter >= storedCount) {
        reading.nEvents = unitCounter - storedCount;
        reading.nEntries = protocol::NewRecorderEntryCount(unitCounter, storedCount);
        return reading;
    }
    // The counter is 16 bits: just past 0xFFFF it reads low again.
    const int wrapped = unitCounter + 0x10000 - storedCount;
    if (wrapped <= protocol::kRecorderSlotCount) {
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
