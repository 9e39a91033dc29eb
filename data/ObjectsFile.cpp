/*
 * Reads a file of fixed-size object records and writes edits back without undoing what another
 * program stored meanwhile. Load fills a list without taking the lock and tells the operator of
 * damage. LockedFile takes the lock, reads the bytes once, and its writing methods work from that
 * copy, renewing it after each successful write so that later calls build on the new state.
 * SaveEdits merges the list read earlier, the edited list and the records now in the file;
 * StoreEventCount patches the counter bytes alone.
 */
#include "data/ObjectsFile.h"

#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mutex>

platform::CriticalSection g_csObjectsFile;

namespace objects_file {
namespace {

const QString kNotAvailable =
    QStringLiteral("Файл описания конфигурации объектов наблюдения не доступен !");
const QString kReadError =
    QStringLiteral("Ошибка открытия/чтения файла конфигурации объектов наблюдения");

// The result is false in every case, so a caller can show the message and give up in one
// statement.
bool Fail(const QString& text) {
    platform::ShowOperatorMessage(text, platform::MessageIcon::Error);
    return false;
}

// The file is read each time the observation page is shown: its damage is told once for each
// version of the file (same place, size and modification time), not at every read.
bool FirstReportOfThisVersion(const QString& path) {
    // One version is remembered, not a list of them: damage in file A, then in B, then in A again
    // is told three times. The mutex covers the comparison and the update together, so two threads
    // cannot both be first.
    static std::mutex mutex;
    static QByteArray reported;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // Without stat data there is no version to compare, so the damage is told and nothing is
        // remembered.
        return true;
    }
    const QByteArray version = QFile::encodeName(QFileInfo(path).absoluteFilePath()) + ':' +
                               QByteArray::number(qulonglong(info.st_dev)) + ':' +
                               QByteArray::number(qulonglong(info.st_ino)) + ':' +
                               QByteArray::number(qlonglong(info.st_size)) + ':' +
                               QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' +
                               QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
    std::lock_guard lock(mutex);
    if (version == reported) {
        return false;
    }
    reported = version;
    return true;
}

}  // namespace

// Marks the file's present version as told already, so that Load stays silent about its damage;
// whether it was the first report does not matter here.
void NoteDamageReported(const QString& path) {
    FirstReportOfThisVersion(path);
}

// Appends to objects and only raises maxObjectId, so the caller decides what both start from. An
// incomplete last record or doubled identifiers bring a message but still give true; false means
// the file was not available or could not be opened or read.
bool Load(const QString& path, QList<ObservationObject>& objects, int& maxObjectId) {
    QFileInfo info(path);
    // Only a regular file: a FIFO would hold the start until a writer came, a link to a
    // device would be read without end.
    if (!info.exists() || !info.isReadable() || !info.isFile()) {
        return Fail(kNotAvailable);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(kReadError);
    }
    ObjectRecordBytes record;
    for (;;) {
        const qint64 got =
            file.read(reinterpret_cast<char*>(record.data()), ObservationObject::kRecordSize);
        if (got < 0) {
            return Fail(kReadError);
        }
        if (got == 0) {
            break;
        }
        // Past the got bytes the buffer still holds the previous record's data, so decoding a
        // short read would mix two records.
        if (got < ObservationObject::kRecordSize) {
            if (FirstReportOfThisVersion(path)) {
                platform::ShowOperatorMessage(
                    QStringLiteral("Файл %1 оканчивается неполной записью (%2 байт): она пропущена")
                        .arg(QFileInfo(path).fileName(), QString::number(got)));
            }
            break;
        }
        ObservationObject object = DecodeObjectRecord(record);
        if (object.nId > maxObjectId) {
            maxObjectId = object.nId;
        }
        objects.append(object);
    }
    const QList<int> doubled = DuplicateIds(objects);
    if (!doubled.isEmpty() && FirstReportOfThisVersion(path)) {
        QStringList ids;
        for (int id : doubled) {
            ids.append(QString::number(id));
        }
        platform::ShowOperatorMessage(
            QStringLiteral("В файле %1 несколько объектов с одним индексом (%2): все они "
                           "сохраняются как есть, пока администратор не даст им разные индексы")
                .arg(QFileInfo(path).fileName(), ids.join(QStringLiteral("; "))));
    }
    return true;
}

