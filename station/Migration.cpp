/*
 * Carries an old installation into a new data folder so that the folder appears whole or not at
 * all. Run scans the source, parses the optional registry export, builds the port map and checks
 * the destination; then DryRun reports from a scratch folder, or Build assembles a hidden sibling
 * folder and renames it into place. The steps share members: files, checksums, ports and notes
 * gathered early feed the report and the fingerprint, so the order matters. The fingerprint kept
 * in the report lets a repeated run recognise finished work. Failing steps leave their text in
 * m_strError.
 */
#include "station/Migration.h"

#include "app/UserAccount.h"
#include "data/EventRule.h"
#include "data/JournalFile.h"
#include "data/ObjectsFile.h"
#include "data/SettingsFile.h"
#include "platform/AtomicFile.h"
#include "platform/PortMap.h"
#include "station/StationFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace station {
namespace {

// Also the granularity of interruption: CopyBytes asks whether to stop before each piece.
constexpr qint64 kCopyPiece = 1024 * 1024;
// Left in the staging folder while it is built: a leftover folder with it is a migration's
// that was killed, and may be removed.
const QString kInProgressMarker = QStringLiteral(".migration-in-progress");
// Both labels are read back from the report by later runs: CheckDestination looks for the
// fingerprint and Run for refused accounts. With other wording, existing reports would no longer
// be recognised.
const QString kFingerprintLabel = QStringLiteral("Отпечаток переноса: ");
const QString kRefusedLabel = QStringLiteral("  отклонена: ");

QString ErrnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// Expects a name already passed through ProperName, since the comparison is case-sensitive.
// Anything beginning with "Journal_" is accepted, whatever follows.
bool IsCopiedName(const QString& proper) {
    static const QSet<QString> kFixed{
        QString::fromLatin1(objects_file::kFileName),
        QString::fromLatin1(rules_file::kFileName),
        QString::fromLatin1(settings_file::kFileName),
        QString::fromLatin1(journal_file::kActionLogFileName),
    };
    return kFixed.contains(proper) || proper.startsWith(QLatin1String("Journal_"));
}

// A file a data folder of this program holds and an old installation never had.
bool IsDataFolderMark(const QString& name) {
    const QString proper = ProperName(name);
    return proper == QLatin1String(accounts::kStoreFileName) ||
           proper == QLatin1String(platform::PortMap::kFileName) ||
           proper == QLatin1String(accounts::kInitialPasswordFileName) ||
           name.endsWith(QLatin1String(".lock")) || name == QLatin1String(kMigrationReportName);
}

// write() may take fewer bytes than asked, so the loop advances by what was taken and repeats. A
// call interrupted by a signal is retried and is no failure.
bool WriteAll(int fd, const char* data, qint64 size, QString* error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno == ENOSPC ? QStringLiteral("на диске нет места") : ErrnoText(errno);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// On a folder, fsync makes its entries durable, such as a created, removed or renamed name; a
// read-only descriptor is enough for that.
bool SyncPath(const QString& path, QString* error) {
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, ErrnoText(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    ::close(fd);
    return true;
}

// O_EXCL makes an existing name an error, even when it is a symlink, so nothing is ever
// overwritten. A file whose writing fails is left in place; the callers work in folders that are
// discarded whole.
bool WriteNewFile(const QString& path, const QByteArray& data, mode_t mode, QString* error) {
    const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, ErrnoText(errno));
        return false;
    }
    QString reason;
    const bool ok = WriteAll(fd, data.constData(), data.size(), &reason) && ::fsync(fd) == 0;
    // An empty reason means the data was written and fsync failed. errno is read here because
    // close() could change it.
    if (!ok && reason.isEmpty()) {
        reason = ErrnoText(errno);
    }
    ::close(fd);
    if (!ok) {
        *error = QStringLiteral("%1: %2").arg(path, reason);
    }
    return ok;
}

// A file of the source opened for reading: never through a link (it could point anywhere
// on the machine, and the copy would show it to operators), never a FIFO or a device.
int OpenSourceFile(const QString& path, struct stat* status, QString* error) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of hanging.
    // O_NOFOLLOW turns a link as the last path component into ELOOP.
    const int fd =
        ::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? QStringLiteral("символическая ссылка, по ней не читается")
                                : ErrnoText(errno);
        return -1;
    }
    // Checked on the open descriptor, not the path, so the file that was checked is the file that
    // will be read, even if the name is replaced meanwhile.
    if (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        *error = S_ISREG(status->st_mode) ? ErrnoText(errno) : QStringLiteral("не обычный файл");
        ::close(fd);
        return -1;
    }
    return fd;
}

