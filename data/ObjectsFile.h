#pragma once

#include "data/ObservationObject.h"

#include "platform/FileLock.h"
#include "platform/Locks.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// Serialises, within one program, the changes of the object list's event counts and the saves
// of ObjectsConfig.dat between the interface and the workers. Between programs the file's
// FileLock does that.
extern platform::CriticalSection g_csObjectsFile;

// ObjectsConfig.dat: the records of the object list back to back, no header. Programs sharing
// the file never write back a copy read earlier: each save takes the file's lock, reads the
// file as it is now, applies the saver's own changes by identifier and replaces it atomically.
namespace objects_file {

constexpr const char* kFileName = "ObjectsConfig.dat";
inline const QString kWriteError =
    QStringLiteral("Ошибка создания/записи файла конфигурации объектов наблюдения");

// Appends the file's records to objects and raises maxObjectId to the largest identifier
// read. Failures are shown to the operator; records read before a failure stay appended.
// A trailing partial record is reported and dropped; the whole records before it count.
bool Load(const QString& path, QList<ObservationObject>& objects, int& maxObjectId);
// The file as it is now has had its damage (a partial record, doubled identifiers) told by
// other means: Load keeps quiet about it until the file changes.
void NoteDamageReported(const QString& path);
// The identifiers that more than one record holds, in the order they first repeat. Load says
// so once per version of the file; every such record is kept and saved as it is.
QList<int> DuplicateIds(const QList<ObservationObject>& objects);

// Applies the edits that turn baseline (the list as this program last read or saved it) into
// objects to the file as it is now: records whose identifier left the list are deleted, new
// identifiers are appended, changed ports, addresses and names replace the file's, and an
// event count moves by as much as this program moved it; every other record and count stays
// as the file has it. An empty result removes the file. stored receives the file's records
// after the save. A failed save leaves the file whole and says why in errorText; nothing is
// shown to the operator.
// Another program's record is never overwritten: when an edit meets a record that another
// program added or changed since baseline (the same identifier added, the record edited or
// deleted here changed there, or a new port and address that another program's record
// took), nothing is saved and errorText names each such object.
bool SaveEdits(const QString& path, const QList<ObservationObject>& baseline,
               const QList<ObservationObject>& objects, QList<ObservationObject>* stored,
               QString* errorText);

// ObjectsConfig.dat held under its lock for the lifetime of the object: the event count of a
// record as the file has it now, the change of that one count, and a save of a list's edits.
// A program that checks its edits against the file reads, checks and saves under one hold,
// so that no other program's save falls in between.
class LockedFile {
public:
    explicit LockedFile(const QString& path);

    // False when the lock could not be taken or the file not read (see ErrorText).
    bool IsReady() const { return m_bReady; }
    const QString& ErrorText() const { return m_strError; }

    // objects_file::SaveEdits on the file held.
    bool SaveEdits(const QList<ObservationObject>& baseline,
                   const QList<ObservationObject>& objects, QList<ObservationObject>* stored,
                   QString* errorText);

    // The count of the first record with that identifier; nullopt when there is none.
    std::optional<std::uint16_t> EventCount(int id) const;
    // Writes count into the records of that identifier, leaving every other byte of the file
    // as it is, and replaces the file. False when there is no such record or the save failed
    // (errorText says why); replaced tells whether the file holds the new count anyway.
    bool StoreEventCount(int id, std::uint16_t count, QString* errorText, bool* replaced);

private:
    QString m_strPath;
    platform::FileLock m_lock;
    QByteArray m_bytes;
    QString m_strError;
    bool m_bReady = false;
};

}  // namespace objects_file
