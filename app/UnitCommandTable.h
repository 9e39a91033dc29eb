#pragma once

#include "app/OperatorTexts.h"

#include <array>
#include <cstdint>
#include <memory>

class CPortChannel;
class ClockSetting;
struct CommandResults;

// What the two input dialogs (and the command tool's arguments) give a command.
struct UnitCommandArguments {
    // "Записать байт": the recorder memory address and the value.
    std::uint8_t memoryAddress = 0;
    std::uint8_t value = 0;
    // "Установить дату": the setting captured from the pickers before any worker starts; the
    // workers only read it.
    std::shared_ptr<const ClockSetting> clock;
    // The command tool's clock broadcast: one setting per port, set to the moment it goes out.
    std::shared_ptr<std::array<ClockSetting, 10>> broadcast;
};

// One unit command: how the front ends wait for it and what they say, the one operation its
// worker runs on each port's channel (filling the port's results), and whether a unit got its
// result.
struct UnitCommandEntry {
    UnitCommand command;
    UnitCommandRules rules;
    void (*operation)(CPortChannel& channel, const UnitCommandArguments& arguments,
                      CommandResults& results);
    // After the port's worker has ended: whether the command got through with the unit.
    bool (*unitDone)(const CommandResults& results, int objectId);
    // Said of a unit on a port that worked that is neither done nor told by a notice.
    QString strNoResult = QStringLiteral("нет результата");
};

// The table; every unit command of the page, the dialogs and the command tool starts here.
const UnitCommandEntry& CommandEntry(UnitCommand command);
