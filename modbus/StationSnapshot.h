#pragma once

#include "app/StationFeed.h"
#include "modbus/RegisterMap.h"

#include <functional>
#include <memory>
#include <mutex>

namespace modbus {

// The values the server reads, written by the poll threads. Every call takes one short lock
// and copies a few values: a poll thread never waits for a client, and the server copies the
// whole table out (Copy) only when something changed.
class StationSnapshot {
public:
    StationSnapshot();

    // A unit's row: its place from the port and address.
    void SetUnit(int port, int address, const UnitValues& values);
    // The alarm desk's acknowledgement of the unit's standing alarm.
    void SetAcknowledged(int port, int id, bool acknowledged);
    // The unit is no longer polled: its row stays, its alarm flags go.
    void EndUnitAlarm(int port, int address);
    void CountCycle(int port);
    // Polling of the port began, found its line unusable, or ended. Polling that begins
    // anew (not a line coming back) forgets the port's units: only units polled now have a
    // place, and no stale row is left from an earlier run. Polling that ends keeps the rows
    // but ends their alarms.
    void SetPortState(int port, IStationFeed::PortState state);

    // Copies the values into out when they changed since version (updated); false otherwise.
    bool CopyIfChanged(quint64& version, StationValues& out) const;

private:
    mutable std::mutex m_mutex;
    // On the heap: a few tens of kilobytes.
    std::unique_ptr<StationValues> m_pValues;
    quint64 m_nVersion = 1;
};

// The station feed that keeps the snapshot: a unit's row as soon as its reply is decoded
// (UnitRow, the same moment its alarm window shows it), the cycle's rows (a lost line's
// "Нет связи" rows come only there), the port's status and the operators' acknowledgements.
class CSnapshotFeed : public IStationFeed {
public:
    // acknowledged: whether the unit's standing alarm is acknowledged (the alarm desk).
    CSnapshotFeed(StationSnapshot& snapshot, std::function<bool(int port, int id)> acknowledged);

    void UnitRow(int port, const UnitReport& unit) override;
    void PollCycle(int port, const QList<UnitReport>& units) override;
    void JournalLine(const UnitReport&, const JournalRow&) override {}
    void RecorderLines(const UnitReport&, const QList<JournalRow>&) override {}
    void PortStatus(int port, PortState state, const QString& text) override;
    void AlarmHandled(const UnitReport& unit, const AlarmHandling& handling) override;

private:
    void Store(int port, const UnitReport& unit);

    StationSnapshot& m_snapshot;
    std::function<bool(int port, int id)> m_fnAcknowledged;
};

}  // namespace modbus
