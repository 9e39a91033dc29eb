#pragma once

#include "comm/LinkQuality.h"
#include "comm/ResultRecords.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>
#include <span>

// What the Modbus server shows, as one table of fields (Fields()), and the values it reads them
// from. Pure: the moment of reading is passed in.
//
// Every field has its own range of registers. A unit's value sits at the field's base plus its
// slot, (port - 1) * 32 + address, so it depends on nothing but where the unit sits and the map
// does not move when objects are added; a port's at base plus the port's number (1 - 9); the
// station's at the base. A 32-bit value takes two registers, the high word first, at base plus
// twice the slot (or port). Registers between the fields' ranges read 0.
//
// The same table is read as input registers (function 04) and holding registers (03); discrete
// input n (02) is 1 when register n is not 0.
namespace modbus {

inline constexpr int kPorts = 9;
inline constexpr int kAddressesPerPort = 32;
inline constexpr int kUnitSlots = kPorts * kAddressesPerPort;

// The state register of a unit that has not answered yet, and the seconds since a good reply
// of one that never gave one.
inline constexpr quint16 kNoState = 0xFFFF;
inline constexpr quint32 kNever = 0xFFFFFFFF;

// The unit's place, or nullopt for a port outside COM1 - COM9. The address is taken as the
// line takes it (its low five bits).
std::optional<int> UnitSlot(int port, int address);

// The state as the alarm window shows it, as a number: 0 Норм, 1 Вкл, 2 Сброс, 3 Выкл
// (the unit's own codes), 4 Несоотв, 5 Авария, 6 Неопр.зн. (an event), 7 Нет связи,
// 8 Ошиб.КС; kNoState for an empty state.
quint16 StateCodeOf(const QString& state);

// One unit's values, as its last row gave them.
struct UnitValues {
    int nId = 0;
    quint16 nState = kNoState;
    int nEventCode = 0;
    bool bAlarm = false;
    bool bAcknowledged = false;
    bool bNoConnection = false;
    bool bBadCheck = false;
    bool bDegraded = false;
    // ms since the epoch; 0 when no good reply came since the start.
    qint64 nLastGoodReplyMs = 0;
    // The unit's clock as its reply gave it: year, month, day, hour, minute, second; zeros when
    // the row carries no time of the unit (no reply, bad check byte).
    std::array<quint16, 6> time{};
    LinkCounts total;
    LinkCounts lastHour;

    bool operator==(const UnitValues&) const = default;
};

// The row's values; acknowledged tells whether the alarm desk has the unit's alarm acknowledged.
UnitValues UnitValuesOf(const StateRow& row, bool acknowledged);

struct PortValues {
    // The port's poll thread runs (also while its line is lost).
    bool bPolling = false;
    // The port cannot be used: not opened, or its device went away.
    bool bLineLost = false;
    quint32 nCycles = 0;

    bool operator==(const PortValues&) const = default;
};

struct StationValues {
    std::array<UnitValues, kUnitSlots> units;
    // Index 0 is COM1.
    std::array<PortValues, kPorts> ports;
};

// What a read sees: the values, the moment and the server's heartbeat.
struct Reading {
    const StationValues& values;
    qint64 nNowMs = 0;
    quint32 nHeartbeat = 0;
};

enum class Scope { Unit, Port, Station };

struct Field {
    const char* name;
    int nBase;
    Scope scope;
    // 1, or 2 for a 32-bit value.
    int nWords;
    const char* description;
    // The value for a unit's slot, a port's number, or 0 for the station.
    quint32 (*value)(const Reading& reading, int index);

    // The first register of the unit's slot, the port's number or the station.
    int Register(int index) const;
    // How many indexes the field has: slots, ports, or 1.
    int Count() const;
};

std::span<const Field> Fields();
// One past the last register of the map.
int MapSize();
// Every register of the map, into registers (MapSize() of them).
void Fill(const Reading& reading, std::span<quint16> registers);

// The program's version as the station's registers give it.
inline constexpr int kVersionMajor = TAVOLIN_VERSION_MAJOR;
inline constexpr int kVersionMinor = TAVOLIN_VERSION_MINOR;

}  // namespace modbus
