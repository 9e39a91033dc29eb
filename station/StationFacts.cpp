/*
 * Gathers facts about a station's data folder from the system and feeds them to the pure Check
 * functions, which turn them into findings. CheckDataFolder first makes sure the folder itself can
 * be listed, StationFiles::InFolder sorts its entries into properly named and misnamed station
 * files, and CheckFiles then goes through them one kind at a time. The objects are decoded first,
 * because the journal notes and the port map check need them. A file that cannot be read becomes a
 * finding and the remaining checks still run, while an unusable folder ends the run with an error
 * text instead of a list.
 */
#include "station/StationFacts.h"

#include "app/CMainApp.h"
#include "app/UserAccount.h"
#include "data/EventRule.h"
#include "data/JournalFile.h"
#include "data/ObjectsFile.h"
#include "data/SettingsFile.h"
#include "modbus/ServerConfig.h"
#include "mqtt/BrokerConfig.h"
#include "platform/KeyStore.h"
#include "platform/PortMap.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

namespace station {
namespace {

// The spellings here are the ones ProperName returns after a comparison that ignores case. A file
// that is neither listed here nor a journal is skipped by InFolder, so a new station file has to
// be added before CheckFiles can find it.
const QStringList kFixedNames{
    QString::fromLatin1(objects_file::kFileName),
    QString::fromLatin1(rules_file::kFileName),
    QString::fromLatin1(settings_file::kFileName),
    QString::fromLatin1(journal_file::kActionLogFileName),
    QString::fromLatin1(accounts::kStoreFileName),
    QString::fromLatin1(accounts::kInitialPasswordFileName),
    QString::fromLatin1(platform::PortMap::kFileName),
    QString::fromLatin1(mqtt::kConfigFileName),
    QString::fromLatin1(modbus::kConfigFileName),
    QString::fromLatin1(CMainApp::kLinkSettingsFileName),
};

// Far above what a station's objects, rules, settings or accounts ever hold; a file beyond it
// is not one of them (a link to /dev/zero, a disk image put there by mistake).
constexpr qint64 kStoreFileLimit = 64 * 1024 * 1024;

// Callers pass errno before they call close(), which may overwrite it. The text from strerror is
// copied at once, because a later call may reuse its buffer, and it is in the locale's encoding,
// hence fromLocal8Bit.
QString ErrnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Only for files that already failed S_ISREG. Symbolic links need no case of their own, since
// fstat describes the file the link led to.
QString KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return QStringLiteral("именованный канал (FIFO)");
    }
    if (S_ISCHR(mode)) {
        return QStringLiteral("символьное устройство");
    }
    if (S_ISBLK(mode)) {
        return QStringLiteral("блочное устройство");
    }
    if (S_ISDIR(mode)) {
        return QStringLiteral("каталог");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("сокет");
    }
    return QStringLiteral("не обычный файл");
}

// The descriptor of a regular file at path, or -1 and the reason. Opened without waiting: a
// FIFO with no writer would hold a plain open, and with it the check, for ever.
int OpenRegular(const QString& path, QString* error) {
    // O_NOCTTY keeps a terminal found at this path from becoming the controlling terminal of the
    // process, and O_CLOEXEC keeps the descriptor out of programs it may start.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return -1;
    }
    // The kind is asked of the open descriptor rather than of the path, so the answer is about the
    // very file that will be read. error is written without a null check here, so callers must
    // pass a real string.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        *error = ErrnoText(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("это %1, а не обычный файл: пропущен").arg(KindOf(status.st_mode));
        ::close(fd);
        return -1;
    }
    // From here the caller owns the descriptor and must close it; the failure paths above have
    // closed it themselves.
    return fd;
}