// The path with its links resolved, for a path that may not exist yet: its deepest existing
// folder resolved, the rest as written.
QString ResolvedPath(const QString& path) {
    // With /data/link pointing to /srv and "new" not yet made, /data/link/new/x walks up to
    // /data/link, keeps "new" and "x" aside and gives /srv/new/x.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).absolutePath();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) {
        resolved = existing;
    }
    for (const QString& part : rest) {
        resolved += (resolved.endsWith(QChar('/')) ? QString() : QStringLiteral("/")) + part;
    }
    return QDir::cleanPath(resolved);
}

// The added slash keeps /data2 from counting as inside /data. Root is a separate case because "/"
// plus a slash would match nothing. Both paths must be cleaned, as ResolvedPath returns them.
bool Within(const QString& inner, const QString& outer) {
    return inner == outer || inner.startsWith(outer + QChar('/')) || outer == QLatin1String("/");
}

// Makes the missing folders of path, owner-only, and nothing in them: a parent is no data
// folder, and no station is laid out there.
bool MakeParents(const QString& path, QString* error) {
    // Needs an absolute path, because each level is rebuilt from "/": for /a/b/c it tests /a, /a/b
    // and /a/b/c in turn.
    QString level;
    for (const QString& part : QDir::cleanPath(path).split(QChar('/'), Qt::SkipEmptyParts)) {
        level += QChar('/') + part;
        struct stat status {};
        if (::stat(Native(level).constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                *error = QStringLiteral("%1 - не каталог").arg(level);
                return false;
            }
            continue;
        }
        // EEXIST is no error: another process may have made the folder between stat and mkdir.
        if (::mkdir(Native(level).constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("Каталог %1 не создан: %2").arg(level, ErrnoText(errno));
            return false;
        }
    }
    return true;
}

QString SizeText(qint64 bytes) {
    return QStringLiteral("%1 байт").arg(bytes);
}

}  // namespace

