#include "data/JournalFile.h"

#include "platform/OperatorMessages.h"
#include "platform/TextCodec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace journal_file {
namespace {

thread_local QString t_lastFailure;
// Not an errno value: what stands at the log's path is not a regular file.
constexpr int kNotRegularFile = -1;

// Why an append failed, in the operator's words.
QString FailureReason(int error) {
    switch (error) {
        case ELOOP:
            return QStringLiteral("на его месте символическая ссылка, запись по ней запрещена");
        case kNotRegularFile:
        case ENXIO:  // a FIFO nobody reads, opened without waiting
            return QStringLiteral("на его месте не обычный файл");
        case EISDIR:
            return QStringLiteral("на его месте каталог");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("нет места на диске");
        case EACCES:
        case EPERM:
            return QStringLiteral("нет доступа");
        case EROFS:
            return QStringLiteral("файловая система только для чтения");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

bool Failed(int error) {
    t_lastFailure = FailureReason(error);
    return false;
}

// Appends data in one write under an exclusive lock, so a tool writing the same journal
// cannot interleave. A partial write is cut off again: the file keeps only whole lines.
// A link planted at the log's name is not followed (it would append to, or create, any file
// the program may write), nor is anything but a regular file written (a FIFO would hang).
bool AppendBytes(const QString& path, const QByteArray& data, AppendedRange* range = nullptr) {
    t_lastFailure.clear();
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Failed(errno);
    }
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        const int error = S_ISREG(before.st_mode) ? errno : kNotRegularFile;
        ::close(fd);
        return Failed(error);
    }
    bool ok = ::flock(fd, LOCK_EX) == 0;
    ok = ok && ::fstat(fd, &before) == 0;
    int error = ok ? 0 : errno;
    qsizetype done = 0;
    while (ok && done < data.size()) {
        const ssize_t written =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            ok = false;
            break;
        }
        done += written;
    }
    // A batch that may have to be taken back is on disk before the change that it goes with.
    if (ok && range && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && range) {
        *range = {before.st_size, before.st_size + done};
    }
    if (!ok && done > 0) {
        // The failure is reported whether or not the cut succeeds.
        const int cut = ::ftruncate(fd, before.st_size);
        (void)cut;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    return ok || Failed(error);
}

// A control character inside a field (a line break above all) would start a forged line: each
// becomes a blank, so one call writes exactly one line per entry.
QByteArray Lines(const QList<QString>& lines) {
    QByteArray data;
    for (QString line : lines) {
        for (QChar& c : line) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                c = QChar(' ');
            }
        }
        data += platform::EncodeCp1251Lossy(line) + "\r\n";
    }
    return data;
}

// The reason as a line of its own under the fixed text, so the text itself stays recognisable.
QString Because() {
    return t_lastFailure.isEmpty() ? QString() : QStringLiteral("\n") + t_lastFailure;
}

}  // namespace

QString JournalFileName(int objectId) {
    return QStringLiteral("Journal_%1.txt").arg(objectId);
}

QString FormatLocalTime(const QDateTime& time) {
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))
                          : QString();
}

QString FormatActionLine(int group, const QString& userName, const QString& action,
                         const QDateTime& time) {
    return QStringLiteral("%1, %2, %3, %4")
        .arg(QString::number(group), userName, action, FormatLocalTime(time));
}

bool AppendLines(const QString& path, const QList<QString>& lines) {
    return AppendBytes(path, Lines(lines));
}

std::optional<AppendedRange> AppendLinesTakeable(const QString& path, const QList<QString>& lines) {
    AppendedRange range;
    if (!AppendBytes(path, Lines(lines), &range)) {
        return std::nullopt;
    }
    return range;
}

QString LastAppendFailure() {
    return t_lastFailure;
}

bool TakeBack(const QString& path, const AppendedRange& range) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat now {};
    bool ok = ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &now) == 0 && now.st_size == range.nTo &&
              ::ftruncate(fd, range.nFrom) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0) {
        ok = false;
    }
    return ok;
}

QString JournalWriteError(const QString& path, const QString& reason) {
    return QStringLiteral("Ошибка записи журнального файла ") + QFileInfo(path).fileName() +
           QStringLiteral(" !") + (reason.isEmpty() ? QString() : QStringLiteral("\n") + reason);
}

