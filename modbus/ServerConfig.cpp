#include "modbus/ServerConfig.h"

#include "platform/IniFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <algorithm>
#include <cstring>

namespace modbus {
namespace {

const QSet<QString> kKnownKeys{
    QStringLiteral("modbus/listen"),          QStringLiteral("modbus/port"),
    QStringLiteral("modbus/unit_id"),         QStringLiteral("modbus/allow"),
    QStringLiteral("modbus/max_connections"),
};

// Enough for a hundred SCADA clients and a load test, well under the descriptors a process
// has.
constexpr int kMaxConnectionsLimit = 256;

// QSettings reads an unquoted value with commas as a list; the file's text is what counts.
QString Text(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString().trimmed();
}

std::optional<int> Int(const QSettings& settings, const QString& key, int low, int high,
                       const QString& what, QStringList& problems) {
    if (!settings.contains(key)) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = Text(settings, key).toInt(&ok);
    if (!ok || value < low || value > high) {
        problems.append(QStringLiteral("%1 должен быть числом %2 - %3 (%4 = \"%5\")")
                            .arg(what)
                            .arg(low)
                            .arg(high)
                            .arg(key, Text(settings, key)));
        return std::nullopt;
    }
    return value;
}

// Only printable ASCII is an address: the text goes to inet_pton as a C string, which ends at
// a NUL and would pass "0::" followed by anything.
bool IsPrintableAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

bool IsAddress(const QString& text) {
    if (!IsPrintableAscii(text)) {
        return false;
    }
    std::uint8_t buffer[16];
    const QByteArray bytes = text.toLatin1();
    return inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
           inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

}  // namespace

std::optional<ClientNetwork> ClientNetwork::Parse(const QString& text, QString* why) {
    const auto fail = [why](const QString& reason) -> std::optional<ClientNetwork> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    ClientNetwork network;
    const QString trimmed = text.trimmed();
    const qsizetype slash = trimmed.indexOf(u'/');
    const QByteArray address = (slash < 0 ? trimmed : trimmed.left(slash)).toLatin1();
    if (!IsPrintableAscii(trimmed)) {
        return fail(QStringLiteral("содержит управляющие или не ASCII символы"));
    }
    if (inet_pton(AF_INET, address.constData(), network.m_bytes.data()) == 1) {
        network.m_nFamily = AF_INET;
        network.m_nPrefix = 32;
    } else if (inet_pton(AF_INET6, address.constData(), network.m_bytes.data()) == 1) {
        network.m_nFamily = AF_INET6;
        network.m_nPrefix = 128;
    } else {
        return fail(QStringLiteral("не IP-адрес и не сеть вида адрес/длина префикса"));
    }
    if (slash >= 0) {
        // Digits only: toInt() would take "-0" or "+8", and "/-0" would then allow everyone.
        const QString digits = trimmed.mid(slash + 1);
        const bool numeric = !digits.isEmpty() && digits.size() <= 3 &&
                             std::all_of(digits.begin(), digits.end(),
                                         [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int prefix = numeric ? digits.toInt() : -1;
        if (prefix < 0 || prefix > network.m_nPrefix) {
            return fail(QStringLiteral("длина префикса должна быть числом 0 - %1, а не \"%2\"")
                            .arg(network.m_nPrefix)
                            .arg(digits));
        }
        network.m_nPrefix = prefix;
    }
    in6_addr v6{};
    std::memcpy(&v6, network.m_bytes.data(), sizeof v6);
    if (network.m_nFamily == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        // Contains() takes a mapped peer for its IPv4 address; the entry must be one too.
        if (network.m_nPrefix < 96) {
            return fail(
                QStringLiteral("сеть адресов IPv4 в виде IPv6 (::ffff:a.b.c.d) должна "
                               "иметь длину префикса 96 - 128"));
        }
        network.m_nFamily = AF_INET;
        network.m_nPrefix -= 96;
        std::memmove(network.m_bytes.data(), network.m_bytes.data() + 12, 4);
        std::fill(network.m_bytes.begin() + 4, network.m_bytes.end(), std::uint8_t(0));
    }
    return network;
}

bool ClientNetwork::Contains(const sockaddr* peer) const {
    const std::uint8_t* bytes = nullptr;
    int family = 0;
    if (peer->sa_family == AF_INET) {
        family = AF_INET;
        bytes = reinterpret_cast<const std::uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    } else if (peer->sa_family == AF_INET6) {
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        family = AF_INET6;
        bytes = address.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&address)) {
            family = AF_INET;
            bytes += 12;
        }
    }
    if (family != m_nFamily || !bytes) {
        return false;
    }
    const int whole = m_nPrefix / 8;
    if (std::memcmp(bytes, m_bytes.data(), static_cast<size_t>(whole)) != 0) {
        return false;
    }
    const int rest = m_nPrefix % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (bytes[whole] & mask) == (m_bytes[static_cast<size_t>(whole)] & mask);
}

QString ServerConfig::Address() const {
    const QString host = strListen.contains(u':') ? u'[' + strListen + u']' : strListen;
    return host + u':' + QString::number(nPort);
}

AllowList ParseAllowList(const QString& text) {
    AllowList list;
    for (const QString& item : text.split(u',')) {
        const QString entry = item.trimmed();
        if (entry.isEmpty()) {
            continue;
        }
        QString why;
        if (std::optional<ClientNetwork> network = ClientNetwork::Parse(entry, &why)) {
            list.networks.append(*network);
        } else {
            list.problems.append(QStringLiteral("allow: \"%1\" %2").arg(entry, why));
        }
    }
    if (list.networks.isEmpty() && list.problems.isEmpty()) {
        list.problems.append(QStringLiteral("allow пуст: ни один клиент не мог бы подключиться"));
    }
    return list;
}

ConfigResult LoadServerConfig(const QString& path) {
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
    for (const QString& key : settings.allKeys()) {
        if (!kKnownKeys.contains(key)) {
            problems.append(QStringLiteral("неизвестный параметр %1").arg(key));
        }
    }
    ServerConfig config;
    if (settings.contains(QStringLiteral("modbus/listen"))) {
        config.strListen = Text(settings, QStringLiteral("modbus/listen"));
        if (!IsAddress(config.strListen)) {
            problems.append(
                IsPrintableAscii(config.strListen)
                    ? QStringLiteral("listen: \"%1\" не IP-адрес (имя узла не "
                                     "принимается; все адреса машины: 0.0.0.0 или ::)")
                          .arg(config.strListen)
                    : QStringLiteral("listen: в значении управляющие или не ASCII символы "
                                     "(нулевой байт?) - не IP-адрес"));
        }
    }
    config.nPort = Int(settings, QStringLiteral("modbus/port"), 1, 65535,
                       QStringLiteral("порт сервера Modbus"), problems)
                       .value_or(config.nPort);
    // 0 is the broadcast address of serial Modbus: no reply is due to it.
    config.nUnitId = Int(settings, QStringLiteral("modbus/unit_id"), 1, 255,
                         QStringLiteral("адрес устройства Modbus"), problems)
                         .value_or(config.nUnitId);
    config.nMaxConnections =
        Int(settings, QStringLiteral("modbus/max_connections"), 1, kMaxConnectionsLimit,
            QStringLiteral("наибольшее число подключений"), problems)
            .value_or(config.nMaxConnections);
    if (settings.contains(QStringLiteral("modbus/allow"))) {
        config.strAllow = Text(settings, QStringLiteral("modbus/allow"));
    }
    AllowList allow = ParseAllowList(config.strAllow);
    problems.append(allow.problems);
    config.allow = allow.networks;
    if (!problems.isEmpty()) {
        return result;
    }
    result.outcome = ConfigResult::Outcome::Ready;
    result.config = std::move(config);
    return result;
}

}  // namespace modbus