std::optional<QMap<int, QString>> ParsePortsOption(const QString& text, QString* error) {
    // The device must be an absolute path without spaces or commas, as the comma separates
    // entries. "COM1=/dev/a,com2=/dev/b" gives ports 1 and 2, and an empty part, as after a
    // trailing comma, is skipped.
    static const QRegularExpression entry(QStringLiteral("^COM([1-9])=(/[^\\s,]*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    QMap<int, QString> ports;
    for (const QString& part : text.split(QChar(','), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(part.trimmed());
        if (!match.hasMatch()) {
            *error =
                QStringLiteral("--ports: \"%1\" - ожидается COMn=/путь/к/устройству (n = 1..9)")
                    .arg(part.trimmed());
            return std::nullopt;
        }
        const int port = match.captured(1).toInt();
        // Without this test a second entry would silently replace the first in the map.
        if (ports.contains(port)) {
            *error = QStringLiteral("--ports: порт COM%1 назван дважды").arg(port);
            return std::nullopt;
        }
        ports.insert(port, match.captured(2));
    }
    if (ports.isEmpty()) {
        *error = QStringLiteral("--ports: не назван ни один порт");
        return std::nullopt;
    }
    return ports;
}

// With entries {1: /dev/a} and object ports 1 and 3, the text lists COM1=/dev/a and a placeholder
// for COM3, in port order. The whole text goes into the fingerprint, so changing even its comment
// lines makes a finished migration look like a different one.
QByteArray PortMapText(const QMap<int, QString>& entries, const QList<int>& objectPorts) {
    QString text = QStringLiteral(
        "# Порты COM1..COM9 этой станции: COMn=устройство. Называйте адаптер ссылкой из\n"
        "# /dev/serial/by-id/ (ls -l /dev/serial/by-id/): она не меняется, в какое бы гнездо\n"
        "# USB и в каком бы порядке ни были включены адаптеры, а /dev/ttyUSB0 может.\n");
    // A port the objects use and the engineer did not name gets its placeholder all the
    // same: without a line it would open /dev/ttyS<n-1>, the machine's console.
    QMap<int, QString> lines = entries;
    bool placeholders = false;
    for (int port : objectPorts) {
        if (!lines.contains(port)) {
            lines.insert(port, PortPlaceholder(port));
            placeholders = true;
        }
    }
    if (placeholders) {
        text += QStringLiteral(
            "# ЗАПОЛНИТЕ: вместо каждой заглушки REPLACE-WITH-ADAPTER-OF-COMn укажите\n"
            "# устройство адаптера, к которому подключена линия этого порта.\n");
    }
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        text += QStringLiteral("COM%1=%2\n").arg(it.key()).arg(it.value());
    }
    return text.toUtf8();
}

// The caller owns the target descriptor and must close it. The checksum covers the bytes read from
// the source and is stored only on success; after a failure the target may hold part of the file.
bool CopyBytes(const QString& from, int to, QByteArray* sha256,
               const std::function<bool()>& interrupted, QString* error) {
    struct stat status {};
    QString reason;
    const int fd = OpenSourceFile(from, &status, &reason);
    if (fd < 0) {
        *error = QStringLiteral("%1 не читается: %2").arg(from, reason);
        return false;
    }
    QFile source;
    // Once this succeeds the QFile owns the descriptor and closes it; until then it has to be
    // closed by hand.
    if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("%1 не читается: %2").arg(from, source.errorString());
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(kCopyPiece, Qt::Uninitialized);
    for (;;) {
        if (interrupted && interrupted()) {
            *error = QStringLiteral("перенос прерван");
            return false;
        }
        const qint64 got = source.read(piece.data(), piece.size());
        if (got < 0) {
            *error = QStringLiteral("%1 не читается: %2").arg(from, source.errorString());
            return false;
        }
        if (got == 0) {
            break;
        }
        hash.addData(QByteArrayView(piece.constData(), got));
        QString reason;
        if (!WriteAll(to, piece.constData(), got, &reason)) {
            *error = reason;
            return false;
        }
    }
    // fsync reports EINVAL for descriptors that cannot be synced, such as a pipe; the bytes have
    // been written by then, so it is not a failure.
    if (::fsync(to) != 0 && errno != EINVAL) {
        *error = errno == ENOSPC ? QStringLiteral("на диске нет места") : ErrnoText(errno);
        return false;
    }
    *sha256 = hash.result();
    return true;
}

Migration::Migration(MigrationOptions options) : m_options(std::move(options)) {}

void Migration::SetInterruptedCheck(std::function<bool()> interrupted) {
    m_interrupted = std::move(interrupted);
}

void Migration::SetStepHook(std::function<bool(Step)> hook) {
    m_stepHook = std::move(hook);
}

// /srv/station becomes /srv/.station.migration. Staging beside the destination keeps both under
// one parent folder, which the final rename relies on. cleanPath removes a trailing slash that
// would leave the file name empty.
QString Migration::StagingPath(const QString& destination) {
    const QFileInfo info(QDir::cleanPath(destination));
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
           QStringLiteral(".migration");
}

// Returns false so that a step can record its error and leave in one statement.
bool Migration::Fail(const QString& text) {
    m_strError = text;
    return false;
}

bool Migration::Interrupted() {
    return m_interrupted && m_interrupted();
}

// A hook that returns false ends the run. The flag it sets makes Build keep the staging folder,
// leaving the disk as a killed run would.
bool Migration::Stopped(Step step) {
    if (m_stepHook && !m_stepHook(step)) {
        m_bStoppedByHook = true;
        m_strError = QStringLiteral("остановлено на шаге %1").arg(static_cast<int>(step));
        return true;
    }
    return false;
}

// Fills m_files, m_skipped and m_objectPorts. It runs before anything is written, so one
// unreadable file ends the migration with nothing to undo.
bool Migration::ScanSource() {
    const QString source = m_options.strSource;
    struct stat status {};
    if (::stat(Native(source).constData(), &status) != 0) {
        return Fail(QStringLiteral("Каталог %1 не читается: %2").arg(source, ErrnoText(errno)));
    }
    if (!S_ISDIR(status.st_mode)) {
        return Fail(QStringLiteral("%1 - не каталог: укажите каталог с файлами старой установки")
                        .arg(source));
    }
    const QDir dir(source);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    // An unreadable folder lists as empty, just like a truly empty one; access() tells the two
    // apart so that the message names the real cause.
    if (entries.isEmpty() && ::access(Native(source).constData(), R_OK | X_OK) != 0) {
        return Fail(QStringLiteral("Каталог %1 не читается: %2").arg(source, ErrnoText(errno)));
    }
    // Maps the name a file will have in the copy to its source name, to catch two source files
    // that would land on the same target.
    QMap<QString, QString> sourceOf;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Links are never followed out of the source: Journal_12.txt -> /etc/shadow would put
        // any file of the machine in the station, in front of its operators.
        if (entry.isSymLink()) {
            m_skipped.append(name + QStringLiteral(" (символическая ссылка)"));
            continue;
        }
        // A single such file rejects the whole source, even when old installation files lie next
        // to it.
        if (IsDataFolderMark(name)) {
            return Fail(QStringLiteral(
                            "%1 - каталог данных этой программы (в нем %2), а не копия старой "
                            "установки: такой каталог переносят целиком (cp -a), migrate не нужен")
                            .arg(source, name));
        }
        const QString proper = ProperName(name);
        if (!entry.isFile() || !IsCopiedName(proper)) {
            m_skipped.append(entry.isDir()    ? name + QChar('/')
                             : entry.isFile() ? name
                                              : name + QStringLiteral(" (не обычный файл)"));
            continue;
        }
        if (sourceOf.contains(proper)) {
            return Fail(QStringLiteral("В %1 два файла для %2: %3 и %4 - оставьте один")
                            .arg(source, proper, sourceOf.value(proper), name));
        }
        sourceOf.insert(proper, name);
        struct stat status {};
        QString reason;
        // Opened now only to prove it can be read; apart from the objects file, the content is
        // read later, when hashing or copying.
        const int fd = OpenSourceFile(entry.absoluteFilePath(), &status, &reason);
        QFile file;
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0) {
                ::close(fd);
                reason = file.errorString();
            }
            return Fail(QStringLiteral("Файл %1 не читается: %2. Ничего не перенесено.")
                            .arg(entry.absoluteFilePath(), reason));
        }
        // The checksum stays empty and the size is provisional: HashSources or CopyOne sets both
        // later.
        m_files.append({name, proper, status.st_size, {}});
        if (proper == QLatin1String(objects_file::kFileName)) {
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                return Fail(QStringLiteral("Файл %1 не читается: %2. Ничего не перенесено.")
                                .arg(entry.absoluteFilePath(), file.errorString()));
            }
            // Objects with ports 3, 1, 3 and 0 give the list 1, 3: out-of-range ports are ignored
            // and each port is kept once.
            for (const ObservationObject& object : DecodeObjects(bytes)) {
                if (object.nPort >= 1 && object.nPort <= 9 &&
                    !m_objectPorts.contains(object.nPort)) {
                    m_objectPorts.append(object.nPort);
                }
            }
            std::sort(m_objectPorts.begin(), m_objectPorts.end());
        }
    }
    // Sorted by target name so that the fingerprint does not depend on how the source spelled its
    // file names.
    std::sort(m_files.begin(), m_files.end(), [](const SourceFile& a, const SourceFile& b) {
        return a.strProperName < b.strProperName;
    });
    if (m_files.isEmpty()) {
        return Fail(QStringLiteral("В %1 нет файлов старой установки (ObjectsConfig.dat, "
                                   "Rules.txt, Tavolin_01.cfg, Journal_N.txt, UserActions.txt)")
                        .arg(source));
    }
    return true;
}

