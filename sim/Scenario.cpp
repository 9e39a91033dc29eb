#include "sim/Scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace sim {

using namespace protocol;

namespace {

// Collects the first problem with the place it was found at.
class Reader {
public:
    explicit Reader(QString* error) : m_error(error) {}

    bool Fail(const QString& where, const QString& what) {
        if (m_error) {
            *m_error = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        }
        return false;
    }

    bool OnlyKeys(const QJsonObject& object, const QStringList& allowed, const QString& where) {
        for (const QString& key : object.keys()) {
            if (!allowed.contains(key)) {
                return Fail(where, QStringLiteral("unknown key \"%1\"").arg(key));
            }
        }
        return true;
    }

    // Leaves out untouched when the key is absent.
    bool Int(const QJsonObject& object, const QString& key, int low, int high, int* out,
             const QString& where) {
        if (!object.contains(key)) {
            return true;
        }
        const QJsonValue value = object.value(key);
        const double number = value.toDouble(NAN);
        if (!value.isDouble() || number != std::floor(number) || number < low || number > high) {
            return Fail(
                where,
                QStringLiteral("\"%1\" must be a whole number %2..%3").arg(key).arg(low).arg(high));
        }
        *out = static_cast<int>(number);
        return true;
    }

    bool String(const QJsonObject& object, const QString& key, QString* out, const QString& where) {
        if (!object.contains(key)) {
            return true;
        }
        if (!object.value(key).isString()) {
            return Fail(where, QStringLiteral("\"%1\" must be a string").arg(key));
        }
        *out = object.value(key).toString();
        return true;
    }

    bool Recorder(const QJsonObject& object, SimUnit* unit, const QString& where) {
        if (!OnlyKeys(object, {"image", "marker", "writePosition", "counter", "events", "fill"},
                      where)) {
            return false;
        }
        if (object.contains(QStringLiteral("image"))) {
            const QByteArray hex = object.value(QStringLiteral("image")).toString().toLatin1();
            const QByteArray bytes = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
            if (bytes.size() != kRecorderSize || bytes.toHex() != hex.toLower().replace(' ', "")) {
                return Fail(where, QStringLiteral("\"image\" must be 256 bytes in hex"));
            }
            std::copy(bytes.begin(), bytes.end(), unit->image.begin());
            return true;
        }
        int marker = kRecorderClearedMarker;
        int writePosition = kRecorderFirstSlot;
        int fill = 0;
        if (!Int(object, QStringLiteral("marker"), 0, 255, &marker, where) ||
            !Int(object, QStringLiteral("writePosition"), 0, 255, &writePosition, where) ||
            !Int(object, QStringLiteral("fill"), 0, 65535, &fill, where)) {
            return false;
        }
        unit->image[kRecorderMarkerOffset] = static_cast<Byte>(marker);
        unit->image[kRecorderWritePositionOffset] = static_cast<Byte>(writePosition);
        int recorded = 0;
        const QDateTime now = unit->clock.Now();
        // Generated history: one event a minute up to the unit's time, codes 1..12 in turn. A
        // slot whose four bytes XOR to zero reads as an empty one, so a minute that would give
        // such a slot is moved a minute back: the history the scenario asks for is all read,
        // whatever the time the simulator starts at.
        for (int i = 0; i < fill; ++i, ++recorded) {
            const int code = i % 12 + 1;
            QDateTime at = now.addSecs(-60LL * (fill - i));
            while (protocol::IsEmptySlot(EncodeRecorderSlot(at, unit->nStateCode, code))) {
                at = at.addSecs(-60);
            }
            unit->RecordSlot(at, unit->nStateCode, code);
        }
        const QJsonArray events = object.value(QStringLiteral("events")).toArray();
        for (int i = 0; i < events.size(); ++i, ++recorded) {
            const QString at = where + QStringLiteral(".events[%1]").arg(i);
            const QJsonObject event = events[i].toObject();
            int code = 0;
            int state = unit->nStateCode;
            QString time;
            if (!OnlyKeys(event, {"event", "state", "time"}, at) ||
                !Int(event, QStringLiteral("event"), 0, 15, &code, at) ||
                !Int(event, QStringLiteral("state"), 0, 3, &state, at) ||
                !String(event, QStringLiteral("time"), &time, at)) {
                return false;
            }
            std::optional<QDateTime> when = time.isEmpty() ? now : ParseWallTime(time);
            if (!when) {
                return Fail(at, QStringLiteral("\"time\" must look like 2007-03-14T10:22"));
            }
            unit->RecordSlot(*when, state, code);
        }
        int counter = recorded;
        if (!Int(object, QStringLiteral("counter"), 0, 65535, &counter, where)) {
            return false;
        }
        unit->SetEventCounter(counter);
        return true;
    }

