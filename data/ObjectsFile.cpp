#include "data/ObjectsFile.h"

#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"

#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <mutex>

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

// The file is read each time the observation page is shown: its damage is told once for each
// version of the file (same place, size and modification time), not at every read.
bool FirstReportOfThisVersion(const QString& path) {
    static std::mutex mutex;
    static QByteArray reported;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return true;
    }
    const QByteArray version = QFile::encodeName(QFileInfo(path).absoluteFilePath()) + ':' +
                               QByteArray::number(qulonglong(info.st_dev)) + ':' +
                               QByteArray::number(qulonglong(info.st_ino)) + ':' +
                               QByteArray::number(qlonglong(info.st_size)) + ':' +
                               QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' +
                               QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
    std::lock_guard lock(mutex);
    if (version == reported) {
        return false;
    }
    reported = version;
    return true;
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
            if (FirstReportOfThisVersion(path)) {
                platform::ShowOperatorMessage(
                    QStringLiteral("Файл %1 оканчивается неполной записью (%2 байт): она пропущена")
                        .arg(QFileInfo(path).fileName())
                        .arg(got));
            }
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