// Without an export this succeeds and leaves m_exportBytes empty. A given export is parsed in full
// here, so a malformed one stops the run before any file is written.
bool Migration::ReadExport() {
    if (m_options.strRegExport.isEmpty()) {
        return true;
    }
    QFile file(m_options.strRegExport);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(QStringLiteral("Экспорт реестра %1 не читается: %2")
                        .arg(m_options.strRegExport, file.errorString()));
    }
    m_exportBytes = file.readAll();
    QString error;
    const std::optional<QList<account_import::ExportedAccount>> exported =
        account_import::ParseRegExport(m_exportBytes, &error);
    if (!exported) {
        return Fail(QStringLiteral("Экспорт реестра %1: %2. Ничего не перенесено.")
                        .arg(m_options.strRegExport, error));
    }
    m_exported = *exported;
    return true;
}

// Computes checksums without copying, for a dry run and for comparison with a finished migration.
// Build gets them from CopyOne instead; both must give the same size and hash for the same file,
// or fingerprints would not match.
bool Migration::HashSources() {
    for (SourceFile& file : m_files) {
        const QString path = QDir(m_options.strSource).filePath(file.strName);
        struct stat status {};
        QString reason;
        const int fd = OpenSourceFile(path, &status, &reason);
        QFile source;
        if (fd < 0 || !source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0) {
                ::close(fd);
                reason = source.errorString();
            }
            return Fail(QStringLiteral("Файл %1 не читается: %2").arg(path, reason));
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&source)) {
            return Fail(QStringLiteral("Файл %1 не читается: %2").arg(path, source.errorString()));
        }
        file.sha256 = hash.result();
        file.nSize = source.size();
    }
    return true;
}

// Valid only after HashSources or CopyFiles has filled the checksums. It covers target names,
// sizes, contents, the registry export and the port map, but not the source path. The same files
// with other --ports therefore give another fingerprint, and a filled destination is then refused.
QByteArray Migration::Fingerprint() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const SourceFile& file : m_files) {
        hash.addData(file.strProperName.toUtf8() + '\t' + QByteArray::number(file.nSize) + '\t' +
                     file.sha256.toHex() + '\n');
    }
    hash.addData(QCryptographicHash::hash(m_exportBytes, QCryptographicHash::Sha256).toHex());
    hash.addData(m_strPortMap.toUtf8());
    return hash.result().toHex();
}

