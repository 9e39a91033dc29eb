#include "sim/ControlCommands.h"

#include "sim/Scenario.h"

#include <QRegularExpression>
#include <optional>

namespace sim {

const char* const kControlCommandsHelp =
    "Control commands (one a line on the control socket, or \"do\" in a scenario script;\n"
    "LINE is a line name such as COM1 or its port number, ADDR a unit address 0..31;\n"
    "each command answers one line, \"ok ...\" or \"error: ...\"):\n"
    "  help                              this list\n"
    "  lines                             the names of the lines\n"
    "  show LINE ADDR                    state, event, clock, recorder header, faults\n"
    "  inject LINE ADDR EVENT [STATE]    record event 0..15 (optionally in state 0..3 first):\n"
    "                                    recorder slot, counter + 1, event flag on the next\n"
    "                                    state reply\n"
    "  state LINE ADDR CODE              set the state code 0..3 (nothing recorded)\n"
    "  event LINE ADDR CODE              set the current event code 0..15 (nothing recorded)\n"
    "  clock LINE ADDR TIME|now          set the unit clock, TIME as 2007-03-14T10:22:05\n"
    "  clock LINE ADDR freeze|run        stop the unit clock or let it run on\n"
    "  fault LINE ADDR KIND [VALUE [COUNT]]\n"
    "                                    silent [-] [COUNT]: hears nothing (COUNT requests)\n"
    "                                    badcheck [-] [COUNT]: wrong check byte on replies\n"
    "                                    truncate BYTES [COUNT]: only the first BYTES bytes\n"
    "                                    delay MS [COUNT]: replies MS late\n"
    "                                    noise BYTES [COUNT]: random bytes before replies\n"
    "                                    dropout AFTER [FOR]: answers AFTER requests, then\n"
    "                                    misses FOR requests (for ever without FOR)\n"
    "                                    COUNT: replies affected, for ever when left out\n"
    "  fault LINE ADDR clear [KIND]      clear one fault or all of the unit's faults\n"
    "  recorder LINE ADDR                the 256 recorder bytes in hex\n"
    "  add LINE ADDR                     add a unit (clock at the host's time, recorder clear)\n"
    "  remove LINE ADDR                  take a unit off the line\n"
    "  noise LINE HEX                    send these bytes on the line now, e.g. noise COM1 00ff13\n"
    "  unplug LINE                       take the line's device away, as a pulled USB adapter\n"
    "  plug LINE                         bring the line back at the same path\n"
    "  quit                              shut the simulator down\n";

namespace {

QString Error(const QString& text) {
    return QStringLiteral("error: ") + text;
}

std::optional<int> Number(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                          ? text.mid(2).toInt(&ok, 16)
                          : text.toInt(&ok, 10);
    if (!ok || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

class Command {
public:
    Command(ControlTarget& target, const QStringList& words) : m_target(target), m_words(words) {}

    QString Run() {
        const QString verb = m_words.value(0).toLower();
        if (verb == QLatin1String("help")) {
            return QStringLiteral("ok ") + QString::fromLatin1(kControlCommandsHelp).simplified();
        }
        if (verb == QLatin1String("lines")) {
            return QStringLiteral("ok ") + m_target.LineNames().join(u' ');
        }
        if (verb == QLatin1String("quit")) {
            m_target.RequestQuit();
            return QStringLiteral("ok");
        }
        if (verb == QLatin1String("noise")) {
            return Noise();
        }
        if (verb == QLatin1String("unplug") || verb == QLatin1String("plug")) {
            if (m_words.size() != 2) {
                return Error(QStringLiteral("usage: %1 LINE").arg(verb));
            }
            const QString failure = m_target.SetPlugged(m_words[1], verb == QLatin1String("plug"));
            return failure.isEmpty() ? QStringLiteral("ok") : Error(failure);
        }
        static const QStringList unitVerbs = {"add",   "remove", "show",  "recorder", "inject",
                                              "state", "event",  "clock", "fault"};
        if (!unitVerbs.contains(verb)) {
            return Error(QStringLiteral("unknown command %1 (try help)").arg(verb));
        }
        UnitBus* bus = m_words.size() >= 3 ? m_target.Bus(m_words[1]) : nullptr;
        if (!bus) {
            return Error(m_words.size() < 3 ? QStringLiteral("expected a line and an address")
                                            : QStringLiteral("no line %1").arg(m_words[1]));
        }
        const std::optional<int> address = Number(m_words[2], 0, protocol::kMaxAddress);
        if (!address) {
            return Error(QStringLiteral("address must be 0..31"));
        }
        if (verb == QLatin1String("add")) {
            bus->AddUnit(SimUnit(*address));
            return QStringLiteral("ok ") + bus->Unit(*address)->Summary();
        }
        if (verb == QLatin1String("remove")) {
            return bus->RemoveUnit(*address) ? QStringLiteral("ok")
                                             : Error(QStringLiteral("no unit %1").arg(*address));
        }
        SimUnit* unit = bus->Unit(*address);
        if (!unit) {
            return Error(
                QStringLiteral("no unit %1 on line %2").arg(QString::number(*address), m_words[1]));
        }
        return OnUnit(verb, *unit);
    }

private:
    QString OnUnit(const QString& verb, SimUnit& unit) {
        if (verb == QLatin1String("show")) {
            return QStringLiteral("ok ") + unit.Summary();
        }
        if (verb == QLatin1String("recorder")) {
            const QByteArray bytes(reinterpret_cast<const char*>(unit.image.data()),
                                   static_cast<qsizetype>(unit.image.size()));
            return QStringLiteral("ok ") + QString::fromLatin1(bytes.toHex());
        }
        if (verb == QLatin1String("inject")) {
            const std::optional<int> event = Number(m_words.value(3), 0, 15);
            const std::optional<int> state =
                m_words.size() > 4 ? Number(m_words[4], 0, 3) : std::optional(unit.nStateCode);
            if (!event || !state || m_words.size() > 5) {
                return Error(QStringLiteral("usage: inject LINE ADDR EVENT [STATE]"));
            }
            unit.nStateCode = *state;
            unit.InjectEvent(*event);
            return QStringLiteral("ok ") + unit.Summary();
        }
        if (verb == QLatin1String("state") || verb == QLatin1String("event")) {
            const bool isState = verb == QLatin1String("state");
            const std::optional<int> code = Number(m_words.value(3), 0, isState ? 3 : 15);
            if (!code || m_words.size() != 4) {
                return Error(QStringLiteral("usage: %1 LINE ADDR CODE (0..%2)")
                                 .arg(verb)
                                 .arg(isState ? 3 : 15));
            }
            (isState ? unit.nStateCode : unit.nEventCode) = *code;
            return QStringLiteral("ok ") + unit.Summary();
        }
        if (verb == QLatin1String("clock")) {
            return Clock(unit);
        }
        return SetFault(unit);
    }

    QString Clock(SimUnit& unit) {
        const QString what = m_words.value(3);
        if (m_words.size() != 4) {
            return Error(QStringLiteral("usage: clock LINE ADDR TIME|now|freeze|run"));
        }
        if (what == QLatin1String("freeze") || what == QLatin1String("run")) {
            unit.clock.SetFrozen(what == QLatin1String("freeze"));
        } else {
            const QDateTime host = QDateTime::currentDateTime();
            const std::optional<QDateTime> time =
                what == QLatin1String("now")
                    ? std::optional(UnitClock::WallTime(host.date(), host.time()))
                    : ParseWallTime(what);
            if (!time) {
                return Error(QStringLiteral("time must look like 2007-03-14T10:22:05"));
            }
            unit.clock.Set(*time);
            unit.clock.SetWeekday(UnitWeekday(time->date()));
        }
        return QStringLiteral("ok ") + unit.Summary();
    }

    QString SetFault(SimUnit& unit) {
        const QString kindName = m_words.value(3);
        if (kindName.compare(QLatin1String("clear"), Qt::CaseInsensitive) == 0) {
            if (m_words.size() == 4) {
                unit.ClearFaults();
            } else if (auto kind = FaultKindFromName(m_words.value(4)); kind) {
                unit.ClearFault(*kind);
            } else {
                return Error(QStringLiteral("no fault kind %1").arg(m_words.value(4)));
            }
            return QStringLiteral("ok ") + unit.Summary();
        }
        const std::optional<FaultKind> kind = FaultKindFromName(kindName);
        if (!kind || m_words.size() > 6) {
            return Error(QStringLiteral("usage: fault LINE ADDR KIND [VALUE [COUNT]] (try help)"));
        }
        Fault fault;
        fault.kind = *kind;
        // Silent and badcheck take no value; "-" stands in for it before a count.
        const QString value = m_words.value(4, QStringLiteral("-"));
        const std::optional<int> param =
            value == QLatin1String("-") ? std::optional(0) : Number(value, 0, 1000000);
        const std::optional<int> count =
            m_words.size() > 5 ? Number(m_words[5], -1, 1000000) : std::optional(-1);
        if (!param || !count) {
            return Error(QStringLiteral("VALUE and COUNT must be numbers"));
        }
        fault.nParam = *param;
        fault.nCount = *count;
        unit.SetFault(fault);
        return QStringLiteral("ok ") + unit.Summary();
    }

    QString Noise() {
        const QByteArray hex = m_words.mid(2).join(QString()).toLatin1();
        const QByteArray bytes = QByteArray::fromHex(hex);
        static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
        if (m_words.size() < 3 || !hexDigits.match(QString::fromLatin1(hex)).hasMatch()) {
            return Error(QStringLiteral("usage: noise LINE HEX"));
        }
        if (!m_target.SendNoise(m_words[1], protocol::Frame(bytes.begin(), bytes.end()))) {
            return Error(QStringLiteral("no line %1").arg(m_words[1]));
        }
        return QStringLiteral("ok %1 bytes sent").arg(bytes.size());
    }

    ControlTarget& m_target;
    QStringList m_words;
};

}  // namespace

QString ExecuteControlCommand(ControlTarget& target, const QString& command) {
    const QStringList words = command.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return Error(QStringLiteral("empty command (try help)"));
    }
    return Command(target, words).Run();
}

}  // namespace sim