    bool Faults(const QJsonArray& faults, SimUnit* unit, const QString& where) {
        for (int i = 0; i < faults.size(); ++i) {
            const QString at = where + QStringLiteral(".faults[%1]").arg(i);
            const QJsonObject object = faults[i].toObject();
            const std::optional<FaultKind> kind =
                FaultKindFromName(object.value(QStringLiteral("kind")).toString());
            if (!kind) {
                return Fail(at, QStringLiteral("\"kind\" must be silent, badcheck, truncate, "
                                               "delay, noise or dropout"));
            }
            Fault fault;
            fault.kind = *kind;
            if (!OnlyKeys(object, {"kind", "value", "count"}, at) ||
                !Int(object, QStringLiteral("value"), 0, 1000000, &fault.nParam, at) ||
                !Int(object, QStringLiteral("count"), -1, 1000000, &fault.nCount, at)) {
                return false;
            }
            unit->SetFault(fault);
        }
        return true;
    }

    bool Unit(const QJsonValue& value, UnitBus* bus, const QString& where) {
        int address = -1;
        QJsonObject object;
        if (value.isDouble()) {
            object.insert(QStringLiteral("address"), value);
        } else {
            object = value.toObject();
        }
        if (!OnlyKeys(object,
                      {"address", "clock", "frozen", "state", "event", "pendingFlags", "recorder",
                       "faults"},
                      where) ||
            !Int(object, QStringLiteral("address"), 0, kMaxAddress, &address, where)) {
            return false;
        }
        if (address < 0) {
            return Fail(where, QStringLiteral("\"address\" is missing"));
        }
        if (bus->Unit(address)) {
            return Fail(where, QStringLiteral("address %1 is used twice").arg(address));
        }
        SimUnit unit(address);
        QString clock;
        if (!String(object, QStringLiteral("clock"), &clock, where)) {
            return false;
        }
        if (!clock.isEmpty() && clock != QLatin1String("now")) {
            std::optional<QDateTime> time = ParseWallTime(clock);
            if (!time) {
                return Fail(where, QStringLiteral("\"clock\" must look like 2007-03-14T10:22:05"));
            }
            unit.clock.Set(*time);
        }
        unit.clock.SetFrozen(object.value(QStringLiteral("frozen")).toBool());
        if (!Int(object, QStringLiteral("state"), 0, 3, &unit.nStateCode, where) ||
            !Int(object, QStringLiteral("event"), 0, 15, &unit.nEventCode, where) ||
            !Int(object, QStringLiteral("pendingFlags"), 0, 65535, &unit.nPendingFlags, where) ||
            !Recorder(object.value(QStringLiteral("recorder")).toObject(), &unit,
                      where + QStringLiteral(".recorder")) ||
            !Faults(object.value(QStringLiteral("faults")).toArray(), &unit, where)) {
            return false;
        }
        bus->AddUnit(unit);
        return true;
    }

    bool Line(const QJsonObject& object, LineSetup* line, const QString& where) {
        QString name;
        if (!OnlyKeys(object, {"name", "port", "link", "device", "units"}, where) ||
            !String(object, QStringLiteral("name"), &name, where)) {
            return false;
        }
        if (name.isEmpty()) {
            return Fail(where, QStringLiteral("\"name\" is missing"));
        }
        *line = DefaultLine(name);
        if (!Int(object, QStringLiteral("port"), 0, 9, &line->nPort, where) ||
            !String(object, QStringLiteral("link"), &line->strLink, where) ||
            !String(object, QStringLiteral("device"), &line->strDevice, where)) {
            return false;
        }
        const QJsonArray units = object.value(QStringLiteral("units")).toArray();
        for (int i = 0; i < units.size(); ++i) {
            if (!Unit(units[i], &line->bus, where + QStringLiteral(".units[%1]").arg(i))) {
                return false;
            }
        }
        return true;
    }

private:
    QString* m_error;
};

}  // namespace