// True means the destination is missing, empty, or already holds this very migration;
// m_bAlreadyDone marks the last case, which Run must handle before it builds anything.
bool Migration::CheckDestination() {
    const QString destination = m_options.strDestination;
    // Both resolved: a destination reached through a link into the source (or a source
    // through a link into the destination) would have the migration write the source.
    const QString source = ResolvedPath(m_options.strSource);
    const QString target = ResolvedPath(destination);
    if (Within(target, source) || Within(source, target)) {
        return Fail(QStringLiteral("Каталог данных %1 и источник %2 не должны лежать один в другом")
                        .arg(destination, m_options.strSource));
    }
    struct stat status {};
    if (::stat(Native(destination).constData(), &status) != 0) {
        // Only ENOENT proves that nothing is there; another error, such as denied access, leaves
        // that open and must stop the run.
        if (errno != ENOENT) {
            return Fail(QStringLiteral("Каталог данных %1: %2").arg(destination, ErrnoText(errno)));
        }
        return true;
    }
    if (!S_ISDIR(status.st_mode)) {
        return Fail(QStringLiteral("%1 - не каталог").arg(destination));
    }
    const QDir dir(destination);
    // Hidden and system entries count, so a folder with only a dotfile is not empty. A truly empty
    // one is fine, as rename can replace it.
    if (dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        return true;
    }
    QFile report(dir.filePath(QString::fromLatin1(kMigrationReportName)));
    if (report.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(report.readAll());
        // The sources are hashed only once a report exists to compare with, which spares a first
        // run the extra reading.
        if (!HashSources()) {
            return false;
        }
        if (text.contains(kFingerprintLabel + QString::fromLatin1(Fingerprint()))) {
            m_bAlreadyDone = true;
            return true;
        }
    }
    return Fail(QStringLiteral("Каталог данных %1 не пуст: перенос никогда не пишет поверх "
                               "станции. Укажите новый или пустой каталог (--dir).")
                    .arg(destination));
}

// Copies the bytes, takes over time and mode through the still open descriptor, then reads the
// copy back. Time is set after the last write, which would otherwise change it again.
bool Migration::CopyOne(SourceFile& file, const QString& staging) {
    const QString from = QDir(m_options.strSource).filePath(file.strName);
    const QString to = QDir(staging).filePath(file.strProperName);
    const int fd = ::open(Native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Fail(QStringLiteral("%1 не создан: %2").arg(to, ErrnoText(errno)));
    }
    QString error;
    // file.sha256 is computed from the bytes as they are copied, so the report describes what was
    // really transferred even if the source changed after the scan.
    bool ok = CopyBytes(from, fd, &file.sha256, m_interrupted, &error);
    struct stat status {};
    // The mode is masked with 0644: 0664 becomes 0644, 0755 becomes 0644 and 0600 stays 0600. If
    // the source is no longer a regular file, the copy keeps its 0600.
    if (ok && ::lstat(Native(from).constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        // The copy keeps the old file's time: it is when the station last wrote it. Its mode
        // is never wider than the source's: a file only its owner read stays so.
        const timespec times[2] = {status.st_atim, status.st_mtim};
        ::futimens(fd, times);
        ::fchmod(fd, status.st_mode & 0644);
        file.nSize = status.st_size;
    }
    ::close(fd);
    if (!ok) {
        return Fail(Interrupted()
                        ? QStringLiteral("перенос прерван")
                        : QStringLiteral("%1 не скопирован в %2: %3").arg(from, to, error));
    }
    // Read back: what lies in the copy is what the report's checksum says.
    QFile copy(to);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!copy.open(QIODevice::ReadOnly) || !hash.addData(&copy) || hash.result() != file.sha256) {
        return Fail(QStringLiteral("Копия %1 не совпадает с источником %2").arg(to, from));
    }
    return true;
}

// Stops at the first failure and leaves the partial folder to Build, which discards it.
bool Migration::CopyFiles(const QString& staging) {
    for (SourceFile& file : m_files) {
        if (Interrupted()) {
            return Fail(QStringLiteral("перенос прерван"));
        }
        if (!CopyOne(file, staging)) {
            return false;
        }
        if (Stopped(Step::FileCopied)) {
            return false;
        }
    }
    return true;
}

// Creates the account store inside the given folder, scratch or staging. Refused accounts do not
// fail the migration; they are listed in the report for the operator. Without an export no import
// is attempted.
bool Migration::ImportAccounts(const QString& folder) {
    if (m_options.strRegExport.isEmpty()) {
        return true;
    }
    QString error;
    const std::optional<account_import::Summary> summary = account_import::ImportAccounts(
        QDir(folder).filePath(QString::fromLatin1(accounts::kStoreFileName)), m_exported, &error);
    if (!summary) {
        return Fail(QStringLiteral("Учетные записи не перенесены: %1").arg(error));
    }
    m_imported = summary->imported;
    m_refused = summary->refused;
    return true;
}