// Whether path is a regular file that can be opened; the reason when it is not.
bool IsReadableRegular(const QString& path, QString* error) {
    // The descriptor serves only as a test. Loaders that take a path, such as KeyStore and
    // PortMap::FromFile, are called after this succeeds, so a FIFO or a device at the name is
    // refused before they get to it.
    const int fd = OpenRegular(path, error);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// The whole file, or the reason it cannot be read: a regular file of at most limit bytes.
std::optional<QByteArray> ReadWhole(const QString& path, QString* error,
                                    qint64 limit = kStoreFileLimit) {
    const int fd = OpenRegular(path, error);
    if (fd < 0) {
        return std::nullopt;
    }
    QByteArray bytes;
    char piece[65536];
    for (;;) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        // A signal that arrives before any byte was read is no failure, so the read is repeated.
        // This test has to come before the general one for negative results.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = ErrnoText(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        // Tested before appending, so bytes never grows past limit. With the default of 64 MB, a
        // file of exactly 1024 full pieces of 65536 bytes is accepted, and one more byte makes it
        // refused.
        if (bytes.size() + got > limit) {
            *error = QStringLiteral("больше %1 МБ - не файл станции: пропущен")
                         .arg(limit / (1024 * 1024));
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(piece, got);
    }
    ::close(fd);
    return bytes;
}

// Adds the log's findings to findings and its size to sizes, which CheckFiles hands to
// CheckLogSizes once all logs are through. A log that cannot be opened gets an error and no entry
// in sizes.
void CheckOneLog(const QString& name, const QString& path, int journalId, const QDateTime& now,
                 LogScan scan, QList<Finding>& findings, QMap<QString, qint64>& sizes) {
    QString error;
    const int fd = OpenRegular(path, &error);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        // When OpenRegular failed, error already holds its reason. Only a failed fstat leaves an
        // open descriptor and a fresh errno, which is read before close() can change it.
        if (fd >= 0) {
            error = ErrnoText(errno);
            ::close(fd);
        }
        findings.append(Finding(Severity::Error, Area::Logs, name,
                                QStringLiteral("не читается: %1").arg(error)));
        return;
    }
    const qint64 size = status.st_size;
    sizes.insert(name, size);
    // An empty file must return here, as mmap refuses a length of zero and the log would be
    // reported as unreadable. Its size of 0 is already recorded.
    if (size == 0 || scan == LogScan::SizesOnly) {
        ::close(fd);
        return;
    }
    // Mapped rather than read: a journal of years may be gigabytes.
    void* mapped = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // Closing the descriptor does not end the mapping; it lasts until munmap. The view given to
    // CheckLog is valid only up to that call, which is harmless to the findings, since they hold
    // their own strings.
    if (mapped == MAP_FAILED) {
        findings.append(Finding(Severity::Error, Area::Logs, name,
                                QStringLiteral("не читается: %1").arg(ErrnoText(errno))));
        return;
    }
    findings +=
        CheckLog(name, QByteArrayView(static_cast<const char*>(mapped), size), journalId, now);
    ::munmap(mapped, static_cast<size_t>(size));
}

// If stat fails for whatever reason, the defaults go back with bExists false. stat follows
// symbolic links, so a link and the device node it leads to give the same numbers.
DeviceFacts DeviceOf(const QString& path) {
    DeviceFacts facts;
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &status) != 0) {
        return facts;
    }
    facts.bExists = true;
    facts.bCharacterDevice = S_ISCHR(status.st_mode);
    facts.bAccessible = ::access(native.constData(), R_OK | W_OK) == 0;
    // For a character device st_rdev is the number of the device itself, so two different nodes
    // for one serial line compare equal. Other files have no such number, and their inode number
    // stands in.
    facts.device = facts.bCharacterDevice ? status.st_rdev : status.st_ino;
    // getgrgid returns null for a group id without an entry, and strGroup then stays empty. The
    // name is copied because the result lies in storage that a later call may overwrite.
    if (const group* owner = ::getgrgid(status.st_gid)) {
        facts.strGroup = QString::fromLocal8Bit(owner->gr_name);
    }
    return facts;
}

// An empty path means the folder has no such file, and the default facts say so. A file that is
// there but unreadable counts as present with one problem, so that it is not mistaken for an
// absent one.
MqttFacts MqttOf(const QString& path) {
    MqttFacts facts;
    if (path.isEmpty()) {
        return facts;
    }
    if (QString error; !IsReadableRegular(path, &error)) {
        facts.bPresent = true;
        facts.problems.append(QStringLiteral("не читается: %1").arg(error));
        return facts;
    }
    const mqtt::ConfigResult result = mqtt::LoadBrokerConfig(path);
    facts.bPresent = result.outcome != mqtt::ConfigResult::Outcome::Absent;
    facts.bDisabled = result.outcome == mqtt::ConfigResult::Outcome::Disabled;
    facts.problems = result.problems;
    // The problems are passed on whether or not a config came out; the address is known only with
    // one.
    if (result.config) {
        facts.strAddress = result.config->Address();
    }
    return facts;
}

