#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// The two append-only text logs: Journal_%d.txt per observation object and UserActions.txt.
// Lines are Windows-1251 and end with CR LF. A log is only ever appended to: an existing file
// keeps its history whatever its permissions, and a failed append leaves it as it was. What a
// journal line holds, and how it is written and read, is JournalRow's (JournalRow.h).
namespace journal_file {

constexpr const char* kActionLogFileName = "UserActions.txt";

QString JournalFileName(int objectId);

// The computer's local time as journals, the action log and lost-unit rows show it:
// "%d/%m/%Y %H:%M:%S"; empty for an invalid time.
QString FormatLocalTime(const QDateTime& time);

// "%d, %s, %s, %s" with the local time as "%d/%m/%Y %H:%M:%S" (empty for an invalid time).
QString FormatActionLine(int group, const QString& userName, const QString& action,
                         const QDateTime& time);

// Appends the lines (CR LF added) to a log file; false when it could not, nothing shown.
// A symbolic link at the path is never followed, and only a regular file is written.
bool AppendLines(const QString& path, const QList<QString>& lines);

// Where an append put its lines: the file's size before and after it.
struct AppendedRange {
    qint64 nFrom = 0;
    qint64 nTo = 0;
};
// AppendLines that tells where the lines went, so that they can be taken back.
std::optional<AppendedRange> AppendLinesTakeable(const QString& path, const QList<QString>& lines);
// Why the calling thread's last failed append failed, in the operator's words (a link or a
// non-regular file at the log's path, a full disk, no permission); empty after a success.
QString LastAppendFailure();
// Cuts the file back to its size before the append, provided nothing was appended after it;
// false (file untouched) when it cannot.
bool TakeBack(const QString& path, const AppendedRange& range);

// The journal message with the file's name and, on a line of its own, the reason (such as
// LastAppendFailure()) when there is one.
QString JournalWriteError(const QString& path, const QString& reason);

// Appends the lines to a journal file; a failure is posted as a notice (the journal message
// with the file's name) and returns false. Poll threads append while they hold their line, so
// nothing here waits for the operator.
bool AppendJournalLines(const QString& path, const QList<QString>& lines);

// Appends one line to the action log; a failure is posted as a notice (the action-log
// message), for the same reason.
bool AppendActionLine(const QString& path, const QString& line);

// The record a commit keeps beside a journal from before its append until its count is
// stored: "<journal size before the append> <count being stored>\n".
QString CommitIntentPath(const QString& journal);
// Writes and syncs the record; false, with the reason in errorText, when it could not.
bool WriteCommitIntent(const QString& journal, qint64 journalSize, std::uint16_t newCount,
                       QString* errorText);
// Settles a commit that a killed program left behind. Only under the locks that every commit
// holds: a commit in flight has its record too. Unless storedCount (nullopt when the object
// has no record in the objects file) is the count that commit was storing, its append is cut
// off; then the record is removed. False, with the reason in errorText, when the append could
// not be cut or the record not removed.
bool RecoverCommit(const QString& journal, std::optional<std::uint16_t> storedCount,
                   QString* errorText);

// The mark kept beside a journal while a unit's spent event flag is owed to it (see
// ICommContext::SetEventOwed): an empty file.
QString OwedEventPath(const QString& journal);
// Creates (owed) or removes the mark; false when that failed. Never through a link.
bool SetEventOwedMark(const QString& journal, bool owed);
bool EventOwedMark(const QString& journal);

}  // namespace journal_file