// The exclusive create cannot meet a copied map, because ScanSource rejects any source that
// contains one.
bool Migration::WritePortMap(const QString& folder) {
    QString error;
    if (!WriteNewFile(QDir(folder).filePath(QString::fromLatin1(platform::PortMap::kFileName)),
                      m_strPortMap.toUtf8(), 0644, &error)) {
        return Fail(QStringLiteral("Карта портов не записана: %1").arg(error));
    }
    return true;
}

// Call it after checksums, accounts and findings are ready, since it only formats members. The
// folder argument appears just in the heading of the check section. The text is also input for
// later runs, through the refused and fingerprint lines.
QString Migration::ReportText(const QString& folder) const {
    QString text;
    const auto line = [&text](const QString& s) { text += s + QChar('\n'); };
    line(m_options.bDryRun
             ? QStringLiteral("Пробный перенос станции (--dry-run): ничего не записано")
             : QStringLiteral("Перенос станции"));
    line(QStringLiteral("Источник: %1").arg(QFileInfo(m_options.strSource).absoluteFilePath()));
    line(QStringLiteral("Каталог данных: %1").arg(m_options.strDestination));
    line(QStringLiteral("Время: %1")
             .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
    line(QString());
    line(m_options.bDryRun ? QStringLiteral("Будут скопированы байт в байт:")
                           : QStringLiteral("Скопированы байт в байт:"));
    for (const SourceFile& file : m_files) {
        line(QStringLiteral("  %1  <- %2  %3  sha256 %4")
                 .arg(file.strProperName, file.strName, SizeText(file.nSize),
                      QString::fromLatin1(file.sha256.toHex())));
    }
    if (!m_skipped.isEmpty()) {
        line(QStringLiteral("Не переносятся: %1").arg(m_skipped.join(QStringLiteral(", "))));
    }
    line(QString());
    if (m_options.strRegExport.isEmpty()) {
        line(QStringLiteral("Учетные записи: не переносились (нет --reg). Первую создайте "
                            "командой: tavolin-cli --dir %1 user add ИМЯ --group 1")
                 .arg(m_options.strDestination));
    } else {
        line(QStringLiteral("Учетные записи из %1:").arg(m_options.strRegExport));
        if (m_exported.isEmpty()) {
            line(QStringLiteral("  в экспорте нет ключа учетных записей (...\\Tavolin_01\\USERS)"));
        }
        for (const QString& imported : m_imported) {
            line(QStringLiteral("  перенесена: %1").arg(imported));
        }
        for (const QString& refused : m_refused) {
            line(kRefusedLabel + refused);
        }
        QStringList plain;
        QStringList none;
        for (const account_import::ExportedAccount& account : m_exported) {
            // A refused entry is recognised by its beginning, name plus " (строка ", so "ivan"
            // does not match an entry for "ivanov". This ties the test to the wording of the
            // entries in m_refused.
            const QString refusedAs = account.strName + QStringLiteral(" (строка ");
            if (std::any_of(m_refused.begin(), m_refused.end(),
                            [&](const QString& r) { return r.startsWith(refusedAs); })) {
                continue;
            }
            // A missing password and an empty one are treated alike. Values already starting with
            // "$argon2id$" are hashed and need neither remark.
            const QString password = account.password.value_or(QString());
            if (password.isEmpty()) {
                none.append(account.strName);
            } else if (!password.startsWith(QLatin1String("$argon2id$"))) {
                plain.append(account.strName);
            }
        }
        if (!none.isEmpty()) {
            line(QStringLiteral("  без пароля (задайте его: tavolin-cli user passwd ИМЯ): %1")
                     .arg(none.join(QStringLiteral(", "))));
        }
        if (!plain.isEmpty()) {
            line(QStringLiteral("  пароль в экспорте открытым текстом, %1 защищенным (Argon2id): "
                                "%2. Экспорт хранит пароли открыто: удалите %3 после переноса.")
                     .arg(m_options.bDryRun ? QStringLiteral("будет сохранен")
                                            : QStringLiteral("сохранен"),
                          plain.join(QStringLiteral(", ")), m_options.strRegExport));
        }
    }
    line(QString());
    line(QStringLiteral("Карта портов %1:").arg(QString::fromLatin1(platform::PortMap::kFileName)));
    for (const QString& entry : m_strPortMap.split(QChar('\n'), Qt::SkipEmptyParts)) {
        line(QStringLiteral("  ") + entry);
    }
    for (const QString& note : m_notes) {
        line(note);
    }
    line(QString());
    line(QStringLiteral("Проверка %1 (tavolin-cli check):").arg(folder));
    QList<Finding> sorted = m_findings;
    // Orders by the numeric value of the severity; being stable, the sort keeps the order of the
    // checks within one severity.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Finding& a, const Finding& b) {
        return a.GetSeverity() < b.GetSeverity();
    });
    for (const Finding& finding : sorted) {
        line(QStringLiteral("  ") + finding.Line());
    }
    line(QStringLiteral("Итого: ошибок %1, предупреждений %2, сведений %3")
             .arg(CountOf(m_findings, Severity::Error))
             .arg(CountOf(m_findings, Severity::Warning))
             .arg(CountOf(m_findings, Severity::Note)));
    // A dry run leaves no station behind, so its report carries no fingerprint to be found later.
    if (!m_options.bDryRun) {
        line(kFingerprintLabel + QString::fromLatin1(Fingerprint()));
    }
    return text;
}

