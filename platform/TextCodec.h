#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace platform {

// Windows-1251 is the code page of every file and fixed-width record of the system.
// Encoding fails (nullopt) on any character outside the code page rather than
// substituting, so callers can refuse such text.
std::optional<QByteArray> EncodeCp1251(const QString& text);
QString DecodeCp1251(QByteArrayView bytes);

// Encodes text that is known to fit the code page (program literals, decoded file text);
// characters outside it become '?'.
QByteArray EncodeCp1251Lossy(const QString& text);

// Why a text cannot go into a Windows-1251 field of maxBytes bytes, or nullopt when it can.
std::optional<QString> Cp1251FieldProblem(const QString& text, int maxBytes);

// True when the text holds a C0 control character (CR and LF among them) or DEL: names that
// go into line-based logs must not.
bool HasControlCharacter(const QString& text);

// Valid UTF-8 holding at least one multi-byte sequence: Cyrillic text written as UTF-8, which
// the code page would show as mojibake. Windows-1251 Cyrillic almost never is.
bool IsMultiByteUtf8(QByteArrayView bytes);

}  // namespace platform
