#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

struct sockaddr;

namespace modbus {

// The server's settings file of the data folder. Without it the server is off.
inline constexpr char kConfigFileName[] = "Tavolin_modbus.ini";

// An address or a network (address/prefix) of the clients allowed, IPv4 or IPv6.
class ClientNetwork {
public:
    // nullopt for text that is no address, or a prefix that is not a number in range; why
    // then says which, for the operator. An IPv4 address mapped into IPv6 (::ffff:a.b.c.d)
    // is kept as its IPv4 address, as the peers it must match are.
    static std::optional<ClientNetwork> Parse(const QString& text, QString* why = nullptr);

    // The peer of an accepted connection; an IPv4 client of an IPv6 socket
    // (::ffff:a.b.c.d) is taken as its IPv4 address.
    bool Contains(const sockaddr* peer) const;
    bool operator==(const ClientNetwork&) const = default;

private:
    int m_nFamily = 0;
    std::array<std::uint8_t, 16> m_bytes{};
    int m_nPrefix = 0;
};

struct ServerConfig {
    QString strListen = QStringLiteral("127.0.0.1");
    int nPort = 1502;
    int nUnitId = 1;
    QList<ClientNetwork> allow;
    QString strAllow = QStringLiteral("127.0.0.1,::1");
    int nMaxConnections = 8;

    // "address:port", as the messages name the server.
    QString Address() const;
};

struct ConfigResult {
    enum class Outcome {
        Absent,   // no settings file: the server is off, nothing to say
        Invalid,  // the problems say why; the server stays off
        Ready,
    };
    Outcome outcome = Outcome::Absent;
    std::optional<ServerConfig> config;
    QStringList problems;
};

// Reads and checks the settings file at path; each problem is one line for the operator.
ConfigResult LoadServerConfig(const QString& path);

// The address list of allow, or the problem with it.
struct AllowList {
    QList<ClientNetwork> networks;
    QStringList problems;
};
AllowList ParseAllowList(const QString& text);

}  // namespace modbus
