#include "app/UnitCommandTable.h"

#include "comm/CPortChannel.h"
#include "comm/ClockSetting.h"
#include "comm/Protocol.h"

#include <algorithm>

namespace {

using Icon = platform::MessageIcon;
using Arguments = UnitCommandArguments;
using Results = CommandResults;

bool HasClockReading(const CommandResults& results, int id) {
    return std::any_of(results.m_arrClockResults.begin(), results.m_arrClockResults.end(),
                       [id](const ClockResult& result) { return result.nId == id; });
}

bool GotThrough(const CommandResults& results, int id) {
    return results.m_arrDoneIds.contains(id);
}

bool CopiedToJournal(const CommandResults& results, int id) {
    return results.m_arrCopiedIds.contains(id);
}

// A dump is whole or it is nothing: the window shows every slot of the recorder.
bool HasWholeDump(const CommandResults& results, int id) {
    const auto rows = std::count_if(results.m_arrDumpRows.begin(), results.m_arrDumpRows.end(),
                                    [id](const DumpRow& row) { return row.nId == id; });
    return rows == protocol::kRecorderSize / protocol::kRecorderSlotSize;
}

// The clock broadcast reaches every unit of the line at once, or none.
void BroadcastToLine(CPortChannel& channel, const Arguments& arguments, Results& results) {
    if (arguments.broadcast &&
        channel.BroadcastClock((*arguments.broadcast)[size_t(channel.Port())])) {
        results.m_arrDoneIds.append(channel.ObservedIds());
    }
}

void SetAndReadClocks(CPortChannel& channel, const Arguments& arguments, Results& results) {
    if (arguments.clock) {
        channel.SetUnitClocks(*arguments.clock, results);
    }
    channel.ReadUnitClocks(results);
}

// The recorder views leave the channel's polling flag down, as the page always has.
void ReadJournals(CPortChannel& channel, const Arguments&, Results& results) {
    channel.ReadJournals(results);
    channel.StopPolling();
}

void ReadDumps(CPortChannel& channel, const Arguments&, Results& results) {
    channel.ReadDumps(results);
    channel.StopPolling();
}

const UnitCommandEntry kTable[] = {
    {UnitCommand::RequestDate,
     {std::nullopt,
      true,
      {},
      Icon::Information,
      QStringLiteral("Процесс чтения даты/времени завершился неудачно !"),
      Icon::None},
     [](CPortChannel& channel, const Arguments&, Results& results) {
         channel.ReadUnitClocks(results);
     },
     HasClockReading},
    {UnitCommand::Recorder,
     {std::nullopt,
      true,
      {},
      Icon::Information,
      QStringLiteral("Процесс чтения журнала завершился неудачно !"),
      Icon::None},
     ReadJournals,
     GotThrough},
    {UnitCommand::SetDate,
     {0,
      true,
      {},
      Icon::Information,
      QStringLiteral("Процесс установки даты/времени завершился неудачно !"),
      Icon::None},
     SetAndReadClocks,
     HasClockReading},
    {UnitCommand::WriteByte,
     {0, true, QStringLiteral("Процесс записи значения в память регистратора успешно завершен !"),
      Icon::Information,
      QStringLiteral("Процесс записи значения в память регистратора завершился неудачно !"),
      Icon::Warning},
     [](CPortChannel& channel, const Arguments& arguments, Results& results) {
         channel.WriteUnitByte(arguments.memoryAddress, arguments.value, results);
     },
     GotThrough},
    {UnitCommand::ResetUnits,
     {std::nullopt, false, QStringLiteral("Сброс выбранных ЦБ произведен !"), Icon::Information,
      QStringLiteral("Сброс выбранных ЦБ произведен не полностью !"), Icon::Warning,
      QStringLiteral("Сброс выбранных ЦБ не произведен !")},
     [](CPortChannel& channel, const Arguments&, Results& results) { channel.ResetUnits(results); },
     GotThrough},
    {UnitCommand::Dump,
     {0,
      true,
      {},
      Icon::Information,
      QStringLiteral("Процесс чтения журнала завершился неудачно !"),
      Icon::None},
     ReadDumps,
     HasWholeDump},
    {UnitCommand::ClearRecorder,
     {2, true, QStringLiteral("Процесс очистки памяти регистратора успешно завершен !"),
      Icon::Information,
      QStringLiteral("Процесс очистки памяти регистратора завершился неудачно !"), Icon::Warning},
     [](CPortChannel& channel, const Arguments&, Results& results) {
         channel.ClearRecorders(results);
     },
     GotThrough},
    {UnitCommand::Journal,
     {0,
      true,
      {},
      Icon::Information,
      QStringLiteral("Процесс чтения памяти регистратора завершился неудачно !"),
      Icon::Warning},
     [](CPortChannel& channel, const Arguments&, Results& results) {
         channel.CopyRecorders(results);
     },
     CopiedToJournal,
     QStringLiteral("регистратор не скопирован")},
    {UnitCommand::SyncClock,
     {0,
      false,
      {},
      Icon::Information,
      QStringLiteral("Время не передано на все линии !"),
      Icon::Warning},
     BroadcastToLine,
     GotThrough},
};

}  // namespace

const UnitCommandEntry& CommandEntry(UnitCommand command) {
    for (const UnitCommandEntry& entry : kTable) {
        if (entry.command == command) {
            return entry;
        }
    }
    return kTable[0];
}

const UnitCommandRules& RulesOf(UnitCommand command) {
    return CommandEntry(command).rules;
}
