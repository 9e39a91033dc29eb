#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// The operator's text for one event code a unit can report, with its LS and MTZ settings.
// Identifiers need not be unique: a message holding commas loads as several rules.
struct EventRule {
    int nId = 0;
    std::uint8_t nLS = 0;
    std::uint8_t nMTZ = 0;
    QString strMessage;

    bool IsSavable() const { return nLS <= 3 && nMTZ <= 3 && !strMessage.isEmpty(); }
    bool operator==(const EventRule&) const = default;
};

// Rules.txt: "id,LS,MTZ,message" lines, CR LF, Windows-1251.
namespace rules_file {

constexpr const char* kFileName = "Rules.txt";

// Reads one line (without its line end) the way the file has always been read: fields are
// runs between commas, commas in a row count as one, blanks stay; every field after the third
// is a rule of its own. Raises maxRuleId to the line's identifier even when the line adds no
// rule. Returns the operator message of a rejected line.
std::optional<QString> ParseLine(QByteArrayView line, QList<EventRule>& rules, int& maxRuleId);

// Appends the file's rules; every rejected line is reported and loading goes on.
bool Load(const QString& path, QList<EventRule>& rules, int& maxRuleId);

// The file's bytes: one line per savable rule, in list order.
QByteArray Format(const QList<EventRule>& rules);

// Replaces the file, or removes it when the list is empty; a failed save keeps the previous
// file and is reported.
bool Save(const QString& path, const QList<EventRule>& rules);

// Why a text cannot be a rule's message (outside the code page, a line break), or nullopt.
std::optional<QString> MessageProblem(const QString& message);

}  // namespace rules_file
