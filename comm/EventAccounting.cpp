#include "comm/EventAccounting.h"

#include "comm/RecorderRing.h"

#include <algorithm>

namespace event_accounting {

namespace {

Step AskForCopy(UnitEvents& unit, int flagsSeen) {
    unit.bCopyPending = true;
    unit.nFlagsSeenByCopy = flagsSeen;
    return {false, true};
}

}  // namespace

Step DecideReply(UnitEvents& unit, std::uint8_t& firstPoll, const Reply& reply) {
    if (!reply.bFlag) {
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
        // A missed reply may have hidden another flag: neither journalled nor counted here,
        // the event is left to the copy the unit's next flagged reply asks for.
        firstPoll = 1;
        return {};
    }
    if (firstPoll) {
        firstPoll = 0;
        return AskForCopy(unit, 1);
    }
    return {true, false};
}

void CopyNotStarted(UnitEvents& unit, std::uint8_t& firstPoll) {
    unit.bCopyPending = false;
    unit.nFlagsSeenByCopy = 0;
    firstPoll = 1;
}

void CopyDone(UnitEvents& unit, std::uint8_t& firstPoll, bool stored, int eventsTaken) {
    if (stored) {
        // The flags still to come for the copy's events are those not seen yet. A copy nobody
        // asked for (a command) took events whose flags are all still to come.
        unit.nFlagsOwed += std::max(0, eventsTaken - unit.nFlagsSeenByCopy);
    } else {
        firstPoll = 1;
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
