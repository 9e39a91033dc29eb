#pragma once

#include <QByteArray>
#include <QString>

// JSON values appended as text, byte for byte as QJsonDocument::toJson(Compact) writes them,
// for output written often enough that building QJsonObjects for it costs more than the rest
// of the work (the poll command prints every unit of every cycle). Objects written with these
// must list their keys in the order QJsonObject keeps them: sorted.
namespace platform::json_text {

// A string in quotes: '"', '\\' and control characters escaped as Qt escapes them, the rest in
// UTF-8. A text holding a lone surrogate is written by Qt itself.
void AppendString(QByteArray& out, const QString& text);
void AppendInteger(QByteArray& out, long long value);
// As QJsonValue(double) is written: shortest round-trip digits, null when not finite.
void AppendDouble(QByteArray& out, double value);
void AppendBool(QByteArray& out, bool value);
// "key": with the quotes; keys are plain ASCII names.
void AppendKey(QByteArray& out, const char* key);

}  // namespace platform::json_text