// Nothing is copied here, so the checksums have to be computed first. Generated files go to a
// scratch folder that is removed when this method returns.
bool Migration::DryRun() {
    if (!HashSources()) {
        return false;
    }
    // The accounts and the port map are made in a scratch folder to be checked; the data
    // files are checked where they lie.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        return Fail(QStringLiteral("Временный каталог не создан: %1").arg(scratch.errorString()));
    }
    if (!ImportAccounts(scratch.path()) || !WritePortMap(scratch.path())) {
        return false;
    }
    // Every file is first expected in the scratch folder; the loop then redirects the copied ones
    // to their real place in the source, so one check sees both sets together.
    StationFiles files = StationFiles::InFolder(scratch.path());
    for (const SourceFile& file : m_files) {
        files.Set(file.strProperName, QDir(m_options.strSource).filePath(file.strName));
    }
    m_findings = CheckFiles(files, QString(), QDateTime::currentDateTime());
    m_strReport = ReportText(m_options.strDestination);
    return true;
}

// Order is what makes this recoverable: marker first, then files, accounts and port map, then the
// check and the report, and the rename last. Until the rename the destination itself is not
// touched.
bool Migration::Build() {
    const QString destination = m_options.strDestination;
    const QString staging = StagingPath(destination);
    QString error;
    if (!MakeParents(QFileInfo(destination).absolutePath(), &error)) {
        return Fail(error);
    }
    struct stat staged {};
    // lstat, so a symlink with the staging name is not taken for a leftover folder and nothing
    // behind it is removed.
    const bool stagedDir =
        ::lstat(Native(staging).constData(), &staged) == 0 && S_ISDIR(staged.st_mode);
    // A run killed between making the folder and writing its marker left it empty, ours and
    // owner-only; removing an empty folder loses nothing.
    if (stagedDir && staged.st_uid == ::geteuid() && (staged.st_mode & 077) == 0 &&
        QDir(staging).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                              QDir::System) &&
        ::rmdir(Native(staging).constData()) == 0) {
        m_notes.append(QStringLiteral("Остатки прерванного переноса (%1) удалены, перенос "
                                      "выполнен заново.")
                           .arg(staging));
    }
    // Ours when it holds the marker, or the report written just before the marker went.
    if (stagedDir && QFileInfo(staging).isDir() &&
        (QDir(staging).exists(kInProgressMarker) ||
         QDir(staging).exists(QString::fromLatin1(kMigrationReportName)))) {
        // stagedDir is still true after the rmdir above; the isDir test in the condition keeps a
        // folder already removed there from being handled, and noted, a second time.
        if (!QDir(staging).removeRecursively()) {
            return Fail(QStringLiteral("Остатки прерванного переноса %1 не удалены").arg(staging));
        }
        m_notes.append(QStringLiteral("Остатки прерванного переноса (%1) удалены, перенос "
                                      "выполнен заново.")
                           .arg(staging));
    }
    // mkdir doubles as the final test: an existing entry that was not recognised as a leftover
    // gives EEXIST and is left for the user to deal with.
    if (::mkdir(Native(staging).constData(), 0700) != 0) {
        return Fail(QStringLiteral("Каталог %1 для сборки не создан: %2%3")
                        .arg(staging, ErrnoText(errno),
                             errno == EEXIST ? QStringLiteral(" (его оставил не перенос: удалите "
                                                              "или переименуйте его)")
                                             : QString()));
    }
    ::chmod(Native(staging).constData(), 0700);
    // The ignored argument lets a call to Fail sit inside, so the error text is recorded before
    // the folder is removed. After a stop by the hook the folder is kept.
    const auto discard = [&](bool) {
        if (!m_bStoppedByHook) {
            QDir(staging).removeRecursively();
        }
        return false;
    };
    // Written before any other file, so a run killed from here on leaves a folder that the next
    // run can recognise.
    if (!WriteNewFile(QDir(staging).filePath(kInProgressMarker),
                      QFileInfo(m_options.strSource).absoluteFilePath().toUtf8(), 0600, &error)) {
        return discard(Fail(QStringLiteral("Каталог %1: %2").arg(staging, error)));
    }
    if (Stopped(Step::StagingMade)) {
        return false;
    }
    if (!CopyFiles(staging)) {
        return discard(false);
    }
    if (!ImportAccounts(staging) || Stopped(Step::AccountsImported)) {
        return discard(false);
    }
    if (!WritePortMap(staging) || Stopped(Step::PortMapWritten)) {
        return discard(false);
    }
    if (Interrupted()) {
        return discard(Fail(QStringLiteral("перенос прерван")));
    }
    // Checked in staging, where the files lie now, while the report names the destination they
    // will have after the rename.
    m_findings = CheckFiles(StationFiles::InFolder(staging), staging, QDateTime::currentDateTime());
    m_strReport = ReportText(destination);
    if (!WriteNewFile(QDir(staging).filePath(QString::fromLatin1(kMigrationReportName)),
                      m_strReport.toUtf8(), 0644, &error)) {
        return discard(Fail(QStringLiteral("Отчет не записан: %1").arg(error)));
    }
    // The marker goes only after the report exists, so a leftover always holds one or the other.
    // Syncing the folder before the rename keeps the station from appearing after a power loss
    // without its entries.
    if (!QFile::remove(QDir(staging).filePath(kInProgressMarker)) || !SyncPath(staging, &error)) {
        return discard(Fail(QStringLiteral("Каталог %1: %2").arg(staging, error)));
    }
    if (Stopped(Step::ReportWritten)) {
        return false;
    }
    // The last point where an interruption is honoured; after the rename the migration counts as
    // done.
    if (Interrupted()) {
        return discard(Fail(QStringLiteral("перенос прерван")));
    }
    // The one step that makes the station appear, whole; an empty folder of that name goes.
    if (::rename(Native(staging).constData(), Native(destination).constData()) != 0) {
        return discard(Fail(QStringLiteral("Каталог %1 не переименован в %2: %3")
                                .arg(staging, destination, ErrnoText(errno))));
    }
    // Makes the rename itself durable. The station is already in place, so the result of this sync
    // does not change the outcome.
    SyncPath(QFileInfo(destination).absolutePath(), &error);
    return true;
}

