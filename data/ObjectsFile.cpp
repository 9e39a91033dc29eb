#include "data/ObjectsFile.h"

#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

platform::CriticalSection g_csObjectsFile;

namespace objects_file {
namespace {

const QString kNotAvailable =
    QStringLiteral("Файл описания конфигурации объектов наблюдения не доступен !");
const QString kReadError =
    QStringLiteral("Ошибка открытия/чтения файла конфигурации объектов наблюдения");
const QString kWriteError =
    QStringLiteral("Ошибка создания/записи файла конфигурации объектов наблюдения");

bool Fail(const QString& text) {
    platform::ShowOperatorMessage(text, platform::MessageIcon::Error);
    return false;
}

}  // namespace

bool Load(const QString& path, QList<ObservationObject>& objects, int& maxObjectId) {
    QFileInfo info(path);
    if (!info.exists() || !info.isReadable() || info.isDir()) {
        return Fail(kNotAvailable);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(kReadError);
    }
    ObjectRecordBytes record;
    for (;;) {
        const qint64 got =
            file.read(reinterpret_cast<char*>(record.data()), ObservationObject::kRecordSize);
        if (got < 0) {
            return Fail(kReadError);
        }
        if (got == 0) {
            break;
        }
        if (got < ObservationObject::kRecordSize) {
            platform::ShowOperatorMessage(
                QStringLiteral("Файл %1 оканчивается неполной записью (%2 байт): она пропущена")
                    .arg(QFileInfo(path).fileName())
                    .arg(got));
            break;
        }
        ObservationObject object = DecodeObjectRecord(record);
        if (object.nId > maxObjectId) {
            maxObjectId = object.nId;
        }
        objects.append(object);
    }
    return true;
}

bool Save(const QString& path, const QList<ObservationObject>& objects) {
    if (objects.isEmpty()) {
        if (!QFile::exists(path) || QFile::remove(path)) {
            return true;
        }
        return Fail(kWriteError);
    }
    QByteArray data;
    data.reserve(objects.size() * ObservationObject::kRecordSize);
    for (const ObservationObject& object : objects) {
        const ObjectRecordBytes record = EncodeObjectRecord(object);
        data.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    if (!platform::WriteFileAtomically(path, data)) {
        return Fail(kWriteError);
    }
    return true;
}

}  // namespace objects_file
