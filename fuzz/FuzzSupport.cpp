#include "fuzz/FuzzSupport.h"

#include "platform/OperatorMessages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

void Fail(const char* property, const QString& detail) {
    std::fprintf(stderr, "fuzz property failed: %s\n%s\n", property, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

void Quiet() {
    static const bool installed = [] {
        platform::SetMessageHandler([](const platform::OperatorMessage&) {});
        return true;
    }();
    (void)installed;
}

QString FreshFolder() {
    static std::unique_ptr<QTemporaryDir> root;
    static QString current;
    static quint64 counter = 0;
    if (!root) {
        root = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                               QStringLiteral("/tavolin-fuzz-XXXXXX"));
        if (!root->isValid()) {
            Fail("root->isValid()", root->errorString());
        }
    }
    if (!current.isEmpty()) {
        QDir(current).removeRecursively();
    }
    current = root->filePath(QString::number(++counter));
    if (!QDir().mkpath(current)) {
        Fail("mkpath(current)", current);
    }
    return current;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        Fail("WriteFile", path + QStringLiteral(": ") + file.errorString());
    }
}

QList<QByteArray> SplitParts(const QByteArray& input, int maxParts) {
    static const QByteArray separator = "\n--\n";
    QList<QByteArray> parts;
    qsizetype at = 0;
    while (parts.size() + 1 < maxParts) {
        const qsizetype next = input.indexOf(separator, at);
        if (next < 0) {
            break;
        }
        parts.append(input.mid(at, next - at));
        at = next + separator.size();
    }
    parts.append(input.mid(at));
    return parts;
}

}  // namespace fuzz
