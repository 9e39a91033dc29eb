#pragma once

#include "app/UserAccount.h"
#include "data/ObservationObject.h"

#include <sys/types.h>
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// What is wrong with a station's data folder, told as findings. The checks here are pure:
// they take the files' bytes and the facts the system gave (modes, devices, free space), so
// that they are tested with tables; StationFacts.h reads a real folder.
namespace station {

enum class Severity {
    Error,    // the station will misbehave
    Warning,  // it works, but look
    Note,
};

// Which part of the station a finding is about.
enum class Area { Objects, Rules, Settings, Logs, Accounts, Ports, Folder, Mqtt, Modbus, Link };

class Finding {
public:
    Finding(Severity severity, Area area, QString file, QString text);

    Severity GetSeverity() const { return m_severity; }
    Area GetArea() const { return m_area; }
    // The file of the data folder it concerns (its proper name), or empty.
    const QString& File() const { return m_strFile; }
    const QString& Text() const { return m_strText; }

    // "ошибка: ObjectsConfig.dat: ..." - one line for a report or a message box.
    QString Line() const;
    QJsonObject ToJson() const;

    bool operator==(const Finding&) const = default;

private:
    Severity m_severity;
    Area m_area;
    QString m_strFile;
    QString m_strText;
};

QString SeverityWord(Severity severity);
QString AreaKey(Area area);

// The exit codes of `tavolin-cli check`, for scripts.
enum CheckExit {
    kCheckSound = 0,       // nothing but notes
    kCheckWarnings = 1,    // warnings, no errors
    kCheckErrors = 5,      // at least one error
    kCheckUnreadable = 6,  // the folder could not be read at all
};
int ExitCodeFor(const QList<Finding>& findings);
int CountOf(const QList<Finding>& findings, Severity severity);

// ObjectsConfig.dat: partial last record, duplicate identifiers, identifiers below 1, two
// objects on one port and address, ports outside 1..9, addresses outside 0..31, names empty,
// filling the field without their NUL, with control characters or bytes that are not
// Windows-1251 text, event counts above zero without a journal file. journalIds: the objects
// that have a journal.
QList<Finding> CheckObjects(const QByteArray& bytes, const QSet<int>& journalIds);
// The whole records of the file (a partial last one left out).
QList<ObservationObject> DecodeObjects(const QByteArray& bytes);

// Rules.txt: lines that cannot be read, NUL bytes, UTF-8 text, duplicate identifiers,
// messages with commas.
QList<Finding> CheckRules(const QByteArray& bytes);

// Tavolin_01.cfg: its one byte.
QList<Finding> CheckSettings(const QByteArray& bytes);

// A journal (journalId > 0) or the action log (journalId 0): lines that are not
// Windows-1251 text, lines that do not split into their fields, a last line without its line
// end, the newest line's time after now.
QList<Finding> CheckLog(const QString& fileName, QByteArrayView bytes, int journalId,
                        const QDateTime& now);
// The time at the end of a log line, in any of the forms the program writes (the PC's
// "dd/MM/yyyy hh:mm:ss", a unit's "dd/MM/yy hh:mm:ss", a recorder's "dd/MM/yyyy hh:mm").
std::optional<QDateTime> LogLineTime(const QString& field);

// Sizes of the journals and the action log: a summary note, a warning for a very large file.
QList<Finding> CheckLogSizes(const QMap<QString, qint64>& sizes);

struct AccountFacts {
    bool bExists = false;
    QString strReadError;  // the store exists but cannot be read
    mode_t mode = 0600;
    QList<UserAccount> accounts;
    bool bInitialPassword = false;  // Tavolin_01.initial-password is there
};
QList<Finding> CheckAccounts(const AccountFacts& facts);

// What the system says of one device path of the port map.
struct DeviceFacts {
    bool bExists = false;
    bool bCharacterDevice = false;
    bool bAccessible = false;  // this account may open it for reading and writing
    dev_t device = 0;          // the device number, to see two paths naming one device
    QString strGroup;          // the device's group, for the advice
};
struct PortMapFacts {
    bool bFileExists = false;
    QMap<int, QString> entries;
    QStringList errors;  // lines of the map that were not understood
    QMap<QString, DeviceFacts> devices;
};
// The device a migration writes for a port it was not told about.
QString PortPlaceholder(int port);
QList<Finding> CheckPortMap(const PortMapFacts& facts, const QList<ObservationObject>& objects);

struct FolderFacts {
    uid_t owner = 0;
    uid_t user = 0;  // the account running the check
    mode_t mode = 0700;
    qint64 freeBytes = -1;  // -1 when unknown
};
QList<Finding> CheckFolder(const FolderFacts& facts);

// The broker settings file as the workstation reads it at start.
struct MqttFacts {
    bool bPresent = false;
    bool bDisabled = false;
    QStringList problems;
    QString strAddress;
};
QList<Finding> CheckMqtt(const MqttFacts& facts);

// The Modbus server's settings file as the workstation reads it at start.
struct ModbusFacts {
    bool bPresent = false;
    QStringList problems;
    QString strAddress;
};
QList<Finding> CheckModbus(const ModbusFacts& facts);

// The link-quality settings (Tavolin_link.ini): unusable values, which leave the defaults.
struct LinkFacts {
    bool bPresent = false;
    bool bUsable = true;
    QString strPercent;
    QString strRequests;
};
QList<Finding> CheckLink(const LinkFacts& facts);

// The one message of the workstation's start-up: the errors it does not tell by other means
// (its loads report unreadable rule lines and missing files, the broker settings tell their
// own problems), and how many warnings `tavolin-cli check` would add. Empty when there is no
// such error.
QString StartupMessage(const QList<Finding>& findings, const QString& folder);

}  // namespace station
