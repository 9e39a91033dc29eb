#pragma once

#include "app/StationFeed.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <chrono>
#include <optional>

// What the station publishes, as topics and JSON payloads. Pure functions: the time of
// publication is passed in. With the prefix P:
//
//   P/status               the workstation: online, or offline (also its last will)  retained
//   P/port/<n>/status      polling of COMn: polling, failed, stopped                  retained
//   P/unit/<id>/state      the unit's row of the last poll cycle                      retained
//   P/unit/<id>/alarm      the row that turned into an alarm; an operator's acknowledgement
//                          or a shelf set or ended, with "handling"
//   P/unit/<id>/journal    a line appended to the unit's journal
//
// Everything goes with QoS 1.
namespace mqtt {

inline constexpr int kQos = 1;

struct OutgoingMessage {
    QByteArray topic;
    QByteArray payload;
    bool bRetain = false;

    bool operator==(const OutgoingMessage&) const = default;
};

QByteArray StationStatusTopic(const QString& prefix);
QByteArray PortStatusTopic(const QString& prefix, int port);
QByteArray UnitTopic(const QString& prefix, int id, const char* leaf);

// The unit's row as published on its state topic; nullopt for a row that carries nothing yet
// (a unit with no reply so far has an empty state), which would only blank a good retained one.
std::optional<OutgoingMessage> StateMessage(const QString& prefix, const UnitReport& unit,
                                            const QDateTime& at);
// The row on the unit's alarm topic, with "kind": "event" or "link".
OutgoingMessage AlarmMessage(const QString& prefix, const UnitReport& unit, const QDateTime& at);
// An operator's step on the unit's alarm, on its alarm topic: the row as the alarm showed it,
// "handling": "acknowledged", "shelved", "unshelved", "shelf-expired" or "polling-ended" (the
// unit is no longer polled, so its alarm no longer stands), "by" and "at" of the step, and a
// shelf's "until" and "reason".
OutgoingMessage AlarmHandlingMessage(const QString& prefix, const UnitReport& unit,
                                     const AlarmHandling& handling);
// A journal line: the unit, the line's fields, the line itself and whether a recorder copy
// wrote it.
OutgoingMessage JournalMessage(const QString& prefix, const UnitReport& unit,
                               const JournalRow& line, const QDateTime& at);
OutgoingMessage PortStatusMessage(const QString& prefix, int port, IStationFeed::PortState state,
                                  const QString& text, const QDateTime& at);

struct StationCounters {
    qint64 nQueued = 0;
    qint64 nDropped = 0;
};
// The workstation's status; the offline one (without time or counters) is also the will the
// broker publishes when the workstation vanishes without a word.
OutgoingMessage StationStatusMessage(const QString& prefix, const QString& clientId, bool online,
                                     const std::optional<QDateTime>& at = std::nullopt,
                                     const StationCounters& counters = {});

// Remembers each unit's alarm so that an alarm is published once, when the row turns into it,
// not on every cycle that still shows it.
class AlarmTracker {
public:
    // True when the row is an alarm (an event code, or a lost link: "Нет связи", "Ошиб.КС")
    // and the unit's previous row was quiet or showed another alarm. A row with no state
    // (no reply yet) tells nothing and changes nothing.
    bool Update(const StateRow& row);
    // The unit is no longer polled: its next alarm row is a new alarm again.
    void Forget(int id);

private:
    QHash<int, QString> m_alarms;
};

bool IsAlarm(const StateRow& row);

// Decides which state rows go out: a unit's first row, and a row that differs from the one
// last published for the unit in anything but its time, at once; an unchanged row once the
// interval has passed, so that the retained state stays fresh without a message on every
// poll cycle. An interval of zero lets every row through.
class StateThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit StateThrottle(std::chrono::milliseconds interval) : m_interval(interval) {}
    bool Due(const StateRow& row, Clock::time_point now);

private:
    struct Published {
        StateRow row;
        Clock::time_point at;
    };
    std::chrono::milliseconds m_interval;
    QHash<int, Published> m_published;
};

// The broker's reason for refusing a connection (its CONNACK code), for the operator.
QString ConnackReason(int code);

}  // namespace mqtt
