#pragma once

#include "comm/ResultRecords.h"
#include "data/ObservationObject.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the communication code needs of the application: the object list, the event rules'
// messages, the journals and the objects file. The application context implements it; tests
// may use their own.
class ICommContext {
public:
    virtual ~ICommContext() = default;

    // The objects in list order. Workers change only wEventCount of their port's objects.
    virtual QList<ObservationObject>& Objects() = 0;
    virtual QString GetRuleMessage(int id) const = 0;
    // Appends a polling or reset line to the object's journal; failures are reported inside.
    virtual void WriteJournal(const StateRow& row) = 0;
    // Appends already formatted lines (without line ends) to the object's journal file, as the
    // recorder copy does; false when the file could not be written (not reported inside).
    virtual bool AppendJournalLines(int objectId, const QStringList& lines) = 0;
    // Saves the objects file (takes g_csObjectsFile itself).
    virtual bool SaveObjects() = 0;
};
