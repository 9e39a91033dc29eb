#include "cli/BackupCommand.h"

#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "data/ObjectsFile.h"
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

// tavolin-cli backup DEST: a copy of the station's data folder that a restore can trust. A
// journal line and the event count stored for it in ObjectsConfig.dat are one commit, made
// under ObjectsConfig.dat.lock; the copy holds that lock while it copies the objects file, the
// journals and their commit records, so it never has a line without its count or a count
// without its line. Each log is read up to its size under a shared flock on it (appends take
// an exclusive one), so it ends in a whole line. Every other file is replaced by a rename when
// it is saved, so one read of it is one whole version.
namespace cli {
namespace {

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Files that belong to a running program's work, not to the station: lock files and the
// temporaries of a save (<file>.tmp, <file>.tmp.XXXXXX).
bool IsSkipped(const QString& name) {
    static const QRegularExpression temporary(QStringLiteral("\\.tmp(\\.[^.]{6})?$"));
    return name.endsWith(QLatin1String(".lock")) || temporary.match(name).hasMatch();
}

bool IsLedgerFile(const QString& name) {
    return name == QLatin1String(objects_file::kFileName) ||
           name.startsWith(QLatin1String("Journal_"));
}

bool IsLog(const QString& name) {
    return name == QLatin1String(journal_file::kActionLogFileName) ||
           (name.startsWith(QLatin1String("Journal_")) && name.endsWith(QLatin1String(".txt")));
}

class Copier {
public:
    Copier(QString source, QString target)
        : m_source(std::move(source)), m_target(std::move(target)) {}

    // Copies one file of the folder, keeping its permission bits and time. A log is copied up
    // to its size taken under a shared flock, so that it ends in a whole line.
    bool Copy(const QString& name) {
        const QByteArray from = QFile::encodeName(m_source + QChar('/') + name);
        const QByteArray to = QFile::encodeName(m_target + QChar('/') + name);
        const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) {
            return Fail(name, ErrnoText());
        }
        struct stat status {};
        bool ok = ::fstat(in, &status) == 0;
        if (ok && IsLog(name)) {
            ok = ::flock(in, LOCK_SH) == 0 && ::fstat(in, &status) == 0;
            ::flock(in, LOCK_UN);
        }
        if (!ok) {
            const QString reason = ErrnoText();
            ::close(in);
            return Fail(name, reason);
        }
        const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            const QString reason = ErrnoText();
            ::close(in);
            return Fail(name, reason);
        }
        qint64 left = status.st_size;
        char buffer[1 << 16];
        while (ok && left > 0) {
            const ssize_t got = ::read(in, buffer, size_t(std::min<qint64>(left, sizeof buffer)));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ok = false;
                break;
            }
            for (ssize_t done = 0; ok && done < got;) {
                const ssize_t put = ::write(out, buffer + done, size_t(got - done));
                if (put < 0 && errno != EINTR) {
                    ok = false;
                } else if (put > 0) {
                    done += put;
                }
            }
            left -= got;
        }
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        ok = ok && ::fchmod(out, status.st_mode & 07777) == 0 && ::fsync(out) == 0 &&
             ::futimens(out, times) == 0;
        const QString reason = ok ? QString() : ErrnoText();
        ::close(in);
        ok = ::close(out) == 0 && ok;
        if (!ok) {
            return Fail(name, reason.isEmpty() ? ErrnoText() : reason);
        }
        ++m_nFiles;
        m_nBytes += status.st_size;
        return true;
    }

    int Files() const { return m_nFiles; }
    qint64 Bytes() const { return m_nBytes; }
    const QString& Error() const { return m_error; }

private:
    bool Fail(const QString& name, const QString& reason) {
        m_error = QStringLiteral("Файл %1 не скопирован: %2").arg(name, reason);
        return false;
    }

    QString m_source;
    QString m_target;
    QString m_error;
    int m_nFiles = 0;
    qint64 m_nBytes = 0;
};

bool SyncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

