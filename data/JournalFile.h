#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The two append-only text logs: Journal_%d.txt per observation object and UserActions.txt.
// Lines are Windows-1251 and end with CR LF. A log is only ever appended to: an existing file
// keeps its history whatever its permissions, and a failed append leaves it as it was.
namespace journal_file {

constexpr const char* kActionLogFileName = "UserActions.txt";

QString JournalFileName(int objectId);

// "%d, %s, %s, %s, %s": the columns of an event met by polling or a reset (message before
// state) and of an entry copied from a recorder (state before message).
QString FormatEventLine(int id, const QString& name, const QString& message, const QString& state,
                        const QString& time);
QString FormatRecorderLine(int id, const QString& name, const QString& state,
                           const QString& message, const QString& time);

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

// Appends the lines to a journal file; a failure shows the journal message with the file's
// name and returns false.
bool AppendJournalLines(const QString& path, const QList<QString>& lines);

// Appends one line to the action log; a failure shows the action-log message.
bool AppendActionLine(const QString& path, const QString& line);

}  // namespace journal_file
