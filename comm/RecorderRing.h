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

// The number of entries a copy takes: the unit's counter minus the entries already journalled,
// or a whole ring when the difference is beyond one ring either way.
int NewRecorderEntryCount(int unitCounter, int journalledCount);

}  // namespace protocol
