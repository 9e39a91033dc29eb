#pragma once

#include "comm/ResultRecords.h"
#include "data/JournalRow.h"

#include <QList>
#include <QString>

// A unit's row together with where the unit sits: its port and its address on the line.
struct UnitReport {
    StateRow row;
    int nPort = 0;
    int nAddress = 0;
    // The unit's shelf as the row is reported: its end (ms since the epoch, 0 for none) and
    // reason.
    qint64 nShelvedUntilMs = 0;
    QString strShelfReason = QString();
};

// An operator's step on a unit's alarm, a shelf ending by itself, or a standing alarm ended
// because its unit is no longer polled.
struct AlarmHandling {
    enum class Step { Acknowledged, Shelved, Unshelved, ShelfExpired, PollingEnded };
    Step step = Step::Acknowledged;
    // The operator (empty for a shelf that ended by itself) and when.
    QString strBy;
    qint64 nAtMs = 0;
    // A shelf's end and reason.
    qint64 nShelvedUntilMs = 0;
    QString strReason;
};

// Whoever passes on what the station sees (a broker publisher). The poll threads, the command
// workers and the journal call it directly, on their own threads and with the port's lock
// held: an implementation only takes a copy and returns, it never waits for anything.
class IStationFeed {
public:
    enum class PortState { Polling, Failed, Stopped };

    virtual ~IStationFeed() = default;

    // A unit's row as soon as its reply is decoded, when its alarm window gets it; the
    // cycle's PollCycle carries it again.
    virtual void UnitRow(int port, const UnitReport& unit) {
        static_cast<void>(port);
        static_cast<void>(unit);
    }
    // The rows of one poll cycle of a port, in the order of the alarm window.
    virtual void PollCycle(int port, const QList<UnitReport>& units) = 0;
    // A line appended to an object's journal by polling or a reset, as its row (the line's
    // text is line.Format()); unit.row holds the same fields.
    virtual void JournalLine(const UnitReport& unit, const JournalRow& line) = 0;
    // The lines a recorder copy appended to the object's journal, as rows in the order
    // appended; of unit.row only the identifier and the name are set.
    virtual void RecorderLines(const UnitReport& unit, const QList<JournalRow>& lines) = 0;
    // Polling of the port began (Polling), found the port unusable (Failed, text says why) or
    // ended (Stopped).
    virtual void PortStatus(int port, PortState state, const QString& text) = 0;
    // An alarm acknowledged, or a unit's shelf set or ended (GUI thread).
    virtual void AlarmHandled(const UnitReport& unit, const AlarmHandling& handling) {
        static_cast<void>(unit);
        static_cast<void>(handling);
    }
};

// Two feeds as one (the broker publisher and the Modbus server); either may be null.
class CStationFeedPair : public IStationFeed {
public:
    CStationFeedPair(IStationFeed* first, IStationFeed* second) : m_feeds{first, second} {}

    void UnitRow(int port, const UnitReport& unit) override {
        Each([&](IStationFeed& feed) { feed.UnitRow(port, unit); });
    }
    void PollCycle(int port, const QList<UnitReport>& units) override {
        Each([&](IStationFeed& feed) { feed.PollCycle(port, units); });
    }
    void JournalLine(const UnitReport& unit, const JournalRow& line) override {
        Each([&](IStationFeed& feed) { feed.JournalLine(unit, line); });
    }
    void RecorderLines(const UnitReport& unit, const QList<JournalRow>& lines) override {
        Each([&](IStationFeed& feed) { feed.RecorderLines(unit, lines); });
    }
    void PortStatus(int port, PortState state, const QString& text) override {
        Each([&](IStationFeed& feed) { feed.PortStatus(port, state, text); });
    }
    void AlarmHandled(const UnitReport& unit, const AlarmHandling& handling) override {
        Each([&](IStationFeed& feed) { feed.AlarmHandled(unit, handling); });
    }

private:
    template <typename Call>
    void Each(const Call& call) {
        for (IStationFeed* feed : m_feeds) {
            if (feed) {
                call(*feed);
            }
        }
    }

    IStationFeed* m_feeds[2];
};
