#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace mqtt {

// The broker settings file of the working directory. Without it nothing is published.
inline constexpr char kConfigFileName[] = "Tavolin_mqtt.ini";

struct TlsSettings {
    bool bEnabled = false;
    // Certificates of the authorities trusted to sign the broker's certificate: a file, or
    // else the system's store. The broker's certificate and host name are always verified.
    QString strCaFile;
    QString strCaPath;
    // A client certificate and its key, for brokers that ask for one; both or neither.
    QString strCertFile;
    QString strKeyFile;
};

struct BrokerConfig {
    QString strHost;
    int nPort = 1883;
    QString strClientId;
    QString strUsername;
    // Read from the password file (or the settings file itself); never logged or shown.
    QByteArray password;
    bool bHasPassword = false;
    TlsSettings tls;
    QString strTopicPrefix = QStringLiteral("tavolin");
    int nKeepAliveSeconds = 30;
    int nReconnectDelayMaxSeconds = 10;
    int nQueueLimit = 1000;
    // An unchanged state row is published again after this many seconds (0: every cycle).
    int nStateIntervalSeconds = 10;

    // "host:port", as the operator's messages name the broker.
    QString Address() const;
};

struct ConfigResult {
    enum class Outcome {
        Absent,    // no settings file: publishing is off, nothing to say
        Disabled,  // enabled=false
        Invalid,   // the problems say why; publishing stays off
        Ready,
    };
    Outcome outcome = Outcome::Absent;
    std::optional<BrokerConfig> config;
    QStringList problems;
};

// Reads and checks the settings file at path. Relative file names in it (password, TLS
// files) are taken from the file's directory. A password is accepted only from a file that
// no one but its owner may read; each problem is one line ready for the operator.
ConfigResult LoadBrokerConfig(const QString& path);

// The client identifier when the file gives none: "tavolin-" and the host's name.
QString DefaultClientId();

// Why the prefix cannot start every topic (empty, wildcards, an empty level...), or nullopt.
std::optional<QString> TopicPrefixProblem(const QString& prefix);

// Why a secret file may not be used: missing, not a regular file, or readable by group or
// others (the mode is named), or nullopt.
std::optional<QString> SecretFileProblem(const QString& path);

}  // namespace mqtt
