#pragma once

#include "comm/ResultRecords.h"

#include <QList>
#include <array>
#include <memory>

// What one unit command brought back from one port. The channel's operation fills it while it
// runs; whoever started the command owns it and reads it once the operation has ended. Each
// command has a fresh one, so nothing an earlier command left can pass for this one's result.
struct CommandResults {
    static constexpr int kAddressCount = 32;

    QList<ClockResult> m_arrClockResults;
    QList<RecorderEntry> m_arrRecorderEntries;
    QList<DumpRow> m_arrDumpRows;
    // The units the reset, byte write, recorder clear or recorder read (or the clock
    // broadcast, for the whole line) got through with.
    QList<int> m_arrDoneIds;
    // The objects whose recorder copy was stored (journal and count).
    QList<int> m_arrCopiedIds;
    // The units a stop left out: the operation ended before their turn.
    QList<int> m_arrSkippedIds;
    // Per unit address, the failure the operator was told of (no reply, bad check byte).
    std::array<std::unique_ptr<CommErrorNotice>, kAddressCount> m_apNotices;
};
