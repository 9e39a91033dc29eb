/*
 * Converts between QString and Windows-1251 bytes and checks text before it is stored. Strict
 * encoding is the base: the lossy variant and the field check both call it and act on its nullopt.
 * Encoding builds a converter for each call, while decoding reuses one per thread. The control
 * character and UTF-8 tests need no converter.
 */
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

// Opening a codec is costly (ICU looks the name up and builds a converter), and every poll
// reply's row decodes its unit's name: each thread keeps one decoder. A stateless decoder
// carries nothing from one call to the next; its state is reset before each call all the same.
QStringDecoder& ThreadDecoder() {
    // If this throws, the decoder stays uninitialised and the thread's next call tries again.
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
    QStringEncoder encoder = MakeEncoder();
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        return std::nullopt;
    }
    return bytes;
}

QByteArray EncodeCp1251Lossy(const QString& text) {
    if (std::optional<QByteArray> bytes = EncodeCp1251(text)) {
        return *bytes;
    }
    // One character outside the code page fails the whole text, so it is encoded again piece by
    // piece and only the failing pieces are replaced.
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
    // NUL exists in the code page and encodes without error, so it needs a test of its own.
    if (bytes->contains('\0')) {
        return QStringLiteral("Текст не может содержать нулевой символ !");
    }
    // The code page has one byte per character, so the byte limit can be told as a number of
    // characters. A text of exactly maxBytes passes.
    if (bytes->size() > maxBytes) {
        return QStringLiteral("Текст длиннее %1 символов !").arg(maxBytes);
    }
    return std::nullopt;
}

bool HasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Walks the bytes sequence by sequence and gives up at the first malformed one. Cyrillic "П" in
// UTF-8 is D0 9F: the lead asks for one more byte, 9F has the top bits 10, and the result is true.
// "Пр" in Windows-1251 is CF F0: CF also asks for one, but F0 is no continuation byte, so the
// result is false. Empty and pure ASCII input give false too.
bool IsMultiByteUtf8(QByteArrayView bytes) {
    bool multiByte = false;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int follow = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
            follow = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
        } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
            follow = 3;
        } else {
            return false;
        }
        // The last byte needed is at i + follow; a sequence cut off by the end counts as
        // malformed.
        if (i + follow >= bytes.size()) {
            return false;
        }
        for (int k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        multiByte = true;
        i += follow + 1;
    }
    return multiByte;
}

}  // namespace platform
