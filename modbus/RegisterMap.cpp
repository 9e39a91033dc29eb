#include "modbus/RegisterMap.h"

#include "alarms/AlarmBook.h"
#include "comm/Protocol.h"

#include <algorithm>
#include <limits>

namespace modbus {
namespace {

constexpr int kUnitStates = 4;

const UnitValues& Unit(const Reading& r, int slot) {
    return r.values.units[static_cast<size_t>(slot)];
}

const PortValues& Port(const Reading& r, int port) {
    return r.values.ports[static_cast<size_t>(port - 1)];
}

quint32 Count(int value) {
    return static_cast<quint32>(std::max(value, 0));
}

quint32 SecondsSinceGoodReply(const Reading& r, int slot) {
    const qint64 last = Unit(r, slot).nLastGoodReplyMs;
    if (last <= 0) {
        return kNever;
    }
    const qint64 seconds = std::max<qint64>(r.nNowMs - last, 0) / 1000;
    return static_cast<quint32>(std::min<qint64>(seconds, kNever - 1));
}

template <bool UnitValues::*flag>
quint32 Flag(const Reading& r, int slot) {
    return Unit(r, slot).*flag ? 1 : 0;
}

template <int part>
quint32 TimePart(const Reading& r, int slot) {
    return Unit(r, slot).time[part];
}

template <int LinkCounts::*count>
quint32 Total(const Reading& r, int slot) {
    return Count(Unit(r, slot).total.*count);
}

template <int LinkCounts::*count>
quint32 LastHour(const Reading& r, int slot) {
    return Count(Unit(r, slot).lastHour.*count);
}

template <bool (*test)(const UnitValues&)>
quint32 UnitsWhere(const Reading& r, int) {
    return static_cast<quint32>(std::count_if(r.values.units.begin(), r.values.units.end(),
                                              [](const UnitValues& u) { return test(u); }));
}

bool Observed(const UnitValues& u) {
    return u.nId != 0;
}
bool InAlarm(const UnitValues& u) {
    return u.nId != 0 && u.bAlarm;
}
bool WithoutConnection(const UnitValues& u) {
    return u.nId != 0 && u.bNoConnection;
}

// The map. Bases are round so that an integrator can tell the fields apart at a glance; a
// field's range holds 288 slots (576 registers for a 32-bit one) and never grows. The states
// come first: a client reading from register 0 sees COM1's units at once.
constexpr Field kFields[] = {
    {"state", 0, Scope::Unit, 1,
     "state as the alarm window shows it: 0 Норм, 1 Вкл, 2 Сброс, 3 Выкл, 4 Несоотв, "
     "5 Авария, 6 Неопр.зн., 7 Нет связи, 8 Ошиб.КС; 65535 no reply yet or no object",
     [](const Reading& r, int s) -> quint32 { return Unit(r, s).nState; }},
    {"event_code", 1000, Scope::Unit, 1, "event code of the last reply (0: none)",
     [](const Reading& r, int s) -> quint32 { return Count(Unit(r, s).nEventCode); }},
    {"alarm_active", 2000, Scope::Unit, 1, "1: the row is an alarm (an event or a lost link)",
     Flag<&UnitValues::bAlarm>},
    {"alarm_acknowledged", 3000, Scope::Unit, 1, "1: an operator acknowledged the standing alarm",
     Flag<&UnitValues::bAcknowledged>},
    {"no_connection", 4000, Scope::Unit, 1, "1: Нет связи (the unit or its whole line is lost)",
     Flag<&UnitValues::bNoConnection>},
    {"bad_check_byte", 5000, Scope::Unit, 1, "1: Ошиб.КС (replies with a bad check byte)",
     Flag<&UnitValues::bBadCheck>},
    {"link_degraded", 6000, Scope::Unit, 1, "1: failures over the last hour above the threshold",
     Flag<&UnitValues::bDegraded>},
    {"object_id", 7000, Scope::Unit, 1, "object identifier; 0: no object polled here",
     [](const Reading& r, int s) -> quint32 { return Count(Unit(r, s).nId); }},
    {"seconds_since_good_reply", 8000, Scope::Unit, 2,
     "seconds since the last good reply; 4294967295: none since the start", SecondsSinceGoodReply},
    {"unit_year", 9000, Scope::Unit, 1, "the unit's clock in its last reply: year (0: unknown)",
     TimePart<0>},
    {"unit_month", 10000, Scope::Unit, 1, "month", TimePart<1>},
    {"unit_day", 11000, Scope::Unit, 1, "day", TimePart<2>},
    {"unit_hour", 12000, Scope::Unit, 1, "hour", TimePart<3>},
    {"unit_minute", 13000, Scope::Unit, 1, "minute", TimePart<4>},
    {"unit_second", 14000, Scope::Unit, 1, "second", TimePart<5>},
    {"requests", 15000, Scope::Unit, 2, "requests since the start", Total<&LinkCounts::nRequests>},
    {"replies", 16000, Scope::Unit, 2, "good replies (check byte right) since the start",
     Total<&LinkCounts::nReplies>},
    {"timeouts", 17000, Scope::Unit, 2, "replies that never came, since the start",
     Total<&LinkCounts::nTimeouts>},
    {"bad_checks", 18000, Scope::Unit, 2, "replies with a bad check byte, since the start",
     Total<&LinkCounts::nBadChecks>},
    {"hour_requests", 19000, Scope::Unit, 2, "requests over the last hour",
     LastHour<&LinkCounts::nRequests>},
    {"hour_replies", 20000, Scope::Unit, 2, "good replies over the last hour",
     LastHour<&LinkCounts::nReplies>},
    {"hour_timeouts", 21000, Scope::Unit, 2, "timeouts over the last hour",
     LastHour<&LinkCounts::nTimeouts>},
    {"hour_bad_checks", 22000, Scope::Unit, 2, "bad check bytes over the last hour",
     LastHour<&LinkCounts::nBadChecks>},
    {"port_polling", 30000, Scope::Port, 1, "1: the port is polled (also while its line is lost)",
     [](const Reading& r, int p) -> quint32 { return Port(r, p).bPolling ? 1 : 0; }},
    {"line_lost", 30010, Scope::Port, 1, "1: the port cannot be opened or its device went away",
     [](const Reading& r, int p) -> quint32 { return Port(r, p).bLineLost ? 1 : 0; }},
    {"poll_cycles", 30020, Scope::Port, 2,
     "poll cycles since the start (a lost line's once-a-second Нет связи rows count too)",
     [](const Reading& r, int p) -> quint32 { return Port(r, p).nCycles; }},
    {"heartbeat", 30100, Scope::Station, 2, "seconds since the server started; rises each second",
     [](const Reading& r, int) -> quint32 { return r.nHeartbeat; }},
    {"units_in_alarm", 30102, Scope::Station, 1, "units whose row is an alarm",
     UnitsWhere<InAlarm>},
    {"units_no_connection", 30103, Scope::Station, 1, "units without connection",
     UnitsWhere<WithoutConnection>},
    {"units_polled", 30104, Scope::Station, 1, "units with a place in the map",
     UnitsWhere<Observed>},
    {"version_major", 30105, Scope::Station, 1, "program version, major",
     [](const Reading&, int) -> quint32 { return kVersionMajor; }},
    {"version_minor", 30106, Scope::Station, 1, "program version, minor",
     [](const Reading&, int) -> quint32 { return kVersionMinor; }},
};

// "dd/mm/yy hh:mm:ss" as the state reply's time reads; a part that is no number stays 0.
std::array<quint16, 6> UnitTime(const QString& text) {
    std::array<quint16, 6> time{};
    const QStringList halves = text.split(u' ');
    if (halves.size() != 2) {
        return time;
    }
    const QStringList date = halves[0].split(u'/');
    const QStringList clock = halves[1].split(u':');
    if (date.size() != 3 || clock.size() != 3) {
        return time;
    }
    const auto number = [](const QString& part) -> quint16 {
        bool ok = false;
        const int value = part.toInt(&ok);
        return ok && value >= 0 ? static_cast<quint16>(value) : 0;
    };
    const quint16 year = number(date[2]);
    time = {static_cast<quint16>(date[2].size() == 2 ? 2000 + year : year),
            number(date[1]),
            number(date[0]),
            number(clock[0]),
            number(clock[1]),
            number(clock[2])};
    return time;
}

}  // namespace

std::optional<int> UnitSlot(int port, int address) {
    if (port < 1 || port > kPorts) {
        return std::nullopt;
    }
    return (port - 1) * kAddressesPerPort + (address & (kAddressesPerPort - 1));
}

quint16 StateCodeOf(const QString& state) {
    if (state.isEmpty()) {
        return kNoState;
    }
    for (int code = 0; code < kUnitStates; ++code) {
        if (state == protocol::StateText(code)) {
            return static_cast<quint16>(code);
        }
    }
    static const QString kOthers[] = {
        QStringLiteral("Несоотв"),   QStringLiteral("Авария"),  QStringLiteral("Неопр.зн."),
        QStringLiteral("Нет связи"), QStringLiteral("Ошиб.КС"),
    };
    for (int i = 0; i < static_cast<int>(std::size(kOthers)); ++i) {
        if (state == kOthers[i]) {
            return static_cast<quint16>(kUnitStates + i);
        }
    }
    return kNoState;
}

UnitValues UnitValuesOf(const StateRow& row, bool acknowledged) {
    UnitValues values;
    values.nId = row.nId;
    values.nState = StateCodeOf(row.strState);
    values.nEventCode = row.nEventCode;
    values.bAlarm = alarms::ConditionOf(row).has_value();
    values.bAcknowledged = values.bAlarm && acknowledged;
    values.bNoConnection = values.nState == StateCodeOf(QStringLiteral("Нет связи"));
    values.bBadCheck = values.nState == StateCodeOf(QStringLiteral("Ошиб.КС"));
    values.bDegraded = row.link.bDegraded;
    values.nLastGoodReplyMs =
        row.link.lastGoodReply.isValid() ? row.link.lastGoodReply.toMSecsSinceEpoch() : 0;
    // A lost link's row carries the computer's time, not the unit's.
    if (!row.bLinkFault) {
        values.time = UnitTime(row.strTime);
    }
    values.total = row.link.total;
    values.lastHour = row.link.lastHour;
    return values;
}

int Field::Register(int index) const {
    return nBase + nWords * index;
}

int Field::Count() const {
    switch (scope) {
        case Scope::Unit:
            return kUnitSlots;
        case Scope::Port:
            return kPorts;
        case Scope::Station:
            return 1;
    }
    return 0;
}

std::span<const Field> Fields() {
    return kFields;
}

int MapSize() {
    int size = 0;
    for (const Field& field : kFields) {
        const int last = field.scope == Scope::Port ? kPorts : field.Count() - 1;
        size = std::max(size, field.Register(last) + field.nWords);
    }
    return size;
}

void Fill(const Reading& reading, std::span<quint16> registers) {
    std::fill(registers.begin(), registers.end(), quint16(0));
    for (const Field& field : kFields) {
        const int first = field.scope == Scope::Port ? 1 : 0;
        for (int index = first; index < first + field.Count(); ++index) {
            const quint32 value = field.value(reading, index);
            const auto at = static_cast<size_t>(field.Register(index));
            if (at + size_t(field.nWords) > registers.size()) {
                continue;
            }
            if (field.nWords == 2) {
                registers[at] = static_cast<quint16>(value >> 16);
                registers[at + 1] = static_cast<quint16>(value & 0xFFFF);
            } else {
                registers[at] = static_cast<quint16>(std::min<quint32>(value, 0xFFFF));
            }
        }
    }
}

}  // namespace modbus
