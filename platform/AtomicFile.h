#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file at path with data so that, whatever happens, the path holds either the
// old content or the whole new one, and no reader ever sees a half-written file: the data go
// to a temporary file of a unique name ("<path>.tmp.XXXXXX") in the same folder, are flushed
// to disk, the temporary file is renamed over the old one and the folder is flushed. Two
// programs saving at once each write their own temporary file.
//
// On failure errorText (when given) says why. replaced (when given) tells whether the path
// already holds the new content: a failed flush of the folder after the rename is reported,
// but the new content is in place.
bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode = 0644,
                         QString* errorText = nullptr, bool* replaced = nullptr);

// The same replacement written piece by piece, for what is too large to hold at once (an
// export): every write is checked whole, and Commit flushes the copy to disk before it takes
// the path, so a full disk fails the save and leaves the old file, never an empty or a short
// one. A writer dropped without Commit removes its copy.
class AtomicWriter {
public:
    explicit AtomicWriter(const QString& path, mode_t mode = 0644);
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    // Creates the copy beside the path; false (ErrorText says why) when it cannot.
    bool Open();
    bool Write(const QByteArray& data);
    // Flushes the copy, renames it over the path and flushes the folder. replaced (when given)
    // tells whether the path holds the new content even though a later step failed.
    bool Commit(bool* replaced = nullptr);
    // Drops the copy; the path keeps what it held.
    void Cancel();
    QString ErrorText() const { return m_strError; }

private:
    bool Fail(const QString& what);

    QString m_strPath;
    mode_t m_mode;
    QByteArray m_temporary;
    int m_fd = -1;
    QString m_strError;
};

// Removes the temporary files that saves of path killed before their rename left behind
// (also the fixed "<path>.tmp" of older versions). Only for a caller holding the file's
// FileLock: a temporary file of a save in progress elsewhere would go too.
void RemoveStaleTemporaries(const QString& path);

// The whole save of a file that only ever changes as a whole: takes its FileLock, removes
// stale temporaries and writes it atomically; RemoveFile deletes it the same way (a missing
// file is no failure).
bool ReplaceFile(const QString& path, const QByteArray& data, mode_t mode = 0644,
                 QString* errorText = nullptr);
bool RemoveFile(const QString& path, QString* errorText = nullptr);

}  // namespace platform
