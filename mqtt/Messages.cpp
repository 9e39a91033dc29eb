/*
 * Turns unit rows, journal lines and port or station states into a topic, a compact JSON payload
 * and a retain flag, and decides which rows are worth sending. Unit payloads grow in layers: a
 * base of identity and row text, then the live fields for state and alarm messages, then what only
 * an alarm, handling or journal message carries. The builders keep nothing between calls. The
 * tracker and the throttle do remember something per unit id and have no lock of their own, so
 * callers on several threads must guard them.
 */
#include "mqtt/Messages.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace mqtt {
namespace {

// Qt prints no offset for a local time in ISO format, hence the conversion to a fixed offset
// first. The instant stays the same: noon at three hours ahead of UTC ends in
// "T12:00:00.000+03:00".
QString Stamp(const QDateTime& at) {
    // With its offset from UTC, so that a dispatch centre in another zone reads it right.
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What every unit payload carries: which unit, and its row as the alarm window shows it.
QJsonObject UnitFields(const UnitReport& unit) {
    const StateRow& row = unit.row;
    return {
        {QStringLiteral("id"), row.nId},
        {QStringLiteral("name"), row.strName},
        {QStringLiteral("port"), unit.nPort},
        {QStringLiteral("address"), unit.nAddress},
        {QStringLiteral("message"), row.strMessage},
        {QStringLiteral("state"), row.strState},
        {QStringLiteral("time"), row.strTime},
    };
}

QJsonObject UnitObject(const UnitReport& unit, const QDateTime& at) {
    QJsonObject object = UnitFields(unit);
    object.insert(QStringLiteral("eventCode"), unit.row.nEventCode);
    object.insert(QStringLiteral("linkFault"), unit.row.bLinkFault);
    // The same test that AlarmTracker uses, so the flag in the payload and the alarm messages
    // cannot disagree about a row.
    object.insert(QStringLiteral("alarm"), IsAlarm(unit.row));
    object.insert(QStringLiteral("link"), LinkStatsJson(unit.row.link));
    object.insert(QStringLiteral("at"), Stamp(at));
    return object;
}

QString PortStateName(IStationFeed::PortState state) {
    switch (state) {
        case IStationFeed::PortState::Polling:
            return QStringLiteral("polling");
        case IStationFeed::PortState::Failed:
            return QStringLiteral("failed");
        case IStationFeed::PortState::Stopped:
            return QStringLiteral("stopped");
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler that
    // checks enum switches can point out a state added later.
    return QString();
}

}  // namespace

bool IsAlarm(const StateRow& row) {
    return row.nEventCode > 0 || row.bLinkFault;
}

QByteArray StationStatusTopic(const QString& prefix) {
    return (prefix + QStringLiteral("/status")).toUtf8();
}

QByteArray PortStatusTopic(const QString& prefix, int port) {
    return (prefix + QStringLiteral("/port/%1/status").arg(port)).toUtf8();
}

// The leaf is read as Latin-1. Prefix "P", id 7 and leaf "state" give "P/unit/7/state".
QByteArray UnitTopic(const QString& prefix, int id, const char* leaf) {
    return (prefix + QStringLiteral("/unit/%1/").arg(id) + QLatin1String(leaf)).toUtf8();
}

std::optional<OutgoingMessage> StateMessage(const QString& prefix, const UnitReport& unit,
                                            const QDateTime& at) {
    if (unit.row.strState.isEmpty()) {
        return std::nullopt;
    }
    return OutgoingMessage{UnitTopic(prefix, unit.row.nId, "state"), Compact(UnitObject(unit, at)),
                           true};
}

OutgoingMessage AlarmMessage(const QString& prefix, const UnitReport& unit, const QDateTime& at) {
    QJsonObject object = UnitObject(unit, at);
    // An event code wins over a lost link: a row with code 5 and a link fault is an "event". Any
    // row without an event code reads as "link", so pass only rows that are alarms.
    object.insert(QStringLiteral("kind"),
                  unit.row.nEventCode > 0 ? QStringLiteral("event") : QStringLiteral("link"));
    // A new alarm is never acknowledged yet; a shelved unit's alarm says so, and until when.
    object.insert(QStringLiteral("acknowledged"), QJsonValue::Null);
    // Zero means not shelved and gives a JSON null, so the key is present in both cases. Otherwise
    // the value is milliseconds since the epoch.
    object.insert(
        QStringLiteral("shelf"),
        unit.nShelvedUntilMs > 0
            ? QJsonValue(QJsonObject{{QStringLiteral("until"),
                                      Stamp(QDateTime::fromMSecsSinceEpoch(unit.nShelvedUntilMs))},
                                     {QStringLiteral("reason"), unit.strShelfReason}})
            : QJsonValue(QJsonValue::Null));
    // Not retained, or a subscriber joining later would be handed an old alarm as if it had just
    // come up.
    return {UnitTopic(prefix, unit.row.nId, "alarm"), Compact(object), false};
}

OutgoingMessage AlarmHandlingMessage(const QString& prefix, const UnitReport& unit,
                                     const AlarmHandling& handling) {
    // The time of the step itself, not of the publishing, becomes "at" in the payload.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(handling.nAtMs);
    QJsonObject object = UnitObject(unit, at);
    object.insert(QStringLiteral("kind"),
                  unit.row.nEventCode > 0 ? QStringLiteral("event") : QStringLiteral("link"));
    const auto step = [&handling] {
        switch (handling.step) {
            case AlarmHandling::Step::Acknowledged:
                return QStringLiteral("acknowledged");
            case AlarmHandling::Step::Shelved:
                return QStringLiteral("shelved");
            case AlarmHandling::Step::Unshelved:
                return QStringLiteral("unshelved");
            case AlarmHandling::Step::PollingEnded:
                return QStringLiteral("polling-ended");
            // Leaves the switch for the return below it, which also gives the lambda a value when
            // the step is none of the enumerators.
            case AlarmHandling::Step::ShelfExpired:
                break;
        }
        return QStringLiteral("shelf-expired");
    };
    object.insert(QStringLiteral("handling"), step());
    object.insert(QStringLiteral("by"), handling.strBy);
    // Other steps leave both keys out altogether, unlike the null "shelf" of a new alarm.
    if (handling.step == AlarmHandling::Step::Shelved) {
        object.insert(QStringLiteral("until"),
                      Stamp(QDateTime::fromMSecsSinceEpoch(handling.nShelvedUntilMs)));
        object.insert(QStringLiteral("reason"), handling.strReason);
    }
    // Shares the topic with AlarmMessage; subscribers tell the two apart by the "handling" key,
    // which only this one has.
    return {UnitTopic(prefix, unit.row.nId, "alarm"), Compact(object), false};
}

OutgoingMessage JournalMessage(const QString& prefix, const UnitReport& unit,
                               const JournalRow& line, const QDateTime& at) {
    QJsonObject object = UnitFields(unit);
    // The fields the line was made of: unit.row of a recorder entry has none of them.
    object.insert(QStringLiteral("message"), line.strMessage);
    // Inserting under an existing key replaces the value, so the line's state and time take the
    // place of those from UnitFields.
    object.insert(QStringLiteral("state"), line.strState);
    object.insert(QStringLiteral("time"), line.strTime);
    object.insert(QStringLiteral("line"), line.Format());
    object.insert(QStringLiteral("recorder"), line.kind == JournalRow::Kind::Recorder);
    object.insert(QStringLiteral("at"), Stamp(at));
    return {UnitTopic(prefix, unit.row.nId, "journal"), Compact(object), false};
}

OutgoingMessage PortStatusMessage(const QString& prefix, int port, IStationFeed::PortState state,
                                  const QString& text, const QDateTime& at) {
    const QJsonObject object{
        {QStringLiteral("port"), port},
        {QStringLiteral("status"), PortStateName(state)},
        {QStringLiteral("message"), text},
        {QStringLiteral("at"), Stamp(at)},
    };
    return {PortStatusTopic(prefix, port), Compact(object), true};
}

OutgoingMessage StationStatusMessage(const QString& prefix, const QString& clientId, bool online,
                                     const std::optional<QDateTime>& at,
                                     const StationCounters& counters) {
    QJsonObject object{
        {QStringLiteral("status"), online ? QStringLiteral("online") : QStringLiteral("offline")},
        {QStringLiteral("clientId"), clientId},
    };
    // A will is given to the broker when connecting and sent much later, so a time or counters put
    // in it would be out of date by then.
    if (at) {
        object.insert(QStringLiteral("at"), Stamp(*at));
        object.insert(QStringLiteral("queued"), counters.nQueued);
        object.insert(QStringLiteral("dropped"), counters.nDropped);
    }
    return {StationStatusTopic(prefix), Compact(object), true};
}

void AlarmTracker::Forget(int id) {
    m_alarms.remove(id);
}

// Returns true only on a change into an alarm. Rows with event 5, 5, 7, none, 7 give true, false,
// true, false, true: the quiet row clears the record, so the second 7 is new again.
bool AlarmTracker::Update(const StateRow& row) {
    if (row.strState.isEmpty()) {
        return false;
    }
    if (!IsAlarm(row)) {
        m_alarms.remove(row.nId);
        return false;
    }
    // The key decides what counts as the same alarm. For an event only the code matters, so a
    // changed state text is not a new alarm; for a link fault the state text is part of it, so
    // passing from one kind of link fault to another is.
    const QString key = row.nEventCode > 0 ? QStringLiteral("event %1").arg(row.nEventCode)
                                           : QStringLiteral("link ") + row.strState;
    auto previous = m_alarms.find(row.nId);
    if (previous != m_alarms.end() && *previous == key) {
        return false;
    }
    m_alarms.insert(row.nId, key);
    return true;
}

// Answering true also records the row as published at this time, so the caller has to send it.
// With a 60 s interval, a row let through at 0 s is held back at 30 s if unchanged and passes at
// 60 s; a changed row at 65 s passes at once and restarts the interval.
bool StateThrottle::Due(const StateRow& row, Clock::time_point now) {
    auto sameButTime = [](const StateRow& a, const StateRow& b) {
        return a.strName == b.strName && a.strState == b.strState && a.nEventCode == b.nEventCode &&
               a.strMessage == b.strMessage && a.bLinkFault == b.bLinkFault &&
               a.link.bDegraded == b.link.bDegraded;
    };
    auto published = m_published.find(row.nId);
    // The comparison is strict, so with an interval of zero it never holds and each row passes.
    if (published != m_published.end() && sameButTime(published->row, row) &&
        now - published->at < m_interval) {
        return false;
    }
    m_published.insert(row.nId, {row, now});
    return true;
}

// The cases are the return codes of MQTT 3.1.1. Zero means accepted and would come out here as a
// refusal with code 0, so pass refusals only.
QString ConnackReason(int code) {
    switch (code) {
        case 1:
            return QStringLiteral("брокер не поддерживает протокол MQTT 3.1.1");
        case 2:
            return QStringLiteral("брокер отверг идентификатор клиента");
        case 3:
            return QStringLiteral("служба брокера недоступна");
        case 4:
            return QStringLiteral("неверное имя пользователя или пароль");
        case 5:
            // What mosquitto answers to a wrong password as well.
            return QStringLiteral("в доступе отказано (проверьте имя пользователя и пароль)");
        default:
            return QStringLiteral("код отказа %1").arg(code);
    }
}

}  // namespace mqtt