bool AppendJournalLines(const QString& path, const QList<QString>& lines) {
    if (AppendLines(path, lines)) {
        return true;
    }
    platform::PostOperatorNotice(JournalWriteError(path, t_lastFailure),
                                 platform::MessageIcon::Error);
    return false;
}

bool AppendActionLine(const QString& path, const QString& line) {
    if (AppendBytes(path, Lines({line}))) {
        return true;
    }
    platform::PostOperatorNotice(
        QStringLiteral("Ошибка записи файла аварийных сообщений !") + Because(),
        platform::MessageIcon::Error);
    return false;
}

QString OwedEventPath(const QString& journal) {
    return journal + QStringLiteral(".owed");
}

bool SetEventOwedMark(const QString& journal, bool owed) {
    const QByteArray path = QFile::encodeName(OwedEventPath(journal));
    if (!owed) {
        return ::unlink(path.constData()) == 0 || errno == ENOENT;
    }
    // A kill leaves the page cache; a power cut may lose the mark, as it may the flag itself.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    return ::close(fd) == 0;
}

bool EventOwedMark(const QString& journal) {
    struct stat info {};
    return ::lstat(QFile::encodeName(OwedEventPath(journal)).constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

QString CommitIntentPath(const QString& journal) {
    return journal + QStringLiteral(".intent");
}

bool WriteCommitIntent(const QString& journal, qint64 journalSize, std::uint16_t newCount,
                       QString* errorText) {
    const QString path = CommitIntentPath(journal);
    const QByteArray text =
        QByteArray::number(journalSize) + ' ' + QByteArray::number(newCount) + '\n';
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
        if (written != text.size()) {
            error = written < 0 ? errno : ENOSPC;
        } else if (::fsync(fd) != 0) {
            error = errno;
        }
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
    }
    if (error == 0) {
        return true;
    }
    // A record cut short must not outlive the commit that failed to write it.
    if (fd >= 0) {
        QFile::remove(path);
    }
    if (errorText) {
        *errorText = QFileInfo(path).fileName() + QStringLiteral(": ") + FailureReason(error);
    }
    return false;
}

bool RecoverCommit(const QString& journal, std::optional<std::uint16_t> storedCount,
                   QString* errorText) {
    const QString intent = CommitIntentPath(journal);
    QFile file(intent);
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray record = file.readAll();
    file.close();
    // Only a whole record (its line end written) counts: a torn one could read as a shorter
    // number, and it was being written before anything was appended.
    const QList<QByteArray> fields =
        record.endsWith('\n') ? record.trimmed().split(' ') : QList<QByteArray>();
    bool sizeOk = false;
    bool countOk = false;
    const qint64 size = fields.size() == 2 ? fields[0].toLongLong(&sizeOk) : 0;
    const uint count = fields.size() == 2 ? fields[1].toUInt(&countOk) : 0;
    if (sizeOk && countOk && size >= 0 && (!storedCount || *storedCount != count)) {
        // Under the journal's own lock, so that an append running beside it is never cut in
        // the middle of its line.
        const int fd =
            ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat now {};
        bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &now) == 0;
        const bool longer = ok && now.st_size > size;
        ok = ok && (!longer || (::ftruncate(fd, size) == 0 && ::fsync(fd) == 0));
        int error = ok ? 0 : errno;
        if (fd >= 0 && ::close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        // A journal that is gone holds nothing to cut.
        if (!ok && !(fd < 0 && error == ENOENT)) {
            if (errorText) {
                *errorText =
                    QFileInfo(journal).fileName() +
                    QStringLiteral(": не удалены строки, счетчик событий которых не сохранен: ") +
                    FailureReason(error);
            }
            return false;
        }
        if (longer) {
            platform::LogDiagnostic(QStringLiteral("%1: записи, счетчик событий которых не был "
                                                   "сохранен, удалены из журнала")
                                        .arg(journal));
        }
    }
    if (!file.remove()) {
        if (errorText) {
            *errorText = QFileInfo(intent).fileName() + QStringLiteral(": ") + file.errorString();
        }
        return false;
    }
    return true;
}

}  // namespace journal_file