int PortOfLineName(const QString& name) {
    static const QRegularExpression com(QStringLiteral("^COM([1-9])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

LineSetup DefaultLine(const QString& name) {
    LineSetup line;
    line.strName = name;
    line.nPort = PortOfLineName(name);
    line.strLink = QStringLiteral("dev/") + name;
    return line;
}

std::optional<QDateTime> ParseWallTime(const QString& text) {
    for (const char* format : {"yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm"}) {
        const QDateTime parsed = QDateTime::fromString(text, QLatin1String(format));
        if (parsed.isValid()) {
            return UnitClock::WallTime(parsed.date(), parsed.time());
        }
    }
    return std::nullopt;
}

std::optional<Scenario> ParseScenario(const QByteArray& json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    Reader reader(error);
    if (!document.isObject()) {
        reader.Fail(QString(), parseError.error != QJsonParseError::NoError
                                   ? QStringLiteral("not JSON: %1 at offset %2")
                                         .arg(parseError.errorString())
                                         .arg(parseError.offset)
                                   : QStringLiteral("the scenario must be a JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    if (!reader.OnlyKeys(root, {"wireTime", "lines", "script"}, QStringLiteral("scenario"))) {
        return std::nullopt;
    }
    Scenario scenario;
    scenario.bWireTime = root.value(QStringLiteral("wireTime")).toBool();
    QSet<QString> names;
    const QJsonArray lines = root.value(QStringLiteral("lines")).toArray();
    for (int i = 0; i < lines.size(); ++i) {
        const QString where = QStringLiteral("lines[%1]").arg(i);
        LineSetup line;
        if (!reader.Line(lines[i].toObject(), &line, where)) {
            return std::nullopt;
        }
        if (names.contains(line.strName.toUpper())) {
            reader.Fail(where, QStringLiteral("line %1 is named twice").arg(line.strName));
            return std::nullopt;
        }
        names.insert(line.strName.toUpper());
        scenario.lines.push_back(std::move(line));
    }
    const QJsonArray script = root.value(QStringLiteral("script")).toArray();
    for (int i = 0; i < script.size(); ++i) {
        const QString where = QStringLiteral("script[%1]").arg(i);
        const QJsonObject step = script[i].toObject();
        const double at = step.value(QStringLiteral("at")).toDouble(-1);
        const QString command = step.value(QStringLiteral("do")).toString();
        if (!reader.OnlyKeys(step, {"at", "do"}, where)) {
            return std::nullopt;
        }
        if (at < 0 || command.trimmed().isEmpty()) {
            reader.Fail(where, QStringLiteral("needs \"at\" (seconds) and \"do\" (a command)"));
            return std::nullopt;
        }
        scenario.script.push_back({static_cast<int>(std::lround(at * 1000)), command});
    }
    return scenario;
}

std::vector<int> ParseAddressList(const QString& list) {
    std::vector<int> addresses;
    for (const QString& part : list.split(u',')) {
        const QStringList range = part.split(u'-');
        bool okFirst = false;
        bool okLast = range.size() == 1;
        const int first = range[0].trimmed().toInt(&okFirst);
        const int last = range.size() == 2 ? range[1].trimmed().toInt(&okLast) : first;
        if (!okFirst || !okLast || range.size() > 2 || first < 0 || last > kMaxAddress ||
            first > last) {
            return {};
        }
        for (int address = first; address <= last; ++address) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

std::optional<LineSetup> ParseLineSpec(const QString& spec, QString* error) {
    const int colon = spec.indexOf(u':');
    const QString name = (colon < 0 ? spec : spec.left(colon)).trimmed();
    const std::vector<int> addresses =
        colon < 0 ? std::vector<int>{1} : ParseAddressList(spec.mid(colon + 1));
    if (name.isEmpty() || addresses.empty()) {
        if (error) {
            *error = QStringLiteral("line \"%1\": expected NAME or NAME:ADDRESSES, e.g. COM1:1-3,7")
                         .arg(spec);
        }
        return std::nullopt;
    }
    LineSetup line = DefaultLine(name);
    for (int address : addresses) {
        line.bus.AddUnit(SimUnit(address));
    }
    return line;
}

}  // namespace sim
