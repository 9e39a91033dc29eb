// Tavolin_mqtt.ini: what the reader takes holds up to its own checks, and a file it refuses
// says why. The file is the owner's alone, so an inline password is read too.
#include "fuzz/FuzzSupport.h"
#include "mqtt/BrokerConfig.h"

#include <QFile>

namespace {

bool HasControl(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = fuzz::FreshFolder() + QStringLiteral("/") + mqtt::kConfigFileName;
    fuzz::WriteFile(path, fuzz::Bytes(data, size));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    const mqtt::ConfigResult result = mqtt::LoadBrokerConfig(path);
    using Outcome = mqtt::ConfigResult::Outcome;
    FUZZ_CHECK(result.outcome != Outcome::Absent, QString());
    if (result.outcome == Outcome::Invalid) {
        FUZZ_CHECK(!result.problems.isEmpty(), QString());
    }
    if (result.outcome != Outcome::Ready) {
        return 0;
    }
    FUZZ_CHECK(result.problems.isEmpty() && result.config, result.problems.join(u'\n'));
    const mqtt::BrokerConfig& config = *result.config;
    const QString detail = config.Address();
    FUZZ_CHECK(
        !config.strHost.isEmpty() && !config.strHost.contains(u' ') && !HasControl(config.strHost),
        detail);
    FUZZ_CHECK(config.nPort >= 1 && config.nPort <= 65535, detail);
    FUZZ_CHECK(!HasControl(config.strClientId), config.strClientId);
    FUZZ_CHECK(!mqtt::TopicPrefixProblem(config.strTopicPrefix), config.strTopicPrefix);
    // The C library takes the password up to its first NUL.
    FUZZ_CHECK(!config.password.contains('\0'), QString());
    FUZZ_CHECK(config.bHasPassword || config.password.isEmpty(), QString());
    FUZZ_CHECK(config.tls.strCertFile.isEmpty() == config.tls.strKeyFile.isEmpty(), QString());
    FUZZ_CHECK(config.nKeepAliveSeconds >= 5 && config.nQueueLimit >= 10 &&
                   config.nStateIntervalSeconds >= 0 && config.nReconnectDelayMaxSeconds >= 1,
               detail);
    return 0;
}
