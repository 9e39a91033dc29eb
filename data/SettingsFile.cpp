#include "data/SettingsFile.h"

#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"

#include <QFile>
#include <QFileInfo>

namespace settings_file {
namespace {

bool Fail(const QString& text) {
    platform::ShowOperatorMessage(text, platform::MessageIcon::Error);
    return false;
}

}  // namespace

bool Load(const QString& path, std::uint8_t& autoTimeSync) {
    const QFileInfo info(path);
    // Only a regular file: a FIFO would hold the start until a writer came.
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        return Fail(QStringLiteral("Файл конфигурации приложения не доступен !"));
    }
    QFile file(path);
    char byte = 0;
    qint64 got = -1;
    if (file.open(QIODevice::ReadOnly)) {
        got = file.read(&byte, 1);
    }
    if (got < 0) {
        return Fail(QStringLiteral("Ошибка открытия/чтения файла конфигурации приложения !"));
    }
    if (got == 1) {
        autoTimeSync = byte != 0 ? 1 : 0;
    }
    return true;
}

bool Save(const QString& path, std::uint8_t autoTimeSync) {
    const QByteArray data(1, autoTimeSync != 0 ? '\x01' : '\x00');
    if (!platform::ReplaceFile(path, data)) {
        return Fail(QStringLiteral("Ошибка создания/записи файла конфигурации приложения !"));
    }
    return true;
}

}  // namespace settings_file
