#pragma once

#include "comm/CPortChannel.h"

// White-box tests set and read a channel's per-address state directly: a unit's first-poll
// flag, its event bookkeeping, the serial device and the lost-line note.
struct CPortChannelProbe {
    static std::array<std::uint8_t, CPortChannel::kAddressCount>& FirstPoll(CPortChannel& channel) {
        return channel.m_abFirstPoll;
    }
    static event_accounting::UnitEvents& UnitEvents(CPortChannel& channel, int address) {
        return channel.m_aUnitEvents[size_t(address)];
    }
    static platform::SerialDevice& Device(CPortChannel& channel) { return channel.m_hComm; }
    static bool LineLost(const CPortChannel& channel) { return channel.m_bLineLost.load(); }
};
