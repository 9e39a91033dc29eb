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

namespace journal_file {
namespace {

// Appends data in one write under an exclusive lock, so a tool writing the same journal
// cannot interleave. A partial write is cut off again: the file keeps only whole lines.
bool AppendBytes(const QString& path, const QByteArray& data, AppendedRange* range = nullptr) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ::flock(fd, LOCK_EX) == 0;
    struct stat before {};
    ok = ok && ::fstat(fd, &before) == 0;
    qsizetype done = 0;
    while (ok && done < data.size()) {
        const ssize_t written =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ok = false;
            break;
        }
        done += written;
    }
    // A batch that may have to be taken back is on disk before the change that it goes with.
    ok = ok && (!range || ::fsync(fd) == 0);
    if (ok && range) {
        *range = {before.st_size, before.st_size + done};
    }
    if (!ok && done > 0) {
        // The failure is reported whether or not the cut succeeds.
        const int cut = ::ftruncate(fd, before.st_size);
        (void)cut;
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    return ok;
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

}  // namespace

QString JournalFileName(int objectId) {
    return QStringLiteral("Journal_%1.txt").arg(objectId);
}

QString FormatEventLine(int id, const QString& name, const QString& message, const QString& state,
                        const QString& time) {
    return QStringLiteral("%1, %2, %3, %4, %5")
        .arg(QString::number(id), name, message, state, time);
}

QString FormatRecorderLine(int id, const QString& name, const QString& state,
                           const QString& message, const QString& time) {
    return FormatEventLine(id, name, state, message, time);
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

bool TakeBack(const QString& path, const AppendedRange& range) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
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

bool AppendJournalLines(const QString& path, const QList<QString>& lines) {
    if (AppendLines(path, lines)) {
        return true;
    }
    platform::ShowOperatorMessage(QStringLiteral("Ошибка записи журнального файла ") +
                                      QFileInfo(path).fileName() + QStringLiteral(" !"),
                                  platform::MessageIcon::Error);
    return false;
}

bool AppendActionLine(const QString& path, const QString& line) {
    if (AppendBytes(path, Lines({line}))) {
        return true;
    }
    platform::ShowOperatorMessage(QStringLiteral("Ошибка записи файла аварийных сообщений !"),
                                  platform::MessageIcon::Error);
    return false;
}

}  // namespace journal_file