// The destination is made absolute and clean first, because the staging path and the parent
// folders are derived from its text.
bool Migration::Run() {
    m_options.strDestination =
        QDir::cleanPath(QFileInfo(m_options.strDestination).absoluteFilePath());
    if (!ScanSource() || !ReadExport()) {
        return false;
    }
    // Must come after ScanSource, which finds the object ports, and before CheckDestination, whose
    // fingerprint includes this text.
    m_strPortMap = QString::fromUtf8(
        PortMapText(m_options.ports.value_or(QMap<int, QString>()), m_objectPorts));
    if (!m_options.ports && !m_objectPorts.isEmpty()) {
        m_notes.append(QStringLiteral(
            "Порты не заданы (--ports): в карте портов заглушки. Замените каждую устройством "
            "адаптера, лучше ссылкой из /dev/serial/by-id/."));
    } else if (m_options.ports) {
        // With only COM1 in --ports and objects on ports 1 and 3, the note names COM3, for which
        // PortMapText has put in a placeholder.
        QStringList unnamed;
        for (int port : m_objectPorts) {
            if (!m_options.ports->contains(port)) {
                unnamed.append(QStringLiteral("COM%1").arg(port));
            }
        }
        if (!unnamed.isEmpty()) {
            m_notes.append(QStringLiteral("Порты %1 объектов не названы в --ports: в карте "
                                          "портов для них заглушки. Замените каждую устройством "
                                          "адаптера.")
                               .arg(unnamed.join(QStringLiteral(", "))));
        }
    }
    if (!CheckDestination()) {
        return false;
    }
    // Repeating a finished migration succeeds without writing. The station is checked afresh,
    // while the report and the refused accounts come from the stored file.
    if (m_bAlreadyDone) {
        QString error;
        if (const std::optional<QList<Finding>> findings =
                CheckDataFolder(m_options.strDestination, QDateTime::currentDateTime(), &error)) {
            m_findings = *findings;
        }
        QFile report(
            QDir(m_options.strDestination).filePath(QString::fromLatin1(kMigrationReportName)));
        if (report.open(QIODevice::ReadOnly)) {
            m_strReport = QString::fromUtf8(report.readAll());
        }
        // The accounts it refused then are still not there.
        for (const QString& line : m_strReport.split(QChar('\n'))) {
            if (line.startsWith(kRefusedLabel)) {
                // Keeps the part after the label, the same text that ReportText appended from
                // m_refused.
                m_refused.append(line.mid(kRefusedLabel.size()));
            }
        }
        return true;
    }
    // The last check before folders are made on disk; up to here the run has only read.
    if (Interrupted()) {
        return Fail(QStringLiteral("перенос прерван"));
    }
    return m_options.bDryRun ? DryRun() : Build();
}

}  // namespace station