int Backup(Context& context, const QStringList& arguments, const QMap<QString, QString>&) {
    const QString source = QDir(context.app.DataDirectory()).absolutePath();
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir()) {
        context.err << QStringLiteral(
                           "Каталог данных %1 не найден: копировать нечего (проверьте "
                           "--dir)\n")
                           .arg(source);
        return kExitFailed;
    }
    const QString target = QFileInfo(arguments[0]).absoluteFilePath();
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        context.err << QStringLiteral(
                           "%1 уже существует: резервная копия пишется только в новый "
                           "каталог\n")
                           .arg(target);
        return kExitFailed;
    }
    if (target == source || target.startsWith(source + QChar('/'))) {
        context.err << QStringLiteral(
                           "Резервная копия не может лежать в самом каталоге данных "
                           "%1\n")
                           .arg(source);
        return kExitFailed;
    }
    // Built beside the destination and renamed into place: a copy cut short leaves no DEST.
    QByteArray staging =
        QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                          QStringLiteral(".backup-XXXXXX"));
    if (::mkdtemp(staging.data()) == nullptr) {
        context.err << QStringLiteral("Каталог %1 не создан: %2\n")
                           .arg(targetInfo.absolutePath(), ErrnoText());
        return kExitFailed;
    }
    const QString stagingPath = QFile::decodeName(staging);
    const auto giveUp = [&](const QString& reason) {
        QDir(stagingPath).removeRecursively();
        context.err << reason << '\n'
                    << QStringLiteral("Резервная копия не сделана; каталог данных не изменен.\n");
        return kExitFailed;
    };

    const QDir folder(source);
    QStringList ledger;
    QStringList others;
    QStringList left;
    for (const QFileInfo& entry : folder.entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString name = entry.fileName();
        if (entry.isSymLink() || !entry.isFile()) {
            left.append(name);
        } else if (!IsSkipped(name)) {
            (IsLedgerFile(name) ? ledger : others).append(name);
        }
    }
    Copier copier(source, stagingPath);
    for (const QString& name : others) {
        if (!copier.Copy(name)) {
            return giveUp(copier.Error());
        }
    }
    {
        // No journal commit and no save of the objects while the ledger is copied.
        platform::FileLock lock(folder.filePath(QString::fromLatin1(objects_file::kFileName)));
        if (!lock.IsHeld()) {
            return giveUp(lock.ErrorText());
        }
        // Names listed again under the lock: a journal begun meanwhile belongs with its count.
        for (const QString& name :
             folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            if (IsLedgerFile(name) && !IsSkipped(name) && !ledger.contains(name)) {
                ledger.append(name);
            }
        }
        for (const QString& name : ledger) {
            // A commit record settled (removed) since the listing is no part of the station.
            if (!QFileInfo::exists(folder.filePath(name))) {
                continue;
            }
            if (!copier.Copy(name)) {
                return giveUp(copier.Error());
            }
        }
    }
    if (!SyncFolder(stagingPath) ||
        ::rename(staging.constData(), QFile::encodeName(target).constData()) != 0 ||
        !SyncFolder(targetInfo.absolutePath())) {
        return giveUp(QStringLiteral("Каталог %1 не создан: %2").arg(target, ErrnoText()));
    }
    context.out << QStringLiteral(
                       "Резервная копия каталога данных %1 сделана в %2: файлов %3, "
                       "байт %4\n")
                       .arg(source, target, QString::number(copier.Files()),
                            QString::number(copier.Bytes()));
    if (!left.isEmpty()) {
        context.out << QStringLiteral("Не копируются (не обычные файлы): %1\n")
                           .arg(left.join(QStringLiteral(", ")));
    }
    return kExitOk;
}

}  // namespace

void AddBackupCommand(Dispatcher& dispatcher) {
    dispatcher.Add({{QStringLiteral("backup")},
                    QStringLiteral("КАТАЛОГ"),
                    QStringLiteral("резервная копия каталога данных в новый КАТАЛОГ: файлы "
                                   "станции, журналы вместе со счетчиками событий (под блокировкой "
                                   "ObjectsConfig.dat, как при записи событий); можно во время "
                                   "опроса"),
                    Access::None,
                    {},
                    1,
                    1,
                    Backup},
                   FolderUse::AsGiven);
}

}  // namespace cli
