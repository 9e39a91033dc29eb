#pragma once

#include "comm/Protocol.h"

#include <vector>

namespace protocol {

// The offsets of the recorder slots to take, newest first: from the slot below the write
// position down the ring (4 wraps to 252), stopping at the first empty slot, after the slot
// at the write position (the whole ring), or after maxSlots slots.
//
// A damaged write position (not 4..252 in steps of 4) is taken as the slot boundary at or
// below it, and 0..3 as 4 (the ring just wrapped): the walk then still stays inside the
// image and takes at most one turn of the ring.
std::vector<int> WalkRecorderRing(const RecorderImage& image, int maxSlots = kRecorderSlotCount);

// The offsets of the count newest slots (at most a ring), newest first, as the ring walk goes
// but without its empty-slot rule: the unit's counter says these slots are filled, and a real
// entry's four bytes may well give an exclusive-or of 0 (30 02 01 33). Only an erased slot
// (FF FF FF FF, as a clear leaves it) ends the walk early.
std::vector<int> NewestRecorderSlots(const RecorderImage& image, int count);

// The offsets of the recorder blocks that hold the given slots, ascending.
std::vector<int> RecorderBlocksOf(const std::vector<int>& slotOffsets);

// The number of entries a copy takes: the unit's counter minus the entries already journalled,
// or a whole ring when the difference is beyond one ring either way.
int NewRecorderEntryCount(int unitCounter, int journalledCount);

}  // namespace protocol
