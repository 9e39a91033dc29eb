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

class CMainApp;

// The station's alarm management: the alarm book fed by every port's poll thread, and the
// operator's acknowledgements and shelves, each written to the action log; the shelves kept
// in the data folder across restarts. Safe from any thread; Changed() reaches the windows
// queued whenever what they show of it changed.
class AlarmDesk : public QObject {
    Q_OBJECT

public:
    explicit AlarmDesk(CMainApp& app);

    // From a poll thread: see alarms::AlarmBook::Observe. A cleared alarm that goes from the
    // book unacknowledged, past its limit, is written to the action log.
    bool Observe(int port, const StateRow& row);

    alarms::RowMark MarkOf(int id) const;
    std::optional<alarms::Shelf> ShelfOf(int id) const;
    std::vector<alarms::Alarm> Summary() const;
    alarms::Counts Tally() const;
    // Alarms started in the last ten minutes when that is a flood, else 0.
    int Flood() const;
    alarms::Figures ReviewFigures() const;

    // Acknowledges the units' alarms in the logged-in operator's name, one action-log line for
    // each alarm; the number acknowledged.
    int Acknowledge(const QList<int>& ids);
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

    // The clock, for tests: ms since the epoch.
    std::function<qint64()> m_fnNow;

signals:
    void Changed();

private:
    qint64 Now() const;
    // Saves the shelves as the book has them; the reason it could not, or nothing.
    std::optional<QString> SaveShelves();
    void NoteChange();
    // The unit's standing alarm as a row, or its identifier and name.
    StateRow UnitRow(int id) const;
    // Tells the station feed (the broker) of an operator's step.
    void Publish(const StateRow& row, const AlarmHandling& handling);

    CMainApp& m_app;
    mutable std::mutex m_mutex;
    alarms::AlarmBook m_book;
};
