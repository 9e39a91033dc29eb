/*
 * Appends JSON tokens straight to a byte array, encoding most strings and integers by hand and
 * leaving texts with surrogates and doubles other than plain zero to QJsonDocument. Commas and
 * brackets are up to the caller.
 */
#include "platform/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace platform::json_text {
namespace {

// Qt's own text for one value: the array "[value]" without its brackets.
void AppendAsQtWritesIt(QByteArray& out, const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For 1.5 Qt gives "[1.5]", 5 bytes; skipping one and taking 3 leaves "1.5".
    out.append(array.constData() + 1, array.size() - 2);
}

char HexDigit(unsigned value) {
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

}  // namespace

void AppendString(QByteArray& out, const QString& text) {
    // Scanned before anything is appended, since Qt then writes the whole text with its quotes.
    // Valid pairs go this way too: the loop below handles one code unit at a time.
    for (const QChar ch : text) {
        if (ch.isSurrogate()) {
            AppendAsQtWritesIt(out, text);
            return;
        }
    }
    out.append('"');
    const char16_t* cursor = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = cursor + text.size();
    for (; cursor != end; ++cursor) {
        const char16_t u = *cursor;
        // U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
        if (u >= 0x80) {
            // No surrogates here: one code unit is one code point of two or three bytes.
            if (u < 0x800) {
                out.append(char(0xC0 | (u >> 6)));
            } else {
                out.append(char(0xE0 | (u >> 12)));
                out.append(char(0x80 | ((u >> 6) & 0x3F)));
            }
            out.append(char(0x80 | (u & 0x3F)));
            continue;
        }
        if (u >= 0x20 && u != u'"' && u != u'\\') {
            out.append(char(u));
            continue;
        }
        out.append('\\');
        switch (u) {
            case u'"':
                out.append('"');
                break;
            case u'\\':
                out.append('\\');
                break;
            case 0x08:
                out.append('b');
                break;
            case 0x0C:
                out.append('f');
                break;
            case 0x0A:
                out.append('n');
                break;
            case 0x0D:
                out.append('r');
                break;
            case 0x09:
                out.append('t');
                break;
            default:
                out.append("u00", 3);
                out.append(HexDigit(u >> 4));
                out.append(HexDigit(u & 0xF));
        }
    }
    out.append('"');
}

void AppendInteger(QByteArray& out, long long value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* begin = end;
    // Negated as unsigned, because the smallest long long has no positive counterpart. Its 19
    // digits and sign fit the 24 characters.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    // Runs at least once, so that 0 yields a digit.
    do {
        *--begin = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--begin = '-';
    }
    out.append(begin, end - begin);
}

void AppendDouble(QByteArray& out, double value) {
    // Minus zero also equals 0.0; signbit keeps it out of the shortcut.
    if (value == 0.0 && !std::signbit(value)) {
        out.append('0');
        return;
    }
    AppendAsQtWritesIt(out, QJsonValue(value));
}

void AppendBool(QByteArray& out, bool value) {
    out.append(value ? "true" : "false");
}

void AppendKey(QByteArray& out, const char* key) {
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

}  // namespace platform::json_text
