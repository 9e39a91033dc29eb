#include "comm/RecorderRing.h"

#include <algorithm>

namespace protocol {

namespace {

int SafeWritePosition(const RecorderImage& image) {
    return std::max(kRecorderFirstSlot, RecorderWritePosition(image) & ~(kRecorderSlotSize - 1));
}

int SlotBelow(int slot) {
    return slot <= kRecorderFirstSlot ? kRecorderLastSlot : slot - kRecorderSlotSize;
}

}  // namespace

std::vector<int> NewestRecorderSlots(const RecorderImage& image, int count) {
    const int writePosition = SafeWritePosition(image);
    count = std::min(count, kRecorderSlotCount);
    std::vector<int> offsets;
    for (int slot = SlotBelow(writePosition); static_cast<int>(offsets.size()) < count;
         slot = SlotBelow(slot)) {
        const auto bytes = &image[size_t(slot)];
        if (std::all_of(bytes, bytes + kRecorderSlotSize,
                        [](Byte b) { return b == kRecorderErasedByte; })) {
            break;
        }
        offsets.push_back(slot);
    }
    return offsets;
}

std::vector<int> RecorderBlocksOf(const std::vector<int>& slotOffsets) {
    std::vector<int> blocks;
    for (int slot : slotOffsets) {
        blocks.push_back(slot - slot % kRecorderBlockSize);
    }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    return blocks;
}

std::vector<int> WalkRecorderRing(const RecorderImage& image, int maxSlots) {
    const int writePosition = SafeWritePosition(image);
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
