#include "mqtt/BrokerConfig.h"

#include "platform/IniFile.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QSysInfo>
#include <cerrno>
#include <cstring>

namespace mqtt {
namespace {

// Every key the file may hold; anything else is a typing error the operator should hear of
// rather than a setting silently ignored.
const QSet<QString> kKnownKeys{
    QStringLiteral("broker/enabled"),
    QStringLiteral("broker/host"),
    QStringLiteral("broker/port"),
    QStringLiteral("broker/client_id"),
    QStringLiteral("broker/username"),
    QStringLiteral("broker/password"),
    QStringLiteral("broker/password_file"),
    QStringLiteral("broker/keepalive"),
    QStringLiteral("broker/reconnect_delay_max"),
    QStringLiteral("tls/enabled"),
    QStringLiteral("tls/ca_file"),
    QStringLiteral("tls/ca_path"),
    QStringLiteral("tls/cert_file"),
    QStringLiteral("tls/key_file"),
    QStringLiteral("publish/topic_prefix"),
    QStringLiteral("publish/queue_limit"),
    QStringLiteral("publish/state_interval"),
};

constexpr int kMaxClientIdBytes = 128;
constexpr int kMaxPrefixBytes = 200;
constexpr int kMaxPasswordBytes = 1024;

// QSettings reads an unquoted value with commas as a list; the file's text is what counts.
QString Text(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

std::optional<bool> Flag(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == u"1" || t == u"true" || t == u"yes" || t == u"on") {
        return true;
    }
    if (t == u"0" || t == u"false" || t == u"no" || t == u"off") {
        return false;
    }
    return std::nullopt;
}

bool HasControlCharacter(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

class Reader {
public:
    Reader(const QSettings& settings, QStringList& problems)
        : m_settings(settings), m_problems(problems) {}

    QString String(const QString& key) const { return Text(m_settings, key).trimmed(); }
    bool Has(const QString& key) const { return m_settings.contains(key); }

    bool Bool(const QString& key, bool fallback) const {
        if (!Has(key)) {
            return fallback;
        }
        if (std::optional<bool> flag = Flag(Text(m_settings, key))) {
            return *flag;
        }
        m_problems.append(QStringLiteral("%1 должен быть true или false (сейчас \"%2\")")
                              .arg(key, Text(m_settings, key)));
        return fallback;
    }

    int Int(const QString& key, int fallback, int low, int high, const QString& what) const {
        if (!Has(key)) {
            return fallback;
        }
        bool ok = false;
        const int value = Text(m_settings, key).trimmed().toInt(&ok);
        if (!ok || value < low || value > high) {
            m_problems.append(QStringLiteral("%1 должен быть числом %2 - %3 (%4 = \"%5\")")
                                  .arg(what)
                                  .arg(low)
                                  .arg(high)
                                  .arg(key, Text(m_settings, key)));
            return fallback;
        }
        return value;
    }

private:
    const QSettings& m_settings;
    QStringList& m_problems;
};

// The value of key in [section] as the line of the file has it, up to its end (blanks around
// it dropped): QSettings would take '\\' as an escape, end the value at ';' and read "a, b" as
// a list. The last such line counts, as with QSettings; nullopt when there is none.
std::optional<QString> RawValue(const QString& path, const QString& section, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::optional<QString> value;
    QString current;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (current == section && equals > 0 && line.left(equals).trimmed() == key) {
            value = line.mid(equals + 1).trimmed();
        }
    }
    return value;
}

// A file name of the settings, relative to the settings file's directory.
QString Resolve(const QDir& base, const QString& name) {
    return name.isEmpty() ? QString() : QDir::cleanPath(base.absoluteFilePath(name));
}

void CheckReadableFile(const QString& key, const QString& path, QStringList& problems) {
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        problems.append(QStringLiteral("файл %1 (%2) не найден").arg(path, key));
    } else if (!info.isReadable()) {
        problems.append(QStringLiteral("файл %1 (%2) не читается").arg(path, key));
    }
}

std::optional<QByteArray> ReadPasswordFile(const QString& path, QStringList& problems) {
    if (std::optional<QString> problem = SecretFileProblem(path)) {
        problems.append(*problem);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problems.append(
            QStringLiteral("файл пароля %1 не читается: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    QByteArray content = file.read(kMaxPasswordBytes + 2);
    const qsizetype end = content.indexOf('\n');
    if (end >= 0) {
        content.truncate(end);
    }
    if (content.endsWith('\r')) {
        content.chop(1);
    }
    if (content.isEmpty()) {
        problems.append(QStringLiteral("файл пароля %1 пуст").arg(path));
        return std::nullopt;
    }
    if (content.size() > kMaxPasswordBytes) {
        problems.append(
            QStringLiteral("пароль в файле %1 длиннее %2 байт").arg(path).arg(kMaxPasswordBytes));
        return std::nullopt;
    }
    return content;
}

}  // namespace

QString BrokerConfig::Address() const {
    // An IPv6 literal needs brackets to keep its colons apart from the port's.
    const QString host = strHost.contains(QLatin1Char(':')) ? u'[' + strHost + u']' : strHost;
    return host + u':' + QString::number(nPort);
}

QString DefaultClientId() {
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty()) {
        host = QStringLiteral("station");
    }
    return (QStringLiteral("tavolin-") + host).left(kMaxClientIdBytes);
}

std::optional<QString> TopicPrefixProblem(const QString& prefix) {
    if (prefix.isEmpty()) {
        return QStringLiteral("префикс тем пуст (publish/topic_prefix)");
    }
    if (prefix.contains(u'+') || prefix.contains(u'#')) {
        return QStringLiteral("префикс тем \"%1\" содержит знаки подписки + или #").arg(prefix);
    }
    if (HasControlCharacter(prefix)) {
        return QStringLiteral("префикс тем содержит управляющие символы");
    }
    if (prefix.startsWith(u'/') || prefix.endsWith(u'/') || prefix.contains(QStringLiteral("//"))) {
        return QStringLiteral("префикс тем \"%1\" содержит пустой уровень (лишний знак /)")
            .arg(prefix);
    }
    if (prefix.startsWith(u'$')) {
        return QStringLiteral("префикс тем \"%1\" начинается с $: такие темы служебные")
            .arg(prefix);
    }
    if (prefix.toUtf8().size() > kMaxPrefixBytes) {
        return QStringLiteral("префикс тем длиннее %1 байт").arg(kMaxPrefixBytes);
    }
    return std::nullopt;
}

std::optional<QString> SecretFileProblem(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("файл %1 недоступен: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("%1 не обычный файл").arg(path);
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return QStringLiteral(
                   "файл %1 с секретом доступен не только владельцу (права %2); "
                   "оставьте доступ только владельцу: chmod 600 %1")
            .arg(path)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return std::nullopt;
}

ConfigResult LoadBrokerConfig(const QString& path) {
    ConfigResult result;
    const platform::IniFileState state = platform::ProbeIniFile(path, &result.problems);
    if (state == platform::IniFileState::Absent) {
        return result;
    }
    result.outcome = ConfigResult::Outcome::Invalid;
    if (state == platform::IniFileState::Unusable) {
        return result;
    }
    QSettings settings(path, QSettings::IniFormat);
    QStringList& problems = result.problems;
    const Reader read(settings, problems);
    if (!read.Bool(QStringLiteral("broker/enabled"), true) && problems.isEmpty()) {
        result.outcome = ConfigResult::Outcome::Disabled;
        return result;
    }
    for (const QString& key : settings.allKeys()) {
        if (!kKnownKeys.contains(key)) {
            problems.append(QStringLiteral("неизвестный параметр %1").arg(key));
        }
    }

    BrokerConfig config;
    const QDir base = QFileInfo(path).absoluteDir();
    config.strHost = read.String(QStringLiteral("broker/host"));
    if (config.strHost.isEmpty()) {
        problems.append(QStringLiteral("не указан адрес брокера (broker/host)"));
    } else if (config.strHost.contains(u' ') || HasControlCharacter(config.strHost)) {
        problems.append(
            QStringLiteral("адрес брокера \"%1\" содержит пробелы").arg(config.strHost));
    }
    config.tls.bEnabled = read.Bool(QStringLiteral("tls/enabled"), false);
    config.nPort = read.Int(QStringLiteral("broker/port"), config.tls.bEnabled ? 8883 : 1883, 1,
                            65535, QStringLiteral("порт брокера"));
    config.nKeepAliveSeconds =
        read.Int(QStringLiteral("broker/keepalive"), config.nKeepAliveSeconds, 5, 3600,
                 QStringLiteral("интервал keepalive, с,"));
    config.nReconnectDelayMaxSeconds =
        read.Int(QStringLiteral("broker/reconnect_delay_max"), config.nReconnectDelayMaxSeconds, 1,
                 3600, QStringLiteral("наибольшая пауза перед новым подключением, с,"));
    config.nStateIntervalSeconds =
        read.Int(QStringLiteral("publish/state_interval"), config.nStateIntervalSeconds, 0, 3600,
                 QStringLiteral("интервал повтора неизменного состояния, с,"));
    config.nQueueLimit = read.Int(QStringLiteral("publish/queue_limit"), config.nQueueLimit, 10,
                                  1000000, QStringLiteral("размер очереди сообщений"));

    config.strClientId = read.String(QStringLiteral("broker/client_id"));
    if (config.strClientId.isEmpty()) {
        config.strClientId = DefaultClientId();
    } else if (HasControlCharacter(config.strClientId) ||
               config.strClientId.toUtf8().size() > kMaxClientIdBytes) {
        problems.append(
            QStringLiteral("идентификатор клиента (broker/client_id) длиннее %1 байт или "
                           "содержит управляющие символы")
                .arg(kMaxClientIdBytes));
    }

    if (read.Has(QStringLiteral("publish/topic_prefix"))) {
        config.strTopicPrefix = read.String(QStringLiteral("publish/topic_prefix"));
    }
    if (std::optional<QString> problem = TopicPrefixProblem(config.strTopicPrefix)) {
        problems.append(*problem);
    }

    config.strUsername = read.String(QStringLiteral("broker/username"));
    const bool inlinePassword = read.Has(QStringLiteral("broker/password"));
    const QString passwordFile = Resolve(base, read.String(QStringLiteral("broker/password_file")));
    if (inlinePassword && !passwordFile.isEmpty()) {
        problems.append(QStringLiteral(
            "пароль указан дважды: и broker/password, и broker/password_file; оставьте один"));
    } else if (inlinePassword) {
        // The password in the settings file makes the whole file a secret.
        if (std::optional<QString> problem =
                SecretFileProblem(QFileInfo(path).absoluteFilePath())) {
            problems.append(*problem);
        } else {
            // Taken only when QSettings reads it exactly as written; otherwise the broker
            // would refuse a password the operator never typed, without a hint why.
            const QString parsed = Text(settings, QStringLiteral("broker/password"));
            const std::optional<QString> raw =
                RawValue(path, QStringLiteral("broker"), QStringLiteral("password"));
            if (!raw || *raw != parsed) {
                problems.append(QStringLiteral(
                    "пароль (broker/password) содержит знаки, которые файл настроек читает "
                    "иначе (\\, ;, кавычки, запятые с пробелами): запишите его в отдельный "
                    "файл и укажите broker/password_file"));
            } else {
                config.password = parsed.toUtf8();
                config.bHasPassword = true;
                if (config.password.isEmpty()) {
                    problems.append(QStringLiteral("пароль (broker/password) пуст"));
                }
            }
        }
    } else if (!passwordFile.isEmpty()) {
        if (std::optional<QByteArray> password = ReadPasswordFile(passwordFile, problems)) {
            config.password = *password;
            config.bHasPassword = true;
        }
    }
    // The C library takes the password as a C string: it would send only the bytes before
    // the NUL, and the broker would refuse a password nobody wrote.
    if (config.bHasPassword && config.password.contains('\0')) {
        problems.append(
            QStringLiteral("пароль содержит нулевой байт: библиотека MQTT передала "
                           "бы только его начало"));
    }
    if (config.bHasPassword && config.strUsername.isEmpty()) {
        problems.append(QStringLiteral("пароль задан без имени пользователя (broker/username)"));
    }
    if (HasControlCharacter(config.strUsername)) {
        problems.append(QStringLiteral("имя пользователя содержит управляющие символы"));
    }

    TlsSettings& tls = config.tls;
    tls.strCaFile = Resolve(base, read.String(QStringLiteral("tls/ca_file")));
    tls.strCaPath = Resolve(base, read.String(QStringLiteral("tls/ca_path")));
    tls.strCertFile = Resolve(base, read.String(QStringLiteral("tls/cert_file")));
    tls.strKeyFile = Resolve(base, read.String(QStringLiteral("tls/key_file")));
    const bool tlsFilesGiven = !tls.strCaFile.isEmpty() || !tls.strCaPath.isEmpty() ||
                               !tls.strCertFile.isEmpty() || !tls.strKeyFile.isEmpty();
    if (!tls.bEnabled && tlsFilesGiven) {
        problems.append(
            QStringLiteral("файлы TLS указаны, но TLS выключен (tls/enabled = false): "
                           "соединение с брокером не было бы защищено"));
    }
    if (tls.bEnabled) {
        CheckReadableFile(QStringLiteral("tls/ca_file"), tls.strCaFile, problems);
        if (!tls.strCaPath.isEmpty() && !QFileInfo(tls.strCaPath).isDir()) {
            problems.append(
                QStringLiteral("каталог %1 (tls/ca_path) не найден").arg(tls.strCaPath));
        }
        if (tls.strCertFile.isEmpty() != tls.strKeyFile.isEmpty()) {
            problems.append(QStringLiteral(
                "сертификат клиента и его ключ (tls/cert_file, tls/key_file) задаются вместе"));
        }
        CheckReadableFile(QStringLiteral("tls/cert_file"), tls.strCertFile, problems);
        if (!tls.strKeyFile.isEmpty()) {
            if (std::optional<QString> problem = SecretFileProblem(tls.strKeyFile)) {
                problems.append(*problem);
            }
        }
    }

    if (problems.isEmpty()) {
        result.outcome = ConfigResult::Outcome::Ready;
        result.config = std::move(config);
    }
    return result;
}

}  // namespace mqtt
