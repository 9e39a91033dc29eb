#pragma once

#include <array>

// One counter per unit address with a threshold: the poll cycle's way of telling a unit that
// misses a reply now and then from one that is gone, and an odd bad reply from a bad line.
// A counter never exceeds threshold + 1.
class AddressCounters {
public:
    static constexpr int kAddressCount = 32;

    explicit AddressCounters(int threshold) : m_nThreshold(threshold) {}

    // Adds 1 unless already above the threshold; true when now above it.
    bool CountUp(int address);
    // Subtracts 1 unless already 0; true when now 0.
    bool CountDown(int address);
    int Get(int address) const { return m_anCounters[Index(address)]; }
    void Reset(int address) { m_anCounters[Index(address)] = 0; }
    // Sets the counter to 0; true when it was above the threshold.
    bool TakeTripped(int address);

private:
    static int Index(int address) { return address & (kAddressCount - 1); }

    int m_nThreshold;
    std::array<int, kAddressCount> m_anCounters{};
};
