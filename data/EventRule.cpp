/*
 * Loads the event rules from their text file, writes them back and checks message texts before
 * they become rules. Load reads the whole file, cuts it into lines and passes them to ParseLine,
 * which splits a line with Fields and reads its numbers with LeadingNumber. Save goes the other
 * way through Format, whose output ParseLine must be able to read again. MessageProblem guards
 * that round trip by refusing characters the format uses as separators. Fields and lines are views
 * into the loaded bytes, which must outlive the parsing.
 */
#include "data/EventRule.h"

#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

namespace rules_file {
namespace {

const QString kNotAvailable = QStringLiteral("Файл ограничений не доступен");
const QString kReadError = QStringLiteral("Ошибка открытия/чтения файла описания ограничений");
const QString kWriteError = QStringLiteral("Ошибка создания/записи файла ограничений");
const QString kBadId =
    QStringLiteral("В Файле описания ограничений ошибка : указан некорректный ид-р ограничения");
const QString kBadLS =
    QStringLiteral("В Файле описания ограничений ошибка : некорректное значение ЛС");
const QString kBadMTZ =
    QStringLiteral("В Файле описания ограничений ошибка : некорректное значение МТЗ");

// Reports an error that ends the whole operation and returns false for the caller to pass on.
// Rejected lines do not come through here, because loading continues after them.
bool Fail(const QString& text) {
    platform::ShowOperatorMessage(text, platform::MessageIcon::Error);
    return false;
}

// Compares against a fixed set, so the result depends neither on the locale nor on whether char is
// signed, which matters for Windows-1251 letters above 0x7F.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading decimal number of a field: blanks skipped, optional sign, digits up to the
// first other character; 0 without digits. Out-of-range values saturate.
int LeadingNumber(QByteArrayView field) {
    qsizetype i = 0;
    while (i < field.size() && IsBlank(field[i])) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        // Held at 2147483648, one above the int maximum, so that the lowest int can still be
        // reached after negation and the next multiplication cannot overflow. "99999999999" ends
        // as 2147483647, the same with a minus as -2147483648.
        value = std::min<long long>(value * 10 + (field[i] - '0'),
                                    std::numeric_limits<int>::max() + 1LL);
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

QList<QByteArrayView> Fields(QByteArrayView line) {
    QList<QByteArrayView> fields;
    qsizetype start = 0;
    // Runs one step past the last byte so that the final field is closed as well; the end test
    // comes first, so that byte is never read.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ',') {
            // Empty runs are dropped, which shifts later fields left: "5,,1,Text" yields 5, 1 and
            // Text, so Text is read as the MTZ value 0 and no rule results.
            if (i > start) {
                fields.append(line.sliced(start, i - start));
            }
            start = i + 1;
        }
    }
    return fields;
}

}  // namespace

std::optional<QString> ParseLine(QByteArrayView line, QList<EventRule>& rules, int& maxRuleId) {
    const QList<QByteArrayView> fields = Fields(line);
    EventRule rule;
    for (qsizetype n = 0; n < fields.size(); ++n) {
        const int number = LeadingNumber(fields[n]);
        if (n == 0) {
            // A first field without digits reads as 0 and is refused here too. A line with no
            // fields at all never gets this far and passes silently.
            if (number < 1) {
                return kBadId;
            }
            rule.nId = number;
            // Done before LS and MTZ are checked, so a line rejected for either of them still
            // counts its identifier.
            maxRuleId = std::max(maxRuleId, number);
        } else if (n == 1) {
            // The range is tested on the int, before narrowing: 256 cast to eight bits would
            // become 0 and pass.
            if (number < 0 || number > 3) {
                return kBadLS;
            }
            rule.nLS = static_cast<std::uint8_t>(number);
        } else if (n == 2) {
            if (number < 0 || number > 3) {
                return kBadMTZ;
            }
            rule.nMTZ = static_cast<std::uint8_t>(number);
        } else {
            rule.strMessage = platform::DecodeCp1251(fields[n]);
            // The same rule object is appended again with a new text: "7,1,2,Stop, now" adds two
            // rules with identifier 7, "Stop" and " now". Rejections happen in the first three
            // fields, so a rejected line adds nothing.
            rules.append(rule);
        }
    }
    return std::nullopt;
}

bool Load(const QString& path, QList<EventRule>& rules, int& maxRuleId) {
    const QFileInfo info(path);
    // Only a regular file: a FIFO would hold the start until a writer came, a link to
    // /dev/zero would be read until memory ran out.
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        return Fail(kNotAvailable);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(kReadError);
    }
    const QByteArray content = file.readAll();
    // readAll returns whatever it got before an error, so the error state is checked separately;
    // the list is still untouched at this point.
    if (file.error() != QFileDevice::NoError) {
        return Fail(kReadError);
    }
    QByteArrayView rest(content);
    while (!rest.isEmpty()) {
        qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        // A last line without a line feed is still parsed, while a file that ends in one leaves
        // nothing over and makes no extra empty line.
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        // Only the CR of a CR LF pair belongs to the line end.
        if (end >= 0 && line.endsWith('\r')) {
            line.chop(1);
        }
        if (std::optional<QString> problem = ParseLine(line, rules, maxRuleId)) {
            platform::ShowOperatorMessage(*problem, platform::MessageIcon::Error);
        }
    }
    // True means that the file was read, even if some or all of its lines were rejected.
    return true;
}

QByteArray Format(const QList<EventRule>& rules) {
    QByteArray data;
    for (const EventRule& rule : rules) {
        // An empty message would vanish on reading, since Fields drops empty runs, and LS or MTZ
        // above 3 would be rejected by ParseLine.
        if (!rule.IsSavable()) {
            continue;
        }
        data += QByteArray::number(rule.nId) + ',' + QByteArray::number(rule.nLS) + ',' +
                QByteArray::number(rule.nMTZ) + ',' + platform::EncodeCp1251Lossy(rule.strMessage) +
                "\r\n";
    }
    return data;
}

bool Save(const QString& path, const QList<EventRule>& rules) {
    if (rules.isEmpty()) {
        // Emptiness is judged on the list, not on the formatted bytes: a list holding only
        // unsavable rules goes to ReplaceFile with no content.
        return platform::RemoveFile(path) || Fail(kWriteError);
    }
    if (!platform::ReplaceFile(path, Format(rules))) {
        return Fail(kWriteError);
    }
    return true;
}

std::optional<QString> MessageProblem(const QString& message) {
    // Load splits at the line feed and drops a carriage return before it, so a message holding
    // either could come back cut or changed.
    if (message.contains(QChar('\n')) || message.contains(QChar('\r'))) {
        return QStringLiteral("Текст сообщения не может содержать перевод строки !");
    }
    // Rules.txt separates its fields with commas and reads a comma in a message as the start
    // of another rule.
    if (message.contains(QChar(','))) {
        return QStringLiteral(
            "Текст сообщения не может содержать запятую: в файле Rules.txt "
            "запятая разделяет поля !");
    }
    return platform::Cp1251FieldProblem(message, std::numeric_limits<int>::max());
}

}  // namespace rules_file