// Unlike MqttOf, presence is decided by the path alone, before the file is opened, and the
// loader's result does not change it.
ModbusFacts ModbusOf(const QString& path) {
    ModbusFacts facts;
    if (path.isEmpty()) {
        return facts;
    }
    facts.bPresent = true;
    if (QString error; !IsReadableRegular(path, &error)) {
        facts.problems.append(QStringLiteral("не читается: %1").arg(error));
        return facts;
    }
    const modbus::ConfigResult result = modbus::LoadServerConfig(path);
    facts.problems = result.problems;
    if (result.config) {
        facts.strAddress = result.config->Address();
    }
    return facts;
}

LinkFacts LinkOf(const QString& path) {
    LinkFacts facts;
    if (path.isEmpty()) {
        return facts;
    }
    facts.bPresent = true;
    if (QString error; !IsReadableRegular(path, &error)) {
        facts.bUsable = false;
        // LinkFacts has no field for a read error, so the reason travels in both value strings,
        // with bUsable false.
        facts.strPercent = facts.strRequests = error;
        return facts;
    }
    CMainApp::LinkSettingsText text;
    // Only whether a value came back matters here, not the settings themselves. The texts are
    // handed on in either case, so that CheckLink can quote what the file says.
    facts.bUsable = CMainApp::ReadLinkSettings(path, &text).has_value();
    facts.strPercent = text.strPercent;
    facts.strRequests = text.strRequests;
    return facts;
}

}  // namespace

// Gives the exact spelling the program uses for a name that differs at most in case or, for a
// journal, in leading zeros. An empty result means it is not a station file.
QString ProperName(const QString& name) {
    for (const QString& fixed : kFixedNames) {
        if (name.compare(fixed, Qt::CaseInsensitive) == 0) {
            return fixed;
        }
    }
    // Nine digits at most keep toInt within range: 999999999 is below 2147483647. A longer number
    // does not match, and such a file is ignored.
    static const QRegularExpression journal(QStringLiteral("^journal_([0-9]{1,9})\\.txt$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = journal.match(name); match.hasMatch()) {
        return journal_file::JournalFileName(match.captured(1).toInt());
    }
    return QString();
}

// Only exact names get a path. With rules.txt alone in the folder, the name goes to the stray ones
// and Rules.txt has no path, so CheckFiles reports both a misnamed file and a missing one.
StationFiles StationFiles::InFolder(const QString& folder) {
    StationFiles files;
    const QDir dir(folder);
    // Every kind of entry: a FIFO, a device or a folder at a station file's name is a file the
    // program would open, and is refused as such rather than called missing.
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString proper = ProperName(name);
        if (proper.isEmpty()) {
            continue;
        }
        if (proper == name) {
            files.Set(name, dir.filePath(name));
        } else {
            files.m_strayNames.append(name);
        }
    }
    return files;
}

// InFolder has stored journals only under the name JournalFileName gives for their number, so a
// file like Journal_007.txt cannot bring in a second 7 beside Journal_7.txt.
QList<int> StationFiles::JournalIds() const {
    static const QRegularExpression journal(QStringLiteral("^Journal_([0-9]+)\\.txt$"));
    QList<int> ids;
    for (const QString& name : m_paths.keys()) {
        if (const QRegularExpressionMatch match = journal.match(name); match.hasMatch()) {
            ids.append(match.captured(1).toInt());
        }
    }
    return ids;
}

