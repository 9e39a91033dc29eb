// Tavolin_modbus.ini: what the reader takes holds up to its own checks, and a file it refuses
// says why. Each line of the input is also read as an allow entry: a network taken contains
// the address it was written with.
#include "fuzz/FuzzSupport.h"
#include "modbus/ServerConfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

bool IsPrintableAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F) {
            return false;
        }
    }
    return true;
}

void CheckEntry(const QString& text) {
    QString why;
    const std::optional<modbus::ClientNetwork> network = modbus::ClientNetwork::Parse(text, &why);
    if (!network) {
        FUZZ_CHECK(!why.isEmpty(), text);
        return;
    }
    FUZZ_CHECK(IsPrintableAscii(text.trimmed()), text);
    const QByteArray address = text.trimmed().section(u'/', 0, 0).toLatin1();
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* peer = nullptr;
    if (inet_pton(AF_INET, address.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        peer = reinterpret_cast<const sockaddr*>(&v4);
    } else {
        FUZZ_CHECK(inet_pton(AF_INET6, address.constData(), &v6.sin6_addr) == 1, text);
        v6.sin6_family = AF_INET6;
        peer = reinterpret_cast<const sockaddr*>(&v6);
    }
    FUZZ_CHECK(network->Contains(peer), text);
    // The same entry read again is the same network.
    FUZZ_CHECK(modbus::ClientNetwork::Parse(text) == network, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::Bytes(data, size);
    for (const QByteArray& line : bytes.split('\n')) {
        CheckEntry(QString::fromUtf8(line));
    }

    const QString path = fuzz::FreshFolder() + QStringLiteral("/") + modbus::kConfigFileName;
    fuzz::WriteFile(path, bytes);
    const modbus::ConfigResult result = modbus::LoadServerConfig(path);
    using Outcome = modbus::ConfigResult::Outcome;
    FUZZ_CHECK(result.outcome != Outcome::Absent, QString());
    if (result.outcome == Outcome::Invalid) {
        FUZZ_CHECK(!result.problems.isEmpty(), QString());
        return 0;
    }
    FUZZ_CHECK(result.problems.isEmpty() && result.config, result.problems.join(u'\n'));
    const modbus::ServerConfig& config = *result.config;
    const QString detail = config.Address() + QStringLiteral(" allow ") + config.strAllow;
    // The listening address is handed to the system as a C string: all of it must be read.
    FUZZ_CHECK(IsPrintableAscii(config.strListen), detail);
    const QByteArray listen = config.strListen.toLatin1();
    std::uint8_t buffer[16];
    FUZZ_CHECK(inet_pton(AF_INET, listen.constData(), buffer) == 1 ||
                   inet_pton(AF_INET6, listen.constData(), buffer) == 1,
               detail);
    FUZZ_CHECK(config.nPort >= 1 && config.nPort <= 65535, detail);
    FUZZ_CHECK(config.nUnitId >= 1 && config.nUnitId <= 255, detail);
    FUZZ_CHECK(config.nMaxConnections >= 1, detail);
    FUZZ_CHECK(!config.allow.isEmpty(), detail);
    const modbus::AllowList allow = modbus::ParseAllowList(config.strAllow);
    FUZZ_CHECK(allow.problems.isEmpty() && allow.networks == config.allow, detail);
    return 0;
}
