#include "platform/TextCodec.h"

#include <algorithm>

#include <QStringDecoder>
#include <QStringEncoder>
#include <stdexcept>

namespace platform {
namespace {

constexpr const char* kCodePage = "windows-1251";

QStringEncoder MakeEncoder() {
    QStringEncoder encoder(kCodePage, QStringConverter::Flag::Stateless);
    if (!encoder.isValid()) {
        throw std::runtime_error("Qt lacks the windows-1251 codec (built without ICU?)");
    }
    return encoder;
}

// Opening a codec is costly (ICU looks the name up and builds a converter): each thread keeps
// one of each. Stateless converters carry nothing from one call to the next but the error flag,
// which the encoder's user reads and resets.
QStringEncoder& ThreadEncoder() {
    thread_local QStringEncoder encoder = MakeEncoder();
    return encoder;
}

QStringDecoder& ThreadDecoder() {
    thread_local QStringDecoder decoder = [] {
        QStringDecoder made(kCodePage, QStringConverter::Flag::Stateless);
        if (!made.isValid()) {
            throw std::runtime_error("Qt lacks the windows-1251 codec (built without ICU?)");
        }
        return made;
    }();
    return decoder;
}

}  // namespace

std::optional<QByteArray> EncodeCp1251(const QString& text) {
    QStringEncoder& encoder = ThreadEncoder();
    encoder.resetState();
    QByteArray bytes = encoder.encode(text);
    const bool failed = encoder.hasError();
    encoder.resetState();
    if (failed) {
        return std::nullopt;
    }
    return bytes;
}

QByteArray EncodeCp1251Lossy(const QString& text) {
    if (std::optional<QByteArray> bytes = EncodeCp1251(text)) {
        return *bytes;
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar ch : text) {
        std::optional<QByteArray> one = EncodeCp1251(QString(ch));
        bytes += one ? *one : QByteArray("?");
    }
    return bytes;
}

QString DecodeCp1251(QByteArrayView bytes) {
    QStringDecoder& decoder = ThreadDecoder();
    decoder.resetState();
    return decoder.decode(bytes);
}

std::optional<QString> Cp1251FieldProblem(const QString& text, int maxBytes) {
    std::optional<QByteArray> bytes = EncodeCp1251(text);
    if (!bytes) {
        return QStringLiteral("Текст содержит символы, которых нет в кодировке Windows-1251 !");
    }
    if (bytes->contains('\0')) {
        return QStringLiteral("Текст не может содержать нулевой символ !");
    }
    if (bytes->size() > maxBytes) {
        return QStringLiteral("Текст длиннее %1 символов !").arg(maxBytes);
    }
    return std::nullopt;
}

bool HasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

}  // namespace platform