// Works from the paths in files; folder is used only for the owner, mode and free space, and an
// empty one leaves that part out. Findings come in the order of the steps below.
QList<Finding> CheckFiles(const StationFiles& files, const QString& folder, const QDateTime& now,
                          LogScan scan) {
    QList<Finding> findings;
    const auto missing = [&](Area area, const QString& name, Severity severity,
                             const QString& consequence) {
        findings.append(Finding(severity, area, name, QStringLiteral("файла нет: ") + consequence));
    };
    const auto unreadable = [&](Area area, const QString& name, const QString& reason) {
        findings.append(
            Finding(Severity::Error, area, name, QStringLiteral("не читается: %1").arg(reason)));
    };
    for (const QString& stray : files.StrayNames()) {
        findings.append(Finding(Severity::Warning, Area::Folder, stray,
                                QStringLiteral("программа не читает файл под этим именем: "
                                               "переименуйте его в %1")
                                    .arg(ProperName(stray))));
    }
    // The list is walked for the journals' own checks, and the set gives CheckObjects a quick
    // lookup of which objects have one.
    const QList<int> journalIdList = files.JournalIds();
    const QSet<int> journalIds(journalIdList.begin(), journalIdList.end());

    // Stays empty when the objects file is missing or unreadable. Each journal then gets the note
    // below, and CheckPortMap sees no objects.
    QList<ObservationObject> objects;
    const QString objectsName = QString::fromLatin1(objects_file::kFileName);
    if (const QString path = files.PathOf(objectsName); path.isEmpty()) {
        missing(Area::Objects, objectsName, Severity::Warning,
                QStringLiteral("объектов нет, и каждый запуск сообщит, что файл не доступен"));
    } else {
        QString error;
        if (const std::optional<QByteArray> bytes = ReadWhole(path, &error)) {
            findings += CheckObjects(*bytes, journalIds);
            objects = DecodeObjects(*bytes);
        } else {
            unreadable(Area::Objects, objectsName, error);
        }
    }
    for (int id : journalIdList) {
        const bool known = std::any_of(objects.begin(), objects.end(),
                                       [id](const ObservationObject& o) { return o.nId == id; });
        if (!known) {
            findings.append(
                Finding(Severity::Note, Area::Logs, journal_file::JournalFileName(id),
                        QStringLiteral("журнал объекта, которого нет в %1").arg(objectsName)));
        }
    }

    const QString rulesName = QString::fromLatin1(rules_file::kFileName);
    if (const QString path = files.PathOf(rulesName); path.isEmpty()) {
        missing(Area::Rules, rulesName, Severity::Warning,
                QStringLiteral("события показываются без текста, и каждый запуск сообщит, что "
                               "файл не доступен"));
    } else {
        QString error;
        if (const std::optional<QByteArray> bytes = ReadWhole(path, &error)) {
            findings += CheckRules(*bytes);
        } else {
            unreadable(Area::Rules, rulesName, error);
        }
    }

    const QString settingsName = QString::fromLatin1(settings_file::kFileName);
    if (const QString path = files.PathOf(settingsName); path.isEmpty()) {
        missing(Area::Settings, settingsName, Severity::Warning,
                QStringLiteral("каждый запуск сообщит, что файл не доступен"));
    } else {
        QString error;
        if (const std::optional<QByteArray> bytes = ReadWhole(path, &error)) {
            findings += CheckSettings(*bytes);
        } else {
            unreadable(Area::Settings, settingsName, error);
        }
    }

    QMap<QString, qint64> sizes;
    const QString actionLog = QString::fromLatin1(journal_file::kActionLogFileName);
    if (const QString path = files.PathOf(actionLog); path.isEmpty()) {
        // Only a note, unlike the missing files above, because the program creates this log itself
        // at the first login.
        missing(Area::Logs, actionLog, Severity::Note,
                QStringLiteral("будет создан при первом входе"));
    } else {
        CheckOneLog(actionLog, path, 0, now, scan, findings, sizes);
    }
    for (int id : journalIdList) {
        // The name built from the id is the key the path was stored under, so PathOf finds it:
        // Journal_12.txt gives 12, and 12 gives Journal_12.txt again.
        const QString name = journal_file::JournalFileName(id);
        CheckOneLog(name, files.PathOf(name), id, now, scan, findings, sizes);
    }
    // Has to follow both the action log and the journals, since CheckOneLog fills sizes. It runs
    // for LogScan::SizesOnly too, where the contents are left alone.
    findings += CheckLogSizes(sizes);

    AccountFacts accountFacts;
    // Only the presence of this file counts; its contents are not read.
    accountFacts.bInitialPassword =
        !files.PathOf(QString::fromLatin1(accounts::kInitialPasswordFileName)).isEmpty();
    if (const QString path = files.PathOf(QString::fromLatin1(accounts::kStoreFileName));
        !path.isEmpty()) {
        accountFacts.bExists = true;
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
            // st_mode carries the file type as well as the permissions: a regular file with 0600
            // gives 0100600. If stat fails, the default 0600 stays.
            accountFacts.mode = status.st_mode;
        }
        QString error;
        if (!IsReadableRegular(path, &error)) {
            accountFacts.strReadError = error;
        } else if (const std::optional<platform::KeyNode> root =
                       platform::KeyStore(path).Read(&error)) {
            accountFacts.accounts = accounts::ReadAccounts(*root);
        } else {
            accountFacts.strReadError = error;
        }
    }
    findings += CheckAccounts(accountFacts);

    PortMapFacts portFacts;
    if (const QString path = files.PathOf(QString::fromLatin1(platform::PortMap::kFileName));
        !path.isEmpty()) {
        portFacts.bFileExists = true;
        QString error;
        // Both arms must yield a PortMap, so the second uses the comma operator to record the
        // reason first and then give an empty map. No entries means no devices are looked up
        // below.
        const platform::PortMap map =
            IsReadableRegular(path, &error)
                ? platform::PortMap::FromFile(path, &portFacts.errors)
                : (portFacts.errors.append(QStringLiteral("не читается: %1").arg(error)),
                   platform::PortMap());
        portFacts.entries = map.Entries();
        for (const QString& device : portFacts.entries) {
            // Keyed by path, so two ports mapped to one path share an entry. Two paths that lead
            // to one device stay separate entries with equal device numbers.
            portFacts.devices.insert(device, DeviceOf(device));
        }
    }
    findings += CheckPortMap(portFacts, objects);

    if (!folder.isEmpty()) {
        FolderFacts folderFacts;
        struct stat status {};
        if (::stat(QFile::encodeName(folder).constData(), &status) == 0) {
            folderFacts.owner = status.st_uid;
            folderFacts.mode = status.st_mode;
        }
        folderFacts.user = ::geteuid();
        struct statvfs space {};
        if (::statvfs(QFile::encodeName(folder).constData(), &space) == 0) {
            // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 2000000
            // blocks of 4096 bytes are 8192000000 bytes. That exceeds 32 bits, hence the cast
            // before the multiplication. If statvfs fails, freeBytes stays at -1, unknown.
            folderFacts.freeBytes = static_cast<qint64>(space.f_bavail) * space.f_frsize;
        }
        findings += CheckFolder(folderFacts);
    }
    // These three run even without a file: PathOf then gives an empty path, and the default facts
    // tell the check that nothing is there.
    findings += CheckMqtt(MqttOf(files.PathOf(QString::fromLatin1(mqtt::kConfigFileName))));
    findings += CheckModbus(ModbusOf(files.PathOf(QString::fromLatin1(modbus::kConfigFileName))));
    findings +=
        CheckLink(LinkOf(files.PathOf(QString::fromLatin1(CMainApp::kLinkSettingsFileName))));
    return findings;
}

// No value means the folder could not be examined at all; an empty list means it was, and nothing
// was found. error may be null here, unlike in the file helpers above.
std::optional<QList<Finding>> CheckDataFolder(const QString& folder, const QDateTime& now,
                                              QString* error, LogScan scan) {
    struct stat status {};
    const QByteArray native = QFile::encodeName(folder);
    // The folder and the reason go in through one arg call, which replaces both marks in a single
    // pass. With two chained calls, a %2 inside the folder's name would be taken for the second
    // mark.
    const auto fail = [&](const QString& reason) {
        if (error) {
            *error = QStringLiteral("Каталог данных %1 не читается: %2").arg(folder, reason);
        }
        return std::nullopt;
    };
    if (::stat(native.constData(), &status) != 0) {
        return fail(ErrnoText(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return fail(QStringLiteral("это не каталог"));
    }
    // Reading a directory lists its names, but reaching the files in it takes the execute right as
    // well. Without this test, a folder lacking that right would give an error for each file
    // instead of one clear reason.
    if (::access(native.constData(), R_OK | X_OK) != 0) {
        return fail(ErrnoText(errno));
    }
    return CheckFiles(StationFiles::InFolder(folder), folder, now, scan);
}

}  // namespace station
