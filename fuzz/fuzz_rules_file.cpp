// Rules.txt: every line as Load reads it. The savable rules written with Format and read
// again are the same rules, in the same order; a message the editor would take comes back
// byte for byte.
#include "data/EventRule.h"
#include "fuzz/FuzzSupport.h"

namespace {

QString Describe(const EventRule& rule) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rule.nId)
        .arg(rule.nLS)
        .arg(rule.nMTZ)
        .arg(QString::fromLatin1(rule.strMessage.toUtf8().toHex()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Quiet();
    const QString path = fuzz::FreshFolder() + QStringLiteral("/") + rules_file::kFileName;
    fuzz::WriteFile(path, fuzz::Bytes(data, size));

    QList<EventRule> rules;
    int maxId = 0;
    FUZZ_CHECK(rules_file::Load(path, rules, maxId), path);
    QList<EventRule> savable;
    for (const EventRule& rule : rules) {
        FUZZ_CHECK(rule.nId >= 1 && rule.nId <= maxId, Describe(rule));
        FUZZ_CHECK(rule.nLS <= 3 && rule.nMTZ <= 3, Describe(rule));
        // Commas separate the fields: no message can hold one.
        FUZZ_CHECK(!rule.strMessage.contains(u','), Describe(rule));
        if (rule.IsSavable()) {
            savable.append(rule);
        }
    }

    fuzz::WriteFile(path, rules_file::Format(rules));
    QList<EventRule> again;
    int againMaxId = 0;
    FUZZ_CHECK(rules_file::Load(path, again, againMaxId), path);
    FUZZ_CHECK(
        again.size() == savable.size(),
        QStringLiteral("%1 rules read back, %2 written").arg(again.size()).arg(savable.size()));
    for (qsizetype i = 0; i < savable.size(); ++i) {
        const EventRule& before = savable[i];
        const EventRule& after = again[i];
        FUZZ_CHECK(after.nId == before.nId && after.nLS == before.nLS && after.nMTZ == before.nMTZ,
                   Describe(before) + " / " + Describe(after));
        if (!rules_file::MessageProblem(before.strMessage)) {
            FUZZ_CHECK(after.strMessage == before.strMessage,
                       Describe(before) + " / " + Describe(after));
        }
    }
    return 0;
}