// Lists each doubled identifier once, in the order their second appearances are met: 5, 7, 7, 5, 5
// gives 7, 5.
QList<int> DuplicateIds(const QList<ObservationObject>& objects) {
    QList<int> seen;
    QList<int> doubled;
    for (const ObservationObject& object : objects) {
        if (seen.contains(object.nId)) {
            if (!doubled.contains(object.nId)) {
                doubled.append(object.nId);
            }
        } else {
            seen.append(object.nId);
        }
    }
    return doubled;
}

namespace {

// The file's bytes as they are now; a missing file reads as empty.
bool ReadBytes(const QString& path, QByteArray& bytes, QString* errorText) {
    QFile file(path);
    // Before the first save there is no file; success with no bytes lets that save go on and
    // create it.
    if (!file.exists()) {
        bytes.clear();
        return true;
    }
    if (!QFileInfo(path).isFile()) {
        if (errorText) {
            *errorText = path + QStringLiteral(": не обычный файл");
        }
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText) {
            *errorText = path + QStringLiteral(": ") + file.errorString();
        }
        return false;
    }
    bytes = file.readAll();
    // readAll returns what it got even when it fails, so only error() tells a broken read from a
    // whole one. Part of a file taken for the whole would make the next save drop the other
    // records.
    if (file.error() != QFileDevice::NoError) {
        if (errorText) {
            *errorText = path + QStringLiteral(": ") + file.errorString();
        }
        return false;
    }
    return true;
}

// The loop's bound leaves out an incomplete tail. SaveEdits encodes these records anew and
// compares bytes, so a file with such a tail is rewritten without it even when no object was
// edited.
QList<ObservationObject> DecodeRecords(const QByteArray& bytes) {
    QList<ObservationObject> records;
    for (qsizetype at = 0; at + ObservationObject::kRecordSize <= bytes.size();
         at += ObservationObject::kRecordSize) {
        ObjectRecordBytes record;
        std::memcpy(record.data(), bytes.constData() + at, record.size());
        records.append(DecodeObjectRecord(record));
    }
    return records;
}

// Records follow each other in list order with nothing between them, which is why record i is
// found at i * kRecordSize.
QByteArray EncodeRecords(const QList<ObservationObject>& objects) {
    QByteArray data;
    data.reserve(objects.size() * ObservationObject::kRecordSize);
    for (const ObservationObject& object : objects) {
        const ObjectRecordBytes record = EncodeObjectRecord(object);
        data.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    return data;
}

// Finds the first record where the identifier is doubled. The pointer leads into list and is good
// only while that list lives unchanged.
const ObservationObject* FindId(const QList<ObservationObject>& list, int id) {
    for (const ObservationObject& object : list) {
        if (object.nId == id) {
            return &object;
        }
    }
    return nullptr;
}

// Records are told apart by their identifier and, where a file holds one identifier more than
// once, by which of those records it is (the first, the second...): one record's fields must
// never land on another's.
int OccurrenceAt(const QList<ObservationObject>& list, int index) {
    // Counted from 0: in the identifiers 4, 9, 4 the record at index 2 is occurrence 1 of 4.
    int occurrence = 0;
    for (int k = 0; k < index; ++k) {
        occurrence += list[k].nId == list[index].nId;
    }
    return occurrence;
}

// A template, so that a const list gives a const pointer and a mutable one a pointer to write
// through. The countdown moves only on a matching identifier, because && skips it otherwise; null
// means the list holds fewer such records.
template <typename List>
auto FindOccurrence(List& list, int id, int occurrence) -> decltype(&list[0]) {
    for (auto& object : list) {
        if (object.nId == id && occurrence-- == 0) {
            return &object;
        }
    }
    return nullptr;
}

// The event count and bObserved are left out, so a difference in them alone is neither an edit nor
// a conflict.
bool SameFields(const ObservationObject& a, const ObservationObject& b) {
    return a.nPort == b.nPort && a.nAddress == b.nAddress && a.Name() == b.Name();
}

bool SamePlace(const ObservationObject& a, const ObservationObject& b) {
    return a.nPort == b.nPort && a.nAddress == b.nAddress;
}

// Copies just what SameFields compares. The record in the file keeps its own event count, which
// SaveEdits adjusts separately.
void CopyFields(ObservationObject& to, const ObservationObject& from) {
    to.nPort = from.nPort;
    to.nAddress = from.nAddress;
    std::memcpy(to.szName, from.szName, sizeof to.szName);
}

}  // namespace

bool SaveEdits(const QString& path, const QList<ObservationObject>& baseline,
               const QList<ObservationObject>& objects, QList<ObservationObject>* stored,
               QString* errorText) {
    LockedFile file(path);
    return file.SaveEdits(baseline, objects, stored, errorText);
}

