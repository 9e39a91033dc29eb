#include "comm/RecorderRing.h"

#include <algorithm>

namespace protocol {

std::vector<int> WalkRecorderRing(const RecorderImage& image, int maxSlots) {
    const int writePosition =
        std::max(kRecorderFirstSlot, RecorderWritePosition(image) & ~(kRecorderSlotSize - 1));
    maxSlots = std::min(maxSlots, kRecorderSlotCount);

    std::vector<int> offsets;
    int slot = writePosition - kRecorderSlotSize;
    if (slot < kRecorderFirstSlot) {
        slot = kRecorderLastSlot;
    }
    while (static_cast<int>(offsets.size()) < maxSlots) {
        if (IsEmptySlot(std::span<const Byte, kRecorderSlotSize>(&image[size_t(slot)],
                                                                 kRecorderSlotSize))) {
            break;
        }
        offsets.push_back(slot);
        if (slot == writePosition) {
            break;
        }
        slot = slot == kRecorderFirstSlot ? kRecorderLastSlot : slot - kRecorderSlotSize;
    }
    return offsets;
}

int NewRecorderEntryCount(int unitCounter, int journalledCount) {
    const int difference = unitCounter - journalledCount;
    if (difference > kRecorderSlotCount || difference < -kRecorderSlotCount) {
        return kRecorderSlotCount;
    }
    return difference;
}

}  // namespace protocol
