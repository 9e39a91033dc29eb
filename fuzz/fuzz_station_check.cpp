// `tavolin-cli check` over a data folder made of the input: its parts, cut at "\n--\n", are
// the station's files in the order below (a missing part, a missing file). The check reads
// every file, ends, and reports the damage it is known to find.
#include "data/ObservationObject.h"
#include "fuzz/FuzzSupport.h"
#include "station/StationFacts.h"

#include <QSet>
#include <algorithm>
#include <iterator>

namespace {

const char* const kFiles[] = {
    "ObjectsConfig.dat", "Rules.txt",           "Tavolin_01.cfg",   "Journal_1.txt",
    "UserActions.txt",   "Tavolin_01.ports",    "Tavolin_mqtt.ini", "Tavolin_modbus.ini",
    "Tavolin_link.ini",  "Tavolin_01.accounts", "Journal_2.txt",
};
constexpr int kFileCount = int(std::size(kFiles));

bool AnyIn(const QList<station::Finding>& findings, station::Area area) {
    return std::any_of(findings.begin(), findings.end(),
                       [area](const station::Finding& f) { return f.GetArea() == area; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Quiet();
    const QList<QByteArray> parts = fuzz::SplitParts(fuzz::Bytes(data, size), kFileCount);
    const QString folder = fuzz::FreshFolder();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        fuzz::WriteFile(folder + u'/' + QString::fromLatin1(kFiles[i]), parts[i]);
    }
    // A fixed moment: the journals' times are judged against it.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1717243200, Qt::UTC);
    QString error;
    const std::optional<QList<station::Finding>> findings =
        station::CheckDataFolder(folder, now, &error);
    FUZZ_CHECK(findings.has_value(), error);
    for (const station::Finding& finding : *findings) {
        FUZZ_CHECK(!finding.Text().isEmpty(), finding.Line());
        finding.ToJson();
    }
    const int exit = station::ExitCodeFor(*findings);
    FUZZ_CHECK(exit == station::kCheckSound || exit == station::kCheckWarnings ||
                   exit == station::kCheckErrors,
               QString::number(exit));

    // Damage the check is there to find.
    const QByteArray& objects = parts[0];
    if (objects.size() % ObservationObject::kRecordSize != 0) {
        FUZZ_CHECK(AnyIn(*findings, station::Area::Objects), QStringLiteral("partial record"));
    }
    QSet<int> ids;
    bool doubled = false;
    for (const ObservationObject& object : station::DecodeObjects(objects)) {
        doubled = doubled || ids.contains(object.nId);
        ids.insert(object.nId);
        if (object.nId < 1 || object.szName[0] == '\0') {
            FUZZ_CHECK(AnyIn(*findings, station::Area::Objects),
                       QStringLiteral("id %1 or empty name").arg(object.nId));
        }
    }
    if (doubled) {
        FUZZ_CHECK(AnyIn(*findings, station::Area::Objects), QStringLiteral("doubled id"));
    }
    if (parts.size() > 1 && parts[1].contains('\0')) {
        FUZZ_CHECK(AnyIn(*findings, station::Area::Rules), QStringLiteral("NUL in Rules.txt"));
    }
    return 0;
}
