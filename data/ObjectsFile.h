#pragma once

#include "data/ObservationObject.h"

#include "platform/Locks.h"

#include <QList>
#include <QString>

// Serialises every save of ObjectsConfig.dat between the interface and the workers; the
// recorder copy holds it from changing a record's event count until the save is done.
extern platform::CriticalSection g_csObjectsFile;

// ObjectsConfig.dat: the records of the object list back to back, no header.
namespace objects_file {

constexpr const char* kFileName = "ObjectsConfig.dat";

// Appends the file's records to objects and raises maxObjectId to the largest identifier
// read. Failures are shown to the operator; records read before a failure stay appended.
// A trailing partial record is reported and dropped; the whole records before it count.
bool Load(const QString& path, QList<ObservationObject>& objects, int& maxObjectId);

// Replaces the file with the list, or removes it when the list is empty. The old file stays
// whole when the save fails (reported to the operator).
bool Save(const QString& path, const QList<ObservationObject>& objects);

}  // namespace objects_file
