#pragma once

#include "comm/AlarmAttention.h"
#include "comm/ResultRecords.h"
#include "data/ObservationObject.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// What the communication code needs of the application: the object list, the event rules'
// messages, the journals and the objects file. The application context implements it; tests
// may use their own.
class ICommContext {
public:
    virtual ~ICommContext() = default;

    // The objects in list order. Workers read them through this const view only, so that no
    // worker ever detaches or reallocates the list another port's worker is reading.
    virtual const QList<ObservationObject>& Objects() const = 0;
    // The one change workers make to the list: an object's event count. Taken under
    // g_csObjectsFile, as every save of the list is.
    virtual void SetEventCount(int objectIndex, std::uint16_t count) = 0;
    virtual QString GetRuleMessage(int id) const = 0;
    // Appends a polling or reset line to the object's journal; false when the line was not
    // stored (reported inside), so that an event is counted only once it is in the journal.
    virtual bool WriteJournal(const StateRow& row) = 0;

    enum class CopyOutcome { Done, JournalFailed, CountFailed };
    // The recorder copy's journal append and event-count save as one step. linesAfter gives
    // the journal rows of the entries after the count that is stored now, which another
    // program may have moved; their lines are appended to the object's journal and newCount
    // becomes the object's count, in the list and in the objects file.
    // When the count cannot be stored the lines are taken back (CountFailed); a journal that
    // cannot be appended to gives JournalFailed; in both cases the journal and the count stay
    // as they were. Nothing is shown to the operator here: the reason lands in *error (when
    // given) for the caller to tell without holding its line, since a box held under the
    // objects file's locks would stop every other port's journalling.
    virtual CopyOutcome CommitRecorderCopy(
        int objectIndex, std::uint16_t newCount,
        const std::function<QList<JournalRow>(std::uint16_t storedCount)>& linesAfter,
        QString* error = nullptr) = 0;
    // A polled or reset event's journal line and its count as one step, as for a copy: the
    // line is appended and synced first, then newCount is stored in the objects file; a count
    // that cannot be stored takes the line back. Failures as for CommitRecorderCopy.
    virtual CopyOutcome CommitJournalEvent(int objectIndex, const StateRow& row,
                                           std::uint16_t newCount, QString* error = nullptr) = 0;
    // Notes a row of the port's poll for alarm management and says what it asks of the
    // operator (see AlarmAttention). Without alarm management nothing remembers an alarm:
    // every alarm row is announced.
    virtual AlarmAttention ObserveAlarm(int port, const StateRow& row) {
        static_cast<void>(port);
        static_cast<void>(row);
        return AlarmAttention::Announce;
    }
    // A unit's event flag was spent and its event is not journalled yet (owed), or the
    // journal has caught up (not owed). Kept beside the object's journal, so that a program
    // stopped in between (killed, a power cut) has the next one read the unit's counter when
    // it starts polling, instead of leaving the event in the recorder until the unit records
    // another. Without a data folder nothing is kept.
    virtual void SetEventOwed(int objectIndex, bool owed) {
        static_cast<void>(objectIndex);
        static_cast<void>(owed);
    }
    virtual bool EventOwed(int objectIndex) const {
        static_cast<void>(objectIndex);
        return false;
    }
    // Stores the object's event count, as the list has it, in its record of the objects file
    // as the file is now; false when it could not, with the reason in *error (not shown here).
    virtual bool SaveEventCount(int objectIndex, QString* error = nullptr) = 0;
};
