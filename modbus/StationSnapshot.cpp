#include "modbus/StationSnapshot.h"

#include <algorithm>
#include <span>

namespace modbus {

namespace {

void EndAlarm(UnitValues& unit) {
    unit.bAlarm = false;
    unit.bAcknowledged = false;
    unit.bNoConnection = false;
    unit.bBadCheck = false;
}

}  // namespace

StationSnapshot::StationSnapshot() : m_pValues(std::make_unique<StationValues>()) {}

void StationSnapshot::SetUnit(int port, int address, const UnitValues& values) {
    const std::optional<int> slot = UnitSlot(port, address);
    if (!slot) {
        return;
    }
    std::lock_guard lock(m_mutex);
    UnitValues& stored = m_pValues->units[static_cast<size_t>(*slot)];
    if (stored != values) {
        stored = values;
        ++m_nVersion;
    }
}

void StationSnapshot::SetAcknowledged(int port, int id, bool acknowledged) {
    if (id == 0 || port < 1 || port > kPorts) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const auto first = m_pValues->units.begin() + (port - 1) * kAddressesPerPort;
    for (UnitValues& unit : std::span(first, first + kAddressesPerPort)) {
        const bool value = acknowledged && unit.bAlarm;
        if (unit.nId == id && unit.bAcknowledged != value) {
            unit.bAcknowledged = value;
            ++m_nVersion;
        }
    }
}

void StationSnapshot::EndUnitAlarm(int port, int address) {
    const std::optional<int> slot = UnitSlot(port, address);
    if (!slot) {
        return;
    }
    std::lock_guard lock(m_mutex);
    UnitValues& unit = m_pValues->units[static_cast<size_t>(*slot)];
    const UnitValues before = unit;
    EndAlarm(unit);
    if (unit != before) {
        ++m_nVersion;
    }
}

void StationSnapshot::CountCycle(int port) {
    if (port < 1 || port > kPorts) {
        return;
    }
    std::lock_guard lock(m_mutex);
    ++m_pValues->ports[static_cast<size_t>(port - 1)].nCycles;
    ++m_nVersion;
}

void StationSnapshot::SetPortState(int port, IStationFeed::PortState state) {
    if (port < 1 || port > kPorts) {
        return;
    }
    std::lock_guard lock(m_mutex);
    PortValues& values = m_pValues->ports[static_cast<size_t>(port - 1)];
    const auto first = m_pValues->units.begin() + (port - 1) * kAddressesPerPort;
    if (state != IStationFeed::PortState::Stopped && !values.bPolling) {
        std::fill(first, first + kAddressesPerPort, UnitValues());
    }
    if (state == IStationFeed::PortState::Stopped) {
        // The last rows stay readable, as the port's window keeps them faded, but nothing
        // watches them: no alarm stands on a port that is not polled.
        std::for_each(first, first + kAddressesPerPort, EndAlarm);
    }
    values.bPolling = state != IStationFeed::PortState::Stopped;
    values.bLineLost = state == IStationFeed::PortState::Failed;
    ++m_nVersion;
}

bool StationSnapshot::CopyIfChanged(quint64& version, StationValues& out) const {
    std::lock_guard lock(m_mutex);
    if (version == m_nVersion) {
        return false;
    }
    out = *m_pValues;
    version = m_nVersion;
    return true;
}

CSnapshotFeed::CSnapshotFeed(StationSnapshot& snapshot,
                             std::function<bool(int port, int id)> acknowledged)
    : m_snapshot(snapshot), m_fnAcknowledged(std::move(acknowledged)) {}

void CSnapshotFeed::Store(int port, const UnitReport& unit) {
    const bool acknowledged = m_fnAcknowledged && m_fnAcknowledged(port, unit.row.nId);
    m_snapshot.SetUnit(port, unit.nAddress, UnitValuesOf(unit.row, acknowledged));
}

void CSnapshotFeed::UnitRow(int port, const UnitReport& unit) {
    Store(port, unit);
}

void CSnapshotFeed::PollCycle(int port, const QList<UnitReport>& units) {
    for (const UnitReport& unit : units) {
        Store(port, unit);
    }
    m_snapshot.CountCycle(port);
}

void CSnapshotFeed::PortStatus(int port, PortState state, const QString&) {
    m_snapshot.SetPortState(port, state);
}

void CSnapshotFeed::AlarmHandled(const UnitReport& unit, const AlarmHandling& handling) {
    if (handling.step == AlarmHandling::Step::PollingEnded) {
        m_snapshot.EndUnitAlarm(unit.nPort, unit.nAddress);
    } else if (handling.step == AlarmHandling::Step::Acknowledged) {
        m_snapshot.SetAcknowledged(unit.nPort, unit.row.nId, true);
    } else if (m_fnAcknowledged) {
        m_snapshot.SetAcknowledged(unit.nPort, unit.row.nId,
                                   m_fnAcknowledged(unit.nPort, unit.row.nId));
    }
}

}  // namespace modbus