// The read must come after the lock is held: bytes read earlier could be outdated by another
// program's save, which the next write here would then undo. If either step fails, the writing
// methods refuse with m_strError.
LockedFile::LockedFile(const QString& path) : m_strPath(path), m_lock(path) {
    if (!m_lock.IsHeld()) {
        m_strError = m_lock.ErrorText();
        return;
    }
    m_bReady = ReadBytes(path, m_bytes, &m_strError);
}

// A three-way merge: what differs between baseline and objects is this program's edit and is
// replayed on records, the file's present content; a record that differs from its baseline was
// changed elsewhere. Conflicts are all gathered before anything is written, so one of them stops
// the whole save and the operator sees the full list.
bool LockedFile::SaveEdits(const QList<ObservationObject>& baseline,
                           const QList<ObservationObject>& objects,
                           QList<ObservationObject>* stored, QString* errorText) {
    if (!m_bReady) {
        if (errorText) {
            *errorText = m_strError;
        }
        return false;
    }
    const QByteArray before = m_bytes;
    QList<ObservationObject> records = DecodeRecords(before);
    // Each object whose edit here would undo what another program did since baseline.
    QStringList conflicts;
    const auto changedThere = [&conflicts](int id) {
        conflicts.append(QStringLiteral("  объект %1: изменен другой программой").arg(id));
    };
    // Deleted here: the baseline's records that the list no longer holds, the last ones of an
    // identifier first.
    for (int index = static_cast<int>(baseline.size()) - 1; index >= 0; --index) {
        const ObservationObject& old = baseline[index];
        const int occurrence = OccurrenceAt(baseline, index);
        if (FindOccurrence(objects, old.nId, occurrence)) {
            continue;
        }
        // A record that another program has deleted too needs nothing more; one whose fields it
        // has changed is a conflict and stays.
        if (const ObservationObject* record = FindOccurrence(records, old.nId, occurrence)) {
            if (!SameFields(*record, old)) {
                changedThere(old.nId);
                continue;
            }
            // Going backwards keeps the lower occurrence numbers true. With 7, 7 both deleted
            // here, removing the first one first would turn the second into occurrence 0, and the
            // search for occurrence 1 would miss it.
            records.removeAt(record - records.constData());
        }
    }
    // The records this save adds or moves to another port or address, by position.
    QList<qsizetype> placed;
    for (int index = 0; index < objects.size(); ++index) {
        const ObservationObject& object = objects[index];
        const int occurrence = OccurrenceAt(objects, index);
        const ObservationObject* old = FindOccurrence(baseline, object.nId, occurrence);
        const bool fieldsChanged = !old || !SameFields(*old, object);
        // The count is merged as a difference, so events counted by both programs add up: 10 in
        // baseline, 13 here and 12 in the file give 12 + 3 = 15. The cast makes it work modulo
        // 65536: from 65535 to 2 is a move of 3.
        const auto countMove =
            static_cast<std::uint16_t>(object.wEventCount - (old ? old->wEventCount : 0));
        ObservationObject* record = FindOccurrence(records, object.nId, occurrence);
        if (record) {
            // When the file already holds the wanted fields, both programs came to the same result
            // and there is nothing to copy or refuse.
            if (fieldsChanged && !SameFields(*record, object)) {
                if (!old) {
                    conflicts.append(
                        QStringLiteral("  объект %1: добавлен другой программой").arg(object.nId));
                } else if (!SameFields(*record, *old)) {
                    changedThere(object.nId);
                } else {
                    if (!SamePlace(*record, object)) {
                        // A position rather than the pointer, since a later append may move the
                        // list's storage. Positions stay true because nothing is removed after the
                        // first loop.
                        placed.append(record - records.constData());
                    }
                    CopyFields(*record, object);
                }
            }
            // Without a baseline record countMove is the object's whole count, and adding it would
            // count the file's own events twice over.
            if (old) {
                record->wEventCount = static_cast<std::uint16_t>(record->wEventCount + countMove);
            }
        } else if (fieldsChanged) {
            // A record that another program removed comes back only when this program edits
            // it.
            ObservationObject added = object;
            // An added record goes in with bObserved at 0 whatever the list says, but with its
            // event count whole.
            added.bObserved = 0;
            records.append(added);
            placed.append(records.size() - 1);
        }
    }
    // Two objects of this program's list on one port and address are its operator's to
    // settle; a record that another program added or moved there is not.
    for (qsizetype at : placed) {
        for (qsizetype other = 0; other < records.size(); ++other) {
            if (other == at || !SamePlace(records[other], records[at])) {
                continue;
            }
            // Looks the file's record up in this program's list. If object 3 moves here to port 2,
            // address 5 while another program adds object 8 there, 8 is not in objects and the
            // save is refused; had this list held 8 at that place, the save would go on.
            const ObservationObject* known =
                FindOccurrence(objects, records[other].nId, OccurrenceAt(records, int(other)));
            if (!known || !SamePlace(*known, records[other])) {
                conflicts.append(
                    QStringLiteral("  объект %1: порт %2, адрес %3 занят объектом %4 другой "
                                   "программы")
                        .arg(records[at].nId)
                        .arg(records[at].nPort)
                        .arg(records[at].nAddress)
                        .arg(records[other].nId));
                break;
            }
        }
    }
    if (!conflicts.isEmpty()) {
        if (errorText) {
            *errorText = QStringLiteral(
                             "Изменения не сохранены: другая программа изменила объекты после "
                             "того, как они были прочитаны здесь.\n") +
                         conflicts.join(QChar('\n')) +
                         QStringLiteral(
                             "\nПерезапустите программу, чтобы прочитать объекты заново, и "
                             "повторите изменения.");
        }
        return false;
    }
    const QByteArray after = EncodeRecords(records);
    if (stored) {
        *stored = records;
    }
    platform::RemoveStaleTemporaries(m_strPath);
    // Equal bytes need no write, so the file keeps its modification time.
    if (after == before) {
        return true;
    }
    if (records.isEmpty()) {
        // An empty list is kept as no file at all, which ReadBytes reads back as empty. ENOENT
        // means the file is gone already, which is the wanted state.
        if (::unlink(QFile::encodeName(m_strPath).constData()) != 0 && errno != ENOENT) {
            if (errorText) {
                *errorText = QStringLiteral("cannot remove %1: %2")
                                 .arg(m_strPath, QString::fromLocal8Bit(std::strerror(errno)));
            }
            return false;
        }
        m_bytes.clear();
        return true;
    }
    if (!platform::WriteFileAtomically(m_strPath, after, 0644, errorText)) {
        return false;
    }
    // Set only after the write succeeded: the next call on this object takes m_bytes for the
    // file's content without reading it again.
    m_bytes = after;
    return true;
}

