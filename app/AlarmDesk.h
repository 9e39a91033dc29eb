#pragma once

#include "alarms/AlarmBook.h"
#include "app/StationFeed.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// What the desk needs of the application: who acts, the action log, the objects' names, the
// station feed and where the shelves are kept.
class IAlarmDeskHost {
public:
    virtual QString UserName() const = 0;
    virtual int UserGroup() const = 0;
    virtual void LogUserAction(const QString& action) = 0;
    virtual QString GetObjectNameById(int id) const = 0;
    virtual IStationFeed* StationFeed() const = 0;
    virtual UnitReport ReportOf(const StateRow& row, int port) const = 0;
    virtual QString DataFilePath(const QString& fileName) const = 0;

protected:
    ~IAlarmDeskHost() = default;
};

// The station's alarm management: the alarm book fed by every port's poll thread, and the
// operator's acknowledgements and shelves, each written to the action log; the shelves kept
// in the data folder across restarts. Safe from any thread; Changed() reaches the windows
// queued whenever what they show of it changed.
class AlarmDesk : public QObject {
    Q_OBJECT

public:
    explicit AlarmDesk(IAlarmDeskHost& app);

    // From a poll thread: see alarms::AlarmBook::Observe. A cleared alarm that goes from the
    // book unacknowledged, past its limit, is written to the action log.
    AlarmAttention Observe(int port, const StateRow& row);
    // The port (or its one unit) is no longer polled: its standing alarms end, told to the
    // station feed as ended, so the windows, the summary, the broker and the Modbus registers
    // stop telling of alarms that nothing watches.
    void EndPolling(int port, std::optional<int> id = std::nullopt);

    alarms::RowMark MarkOf(int port, int id) const;
    std::uint64_t NewestSerialOf(int port, int id) const;
    std::optional<alarms::Shelf> ShelfOf(int id) const;
    std::vector<alarms::Alarm> Summary() const;
    alarms::Counts Tally() const;
    // Alarms started in the last ten minutes when that is a flood, else 0.
    int Flood() const;
    alarms::Figures ReviewFigures() const;

    // Acknowledges, in the logged-in operator's name, the alarms the operator was shown: of
    // each unit those up to the one its view showed, or each alarm of a summary row. One
    // action-log line for each alarm; the number acknowledged.
    int Acknowledge(const QList<alarms::SeenUnit>& units);
    int AcknowledgeAlarms(const QList<std::uint64_t>& serials);
    // Only engineers and administrators (groups 1 and 3) shelve.
    bool MayShelve() const;
    // Shelves the unit until the time given (ms since the epoch) and saves the shelves; the
    // problem, in the operator's language, or nothing when done.
    std::optional<QString> Shelve(int id, qint64 untilMs, const QString& reason);
    // Takes the unit's shelf off by hand; false when it had none or the shelves could not be
    // saved (then the problem is shown).
    bool Unshelve(int id);
    // Ends the shelves whose time has come, each logged; the timer of the windows calls it.
    void ExpireShelves();

    // Reads the shelves of the data folder; problems of a damaged file, each one line, are
    // returned for the operator (nothing stored is changed by reading).
    QStringList LoadShelves();

    // The clocks, for tests: the wall clock in ms since the epoch, and the monotonic one the
    // shelves run on, in ms.
    std::function<qint64()> m_fnNow;
    std::function<qint64()> m_fnMonotonicNow;

signals:
    void Changed();

private:
    qint64 Now() const;
    qint64 MonotonicNow() const;
    // Cleared alarms the book let go unacknowledged, past its limit, each to the action log
    // (written after the book's lock is let go: the ports' threads wait on it).
    void LogDropped(const std::vector<alarms::Alarm>& dropped);
    // Logs and publishes what the operator acknowledged.
    int TellAcknowledged(const std::vector<alarms::Alarm>& acknowledged);
    // Saves the shelves as the book has them; the reason it could not, or nothing.
    std::optional<QString> SaveShelves();
    void NoteChange();
    // The unit's standing alarm as a row, or its identifier and name.
    StateRow UnitRow(int id) const;
    // Tells the station feed (the broker) of an operator's step.
    // port 0: wherever the unit's identifier is found first.
    void Publish(const StateRow& row, int port, const AlarmHandling& handling);

    IAlarmDeskHost& m_app;
    mutable std::mutex m_mutex;
    alarms::AlarmBook m_book;
};
