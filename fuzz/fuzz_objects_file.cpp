// ObjectsConfig.dat: the records as Load reads them. Written back record by record and read
// again, the file gives the same records; a name that reads as text is stored as it was.
#include "data/ObjectsFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>

namespace {

QString Describe(const ObservationObject& object) {
    return QStringLiteral("id %1 port %2 address %3 count %4 name %5")
        .arg(object.nId)
        .arg(object.nPort)
        .arg(object.nAddress)
        .arg(object.wEventCount)
        .arg(QString::fromLatin1(QByteArray(object.szName, sizeof object.szName).toHex()));
}

bool SameRecord(const ObservationObject& a, const ObservationObject& b) {
    return a.nId == b.nId && a.nPort == b.nPort && a.nAddress == b.nAddress &&
           a.wEventCount == b.wEventCount && std::memcmp(a.szName, b.szName, sizeof a.szName) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Quiet();
    const QByteArray bytes = fuzz::Bytes(data, size);
    const QString path = fuzz::FreshFolder() + QStringLiteral("/") + objects_file::kFileName;
    fuzz::WriteFile(path, bytes);

    QList<ObservationObject> objects;
    int maxId = 0;
    FUZZ_CHECK(objects_file::Load(path, objects, maxId), path);
    const qsizetype whole = bytes.size() / ObservationObject::kRecordSize;
    FUZZ_CHECK(objects.size() == whole, QString::number(objects.size()));
    for (const ObservationObject& object : objects) {
        FUZZ_CHECK(object.nId <= maxId, Describe(object));
        // The name field always ends with a NUL in memory, whatever the file held.
        FUZZ_CHECK(object.szName[ObservationObject::kMaxNameBytes] == '\0', Describe(object));
        // A name that is text stores back to the same bytes.
        ObservationObject renamed = object;
        if (!renamed.SetName(object.Name())) {
            FUZZ_CHECK(std::strcmp(renamed.szName, object.szName) == 0, Describe(object));
        }
    }
    objects_file::DuplicateIds(objects);

    // Round trip: encode, read back, the same records.
    QByteArray written;
    for (const ObservationObject& object : objects) {
        const ObjectRecordBytes record = EncodeObjectRecord(object);
        written.append(reinterpret_cast<const char*>(record.data()), record.size());
        FUZZ_CHECK(SameRecord(DecodeObjectRecord(record), object), Describe(object));
    }
    fuzz::WriteFile(path, written);
    QList<ObservationObject> again;
    int againMaxId = 0;
    FUZZ_CHECK(objects_file::Load(path, again, againMaxId), path);
    FUZZ_CHECK(again.size() == objects.size(), QString::number(again.size()));
    for (qsizetype i = 0; i < objects.size(); ++i) {
        FUZZ_CHECK(SameRecord(again[i], objects[i]),
                   Describe(objects[i]) + " / " + Describe(again[i]));
    }
    FUZZ_CHECK(againMaxId == maxId, QString::number(againMaxId));
    return 0;
}