// Answers from the bytes in memory, so a count just stored through this object is seen at once.
std::optional<std::uint16_t> LockedFile::EventCount(int id) const {
    const QList<ObservationObject> records = DecodeRecords(m_bytes);
    if (const ObservationObject* record = FindId(records, id)) {
        return record->wEventCount;
    }
    return std::nullopt;
}

// Patches a copy of the bytes instead of encoding records anew, so everything but the count, an
// incomplete tail included, stays as it was. Every record with the identifier gets the same count.
bool LockedFile::StoreEventCount(int id, std::uint16_t count, QString* errorText, bool* replaced) {
    if (replaced) {
        *replaced = false;
    }
    if (!m_bReady) {
        if (errorText) {
            *errorText = m_strError;
        }
        return false;
    }
    // Must agree with the record layout of EncodeObjectRecord and DecodeObjectRecord; another
    // offset would overwrite a different field.
    constexpr int kCountOffset = 44;
    QByteArray after = m_bytes;
    bool found = false;
    const QList<ObservationObject> records = DecodeRecords(m_bytes);
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].nId == id) {
            found = true;
            const qsizetype at = i * ObservationObject::kRecordSize + kCountOffset;
            // Low byte first: 300 is 0x012C and is stored as 0x2C, 0x01.
            after[at] = static_cast<char>(count & 0xFF);
            after[at + 1] = static_cast<char>(count >> 8);
        }
    }
    if (!found) {
        if (errorText) {
            *errorText = QStringLiteral("%1: no object %2").arg(m_strPath, QString::number(id));
        }
        return false;
    }
    platform::RemoveStaleTemporaries(m_strPath);
    // The file holds this count already, so replaced is reported true without a write.
    if (after == m_bytes) {
        if (replaced) {
            *replaced = true;
        }
        return true;
    }
    if (!platform::WriteFileAtomically(m_strPath, after, 0644, errorText, replaced)) {
        return false;
    }
    m_bytes = after;
    return true;
}

}  // namespace objects_file
