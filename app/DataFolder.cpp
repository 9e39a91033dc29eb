/*
 * Picks the station's data folder, makes it ready and checks who else can alter it. The path from
 * Choose is meant to go to Prepare, which walks it from the root, creates what is missing and
 * hands a folder it has just created to LayOutStores. SharingWarning only reads the folder's owner
 * and mode and changes nothing. No state is kept between calls: results travel as return values,
 * and failure texts through the optional error pointer.
 */
#include "app/DataFolder.h"

#include "data/EventRule.h"
#include "data/ObjectsFile.h"
#include "data/SettingsFile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <utility>

namespace data_folder {
namespace {

// strerror answers in the locale's own encoding, hence the local 8-bit conversion.
QString ErrnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

QString Choose(const QString& dirOption, const QProcessEnvironment& environment,
               const QString& currentDir, QString* error) {
    // With currentDir "/home/op", the option "x/../st" gives "/home/op/st"; an absolute option
    // ignores currentDir.
    if (!dirOption.isEmpty()) {
        return QDir::cleanPath(QDir(currentDir).absoluteFilePath(dirOption));
    }
    // A relative XDG_DATA_HOME is to be ignored, as if unset.
    const QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (QDir::isAbsolutePath(dataHome)) {
        return QDir::cleanPath(dataHome + QChar('/') + QLatin1String(kFolderName));
    }
    const QString home = environment.value(QStringLiteral("HOME"));
    // An unset variable reads as an empty string, which is not absolute either, so one test covers
    // both cases.
    if (QDir::isAbsolutePath(home)) {
        return QDir::cleanPath(home + QStringLiteral("/.local/share/") +
                               QLatin1String(kFolderName));
    }
    if (error) {
        *error = QStringLiteral(
            "Не задан домашний каталог (HOME): укажите каталог данных параметром --dir");
    }
    return QString();
}

bool Prepare(const QString& path, QString* error) {
    const auto fail = [&](const QString& reason) {
        // Both values go into one arg call, so a "%2" inside the path itself is not taken for a
        // placeholder.
        if (error) {
            *error = QStringLiteral("Каталог данных %1 не доступен: %2").arg(path, reason);
        }
        return false;
    };
    const QString clean = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(clean)) {
        return fail(QStringLiteral("путь не абсолютный"));
    }
    // From the root down: every missing level is made owner-only, so that no parent made here
    // lets others look in either.
    QString level;
    bool madeHere = false;
    for (const QString& part : clean.split(QChar('/'), Qt::SkipEmptyParts)) {
        // Reset at each level, so after the loop it tells of the last one only: with /a present
        // and /a/b and /a/b/c created, it ends true; had only c existed already, nothing would
        // have been created.
        madeHere = false;
        level += QChar('/') + part;
        const QByteArray native = QFile::encodeName(level);
        struct stat status {};
        // stat follows links, so a link to a folder passes as a folder.
        if (::stat(native.constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                return fail(QStringLiteral("%1 - не каталог").arg(level));
            }
            continue;
        }
        // Only a missing level may be created; any other error, such as a parent that may not be
        // searched, ends the walk.
        if (errno != ENOENT) {
            return fail(QStringLiteral("%1: %2").arg(level, ErrnoText(errno)));
        }
        // EEXIST means the level appeared after the stat above. It is accepted, but madeHere stays
        // false, so this call lays out no stores in it.
        if (::mkdir(native.constData(), 0700) == 0) {
            // The umask may have taken more than the group's and others' bits.
            ::chmod(native.constData(), 0700);
            madeHere = true;
        } else if (errno != EEXIST) {
            return fail(QStringLiteral("%1 не создан: %2").arg(level, ErrnoText(errno)));
        }
    }
    if (::access(QFile::encodeName(clean).constData(), R_OK | W_OK | X_OK) != 0) {
        return fail(ErrnoText(errno));
    }
    // A folder that was already there is not given new stores, even when it is empty.
    if (madeHere) {
        return LayOutStores(clean, error);
    }
    return true;
}

bool LayOutStores(const QString& path, QString* error) {
    // The settings byte (automatic time sync off), no objects, no rules: what a station that
    // has not been set up yet holds. Files that exist are never touched.
    const std::pair<const char*, QByteArray> stores[] = {
        {settings_file::kFileName, QByteArray(1, '\0')},
        {objects_file::kFileName, QByteArray()},
        {rules_file::kFileName, QByteArray()},
    };
    for (const auto& [name, content] : stores) {
        QFile file(QDir(path).filePath(QString::fromLatin1(name)));
        // NewOnly makes the existence check and the creation one step, so a file that appears
        // meanwhile is not truncated.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists()) {
                continue;
            }
        } else if (file.write(content) == content.size() && file.flush() &&
                   ::fsync(file.handle()) == 0) {
            continue;
        }
        if (error) {
            *error = QStringLiteral("Каталог данных %1: файл %2 не создан: %3")
                         .arg(path, QString::fromLatin1(name), file.errorString());
        }
        // A half-written file must go, or a later call would take it for an existing store and
        // keep it. The error text is read first, while it still tells of the failed step.
        file.close();
        file.remove();
        return false;
    }
    return true;
}

QString SharingWarning(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return QString();
    }
    QStringList reasons;
    if (status.st_uid != ::geteuid()) {
        reasons.append(QStringLiteral("принадлежит другому пользователю (uid %1)")
                           .arg(QString::number(status.st_uid)));
    }
    // Either write bit is enough: mode 0775 has the group's and is reported in octal as 775, while
    // 0755 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reasons.append(QStringLiteral("доступен для записи другим пользователям (права %1)")
                           .arg(QString::number(status.st_mode & 07777, 8)));
    }
    if (reasons.isEmpty()) {
        return QString();
    }
    return QStringLiteral(
               "Внимание: каталог данных %1 %2: другие учетные записи могут подменить его файлы "
               "(журналы, учетные записи, объекты). Рекомендуется chmod 700 и владелец - "
               "пользователь программы.")
        .arg(path, reasons.join(QStringLiteral(" и ")));
}

}  // namespace data_folder
