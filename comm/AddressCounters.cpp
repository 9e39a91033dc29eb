/*
 * Moves per-address counters between 0 and threshold + 1; that ceiling bounds how many CountDown
 * calls bring a tripped counter back to 0: four with threshold 3.
 */
#include "comm/AddressCounters.h"

bool AddressCounters::CountUp(int address) {
    int& counter = m_anCounters[Index(address)];
    if (counter <= m_nThreshold) {
        ++counter;
    }
    return counter > m_nThreshold;
}

bool AddressCounters::CountDown(int address) {
    int& counter = m_anCounters[Index(address)];
    if (counter > 0) {
        --counter;
    }
    return counter == 0;
}

bool AddressCounters::TakeTripped(int address) {
    int& counter = m_anCounters[Index(address)];
    const bool tripped = counter > m_nThreshold;
    counter = 0;
    return tripped;
}
