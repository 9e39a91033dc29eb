/*
 * Turns the raw bytes and gathered facts of a data folder into findings: a severity, an area, a
 * file name and a Russian text. The check functions open no files themselves; the caller reads the
 * folder and passes in what it found. Each check builds its own list and they share no state, so
 * they can run in any order once their inputs exist: CheckObjects needs the ids that have a
 * journal, and CheckPortMap the objects that DecodeObjects yields. The joined list is then reduced
 * to an exit code by ExitCodeFor, or to a text for the user by StartupMessage.
 */
#include "station/StationCheck.h"

#include "data/EventRule.h"
#include "data/JournalFile.h"
#include "data/JournalRow.h"
#include "platform/TextCodec.h"

#include <sys/stat.h>
#include <QLocale>
#include <cstring>

namespace station {
namespace {

constexpr qint64 kMiB = 1024 * 1024;
// The 64-bit kMiB carries this product: 2048 * 1,048,576 is 2,147,483,648, one more than a 32-bit
// int can hold.
constexpr qint64 kLargeLogBytes = 2048 * kMiB;
// CheckFolder grades free space by these two limits, so the error limit has to stay below the
// warning limit.
constexpr qint64 kFreeSpaceError = 64 * kMiB;
constexpr qint64 kFreeSpaceWarning = 512 * kMiB;
// A clock a few minutes ahead of the PC's is a unit's clock drifting, not a wrong line.
constexpr qint64 kFutureToleranceSeconds = 10 * 60;

// These names label the findings; nothing here opens a file by them.
const QString kObjectsFile = QStringLiteral("ObjectsConfig.dat");
const QString kRulesFile = QStringLiteral("Rules.txt");
const QString kSettingsFile = QStringLiteral("Tavolin_01.cfg");
const QString kAccountsFile = QStringLiteral("Tavolin_01.accounts");
const QString kPortsFile = QStringLiteral("Tavolin_01.ports");
const QString kMqttFile = QStringLiteral("Tavolin_mqtt.ini");
const QString kModbusFile = QStringLiteral("Tavolin_modbus.ini");
const QString kLinkFile = QStringLiteral("Tavolin_link.ini");
// CheckObjects reads the name straight out of the record bytes with this offset and length, so
// both must follow the record layout. The field is one byte longer than the longest name, to leave
// room for the closing NUL.
constexpr int kNameOffset = 12;
constexpr int kNameField = ObservationObject::kMaxNameBytes + 1;

// Keeps the order it is given: 7, 3, 12 becomes "7, 3, 12". It serves for object ids and for line
// numbers alike.
QString Ids(const QList<int>& ids) {
    QStringList texts;
    for (int id : ids) {
        texts.append(QString::number(id));
    }
    return texts.join(QStringLiteral(", "));
}

// The unit changes at 10 of the next one, so small sizes keep their digits: 10,239 is shown in
// bytes, 10,240 as 10 КБ (whole units, rounded down), and 15,728,640 as 15.0 МБ.
QString MiB(qint64 bytes) {
    if (bytes < 10 * 1024) {
        return QStringLiteral("%1 байт").arg(bytes);
    }
    if (bytes < 10 * kMiB) {
        return QStringLiteral("%1 КБ").arg(bytes / 1024);
    }
    return QString::number(static_cast<double>(bytes) / kMiB, 'f', 1) + QStringLiteral(" МБ");
}

// Works on decoded text and counts the tab as a control character, unlike HasNonTextByte, which
// lets it pass.
bool HasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Bytes no Windows-1251 text line holds: control characters other than the tab, and 0x98,
// which the code page leaves undefined.
bool HasNonTextByte(QByteArrayView line) {
    // Where char is signed, the Cyrillic bytes from 0x80 up are negative and would all compare as
    // less than 0x20; the cast prevents that.
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F || byte == 0x98;
    });
}

// Surrounding spaces are allowed; empty text, other characters or a number outside the range of
// int give false.
bool IsInteger(const QString& text) {
    bool ok = false;
    text.trimmed().toInt(&ok);
    return ok;
}

// Counts lines of one kind of problem and keeps the first line's number.
struct LineTally {
    int count = 0;
    int firstLine = 0;
    void Add(int line) {
        // The post-increment compares the old count, so only the first call stores its line
        // number.
        if (count++ == 0) {
            firstLine = line;
        }
    }
    QString Text() const {
        return count == 1 ? QStringLiteral("строка %1").arg(firstLine)
                          : QStringLiteral("%1 строк, первая - %2").arg(count).arg(firstLine);
    }
};

}  // namespace

Finding::Finding(Severity severity, Area area, QString file, QString text)
    : m_severity(severity), m_area(area), m_strFile(std::move(file)), m_strText(std::move(text)) {}

// Gives "ошибка: Rules.txt: ..."; a finding about the folder as a whole has no file name, and that
// part is then left out.
QString Finding::Line() const {
    QString line = SeverityWord(m_severity) + QStringLiteral(": ");
    if (!m_strFile.isEmpty()) {
        line += m_strFile + QStringLiteral(": ");
    }
    return line + m_strText;
}

QJsonObject Finding::ToJson() const {
    // Indexed by the enumerator's value, so the order here must match the declaration of Severity.
    // These keys are separate from the Russian words of SeverityWord, which can be reworded
    // without changing the JSON.
    static const char* const kSeverityKeys[] = {"error", "warning", "note"};
    return QJsonObject{
        {QStringLiteral("severity"), QLatin1String(kSeverityKeys[static_cast<int>(m_severity)])},
        {QStringLiteral("area"), AreaKey(m_area)},
        {QStringLiteral("file"), m_strFile},
        {QStringLiteral("text"), m_strText},
    };
}

QString SeverityWord(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return QStringLiteral("ошибка");
        case Severity::Warning:
            return QStringLiteral("предупреждение");
        // Note leaves the switch for the return below it, which also gives the function a result
        // for a value outside the enumeration.
        case Severity::Note:
            break;
    }
    return QStringLiteral("сведения");
}

QString AreaKey(Area area) {
    // Indexed by the enumerator's value: a new Area needs its key at the same position, otherwise
    // the lookup gives the wrong key or reads past the end of the array.
    static const char* const kKeys[] = {"objects", "rules",  "settings", "logs",   "accounts",
                                        "ports",   "folder", "mqtt",     "modbus", "link"};
    return QLatin1String(kKeys[static_cast<int>(area)]);
}

int CountOf(const QList<Finding>& findings, Severity severity) {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(), [&](const Finding& f) {
        return f.GetSeverity() == severity;
    }));
}

// The worst severity decides and the number of findings does not matter: one error among five
// warnings gives kCheckErrors, and a list of notes alone gives kCheckSound.
int ExitCodeFor(const QList<Finding>& findings) {
    if (CountOf(findings, Severity::Error) > 0) {
        return kCheckErrors;
    }
    return CountOf(findings, Severity::Warning) > 0 ? kCheckWarnings : kCheckSound;
}

QList<ObservationObject> DecodeObjects(const QByteArray& bytes) {
    QList<ObservationObject> objects;
    // Takes whole records only and leaves a shorter tail unread. Object i of the result comes from
    // the bytes at i * kRecordSize, and CheckObjects relies on that to find the stored name again.
    for (qsizetype at = 0; at + ObservationObject::kRecordSize <= bytes.size();
         at += ObservationObject::kRecordSize) {
        ObjectRecordBytes record;
        // The loop condition guarantees kRecordSize bytes while this copies record.size() of them,
        // so the two sizes must be equal.
        std::memcpy(record.data(), bytes.constData() + at, record.size());
        objects.append(DecodeObjectRecord(record));
    }
    return objects;
}

// Looks at the file as a whole first, then at pairs of objects, then at each object alone.
// journalIds holds the ids of the objects that have a journal file.
QList<Finding> CheckObjects(const QByteArray& bytes, const QSet<int>& journalIds) {
    QList<Finding> findings;
    const auto add = [&](Severity severity, const QString& text) {
        findings.append(Finding(severity, Area::Objects, kObjectsFile, text));
    };
    // With records of N bytes, a file of 3N + 5 bytes leaves 5 here and still yields three objects
    // to check.
    const qsizetype partial = bytes.size() % ObservationObject::kRecordSize;
    if (partial != 0) {
        add(Severity::Error,
            QStringLiteral("файл оканчивается неполной записью (%1 байт из %2): она будет "
                           "пропущена, а при следующем сохранении потеряна")
                .arg(partial)
                .arg(ObservationObject::kRecordSize));
    }
    const QList<ObservationObject> objects = DecodeObjects(bytes);
    // A file shorter than one record gets both the error above and this note; an empty file gets
    // the note alone.
    if (objects.isEmpty()) {
        add(Severity::Note, QStringLiteral("объектов нет: опрашивать нечего"));
        return findings;
    }
    QList<int> seen;
    QList<int> doubled;
    QMap<QPair<int, int>, QList<int>> onLine;
    // The conditional picks the list to append to, so that an id is named once however often it
    // repeats. For 5, 5, 5 the first goes to seen, the second to doubled, and the third to seen
    // again because doubled already has it.
    for (const ObservationObject& object : objects) {
        (seen.contains(object.nId) && !doubled.contains(object.nId) ? doubled : seen)
            .append(object.nId);
        onLine[{object.nPort, object.nAddress}].append(object.nId);
    }
    if (!doubled.isEmpty()) {
        add(Severity::Error,
            QStringLiteral("несколько объектов с одним индексом (%1): их журналы и счетчики "
                           "событий смешиваются")
                .arg(Ids(doubled)));
    }
    // The map is sorted by port and then address, so the findings come in that order whatever the
    // order of the records. Objects 3 and 7 both at port 2, address 4 make one finding that names
    // both.
    for (auto it = onLine.begin(); it != onLine.end(); ++it) {
        if (it.value().size() > 1) {
            add(Severity::Error,
                QStringLiteral("объекты %1 на одном порту и адресе (COM%2, адрес %3): блок "
                               "ответит за всех сразу")
                    .arg(Ids(it.value()))
                    .arg(it.key().first)
                    .arg(it.key().second));
        }
    }
    for (qsizetype index = 0; index < objects.size(); ++index) {
        const ObservationObject& object = objects[index];
        const QString who = QStringLiteral("объект %1").arg(object.nId);
        // Does not end the checks of this object: its name, port and address are still examined
        // below.
        if (object.nId < 1) {
            add(Severity::Error,
                who + QStringLiteral(": индекс не больше нуля - команды и страница объектов его "
                                     "не принимают, объект нельзя изменить или удалить"));
        }
        // The name field as stored: the decoded name stops at the first NUL and so hides a
        // field filled to the end.
        const QByteArrayView field(
            bytes.constData() + index * ObservationObject::kRecordSize + kNameOffset, kNameField);
        // qstrnlen stops at the first NUL or after kNameField bytes, so it does not run on into
        // the rest of the record. A length equal to kNameField therefore means that the field
        // holds no NUL at all.
        const QByteArrayView name = field.first(qstrnlen(field.data(), kNameField));
        if (name.isEmpty()) {
            add(Severity::Warning, who + QStringLiteral(": название пусто"));
        } else if (name.size() == kNameField) {
            add(Severity::Warning,
                who + QStringLiteral(": название занимает все %1 байт без завершающего нуля - "
                                     "читается и при следующем сохранении записывается "
                                     "обрезанным до %2 (\"%3\")")
                          .arg(kNameField)
                          .arg(ObservationObject::kMaxNameBytes)
                          .arg(object.Name()));
        }
        // Apart from the length tests above, so one name can be reported both as cut short and as
        // wrongly encoded. The 0x98 test comes second because that byte is ordinary in UTF-8: the
        // letter И is stored as D0 98.
        if (platform::IsMultiByteUtf8(name)) {
            add(Severity::Warning,
                who + QStringLiteral(": название в UTF-8, а не в Windows-1251 (показывается "
                                     "искаженным)"));
        } else if (name.contains('\x98')) {
            add(Severity::Warning,
                who + QStringLiteral(": в названии байт 0x98, не определенный в Windows-1251"));
        }
        // CheckPortMap leaves out objects with such a port, so this is where they are reported.
        if (object.nPort < 1 || object.nPort > 9) {
            add(Severity::Error,
                who +
                    QStringLiteral(": порт %1 вне 1..9, объект не опрашивается").arg(object.nPort));
        }
        if (object.nAddress < 0 || object.nAddress > 31) {
            add(Severity::Error, who + QStringLiteral(": адрес %1 вне 0..31").arg(object.nAddress));
        }
        // Tests the decoded name, so bytes stored after the first NUL do not count.
        if (HasControlCharacter(object.Name())) {
            add(Severity::Warning,
                who + QStringLiteral(": в названии управляющие символы (в журналах они "
                                     "записываются пробелами)"));
        }
        // A zero counter without a journal is the normal state of an object that has had no
        // events, and gives no finding.
        if (object.wEventCount > 0 && !journalIds.contains(object.nId)) {
            add(Severity::Warning,
                who + QStringLiteral(": счетчик событий %1, но файла %2 нет (события учтены, "
                                     "но не сохранены)")
                          .arg(object.wEventCount)
                          .arg(journal_file::JournalFileName(object.nId)));
        }
    }
    return findings;
}

// Cuts the file into lines as bytes and hands each one to rules_file::ParseLine, so what counts as
// a readable rule is decided there. Findings carry line numbers counted from 1, with blank and
// unreadable lines included.
QList<Finding> CheckRules(const QByteArray& bytes) {
    QList<Finding> findings;
    const auto add = [&](Severity severity, const QString& text) {
        findings.append(Finding(severity, Area::Rules, kRulesFile, text));
    };
    QMap<int, QList<int>> linesOfId;
    QByteArrayView rest(bytes);
    int lineNumber = 0;
    // Passed to ParseLine with every line it is given; the checks here do not read it.
    int maxRuleId = 0;
    while (!rest.isEmpty()) {
        ++lineNumber;
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        // After a final LF the rest is empty and the loop ends, so a file that closes its last
        // line does not gain an extra blank one.
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        // A CR is dropped only as half of a CR LF pair; at the end of an unterminated last line it
        // stays part of the text.
        if (end >= 0 && line.endsWith('\r')) {
            line.chop(1);
        }
        // Tested before parsing, and the line is then skipped, so that it gets one finding and its
        // id does not enter the search for repeated ids.
        if (line.contains('\0')) {
            add(Severity::Error,
                QStringLiteral("строка %1: нулевые байты (файл поврежден?) - текст за ними "
                               "теряется")
                    .arg(lineNumber));
            continue;
        }
        // Only the message text suffers from this, so it is a warning and the line is still parsed
        // for its id.
        if (platform::IsMultiByteUtf8(line)) {
            add(Severity::Warning,
                QStringLiteral("строка %1: текст в UTF-8, а не в Windows-1251 (сообщение "
                               "показывается искаженным; файл перекодирован?)")
                    .arg(lineNumber));
        }
        // A fresh list for each line, so that its size tells how many rules this one line gave.
        QList<EventRule> rules;
        // The optional holds the reason for a failure; an empty optional means that the line was
        // accepted, even if it gave no rule.
        if (std::optional<QString> problem = rules_file::ParseLine(line, rules, maxRuleId)) {
            add(Severity::Error,
                QStringLiteral("строка %1 не читается: %2").arg(lineNumber).arg(*problem));
            continue;
        }
        // Accepted but without a rule: blank lines pass silently, anything else is worth a
        // warning.
        if (rules.isEmpty()) {
            if (!line.trimmed().isEmpty()) {
                add(Severity::Warning,
                    QStringLiteral("строка %1 без текста сообщения: правила не дает")
                        .arg(lineNumber));
            }
            continue;
        }
        if (rules.size() > 1) {
            add(Severity::Warning,
                QStringLiteral("строка %1: в сообщении запятая, строка читается как %2 правила "
                               "с ид-ром %3")
                    .arg(lineNumber)
                    .arg(rules.size())
                    .arg(rules.first().nId));
        }
        linesOfId[rules.first().nId].append(lineNumber);
    }
    for (auto it = linesOfId.begin(); it != linesOfId.end(); ++it) {
        if (it.value().size() > 1) {
            add(Severity::Warning,
                QStringLiteral("ид-р %1 в нескольких строках (%2): действует первая")
                    .arg(it.key())
                    .arg(Ids(it.value())));
        }
    }
    // Holds back when there are other findings: in a file made up of broken lines, the errors
    // already explain why there are no rules.
    if (linesOfId.isEmpty() && findings.isEmpty()) {
        add(Severity::Note, QStringLiteral("правил нет: события показываются без текста"));
    }
    return findings;
}

// Judges the file by its length alone: exactly one byte gives no finding, whatever its value.
QList<Finding> CheckSettings(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return {Finding(Severity::Warning, Area::Settings, kSettingsFile,
                        QStringLiteral("файл пуст: настройка синхронизации времени не сохранена"))};
    }
    if (bytes.size() > 1) {
        return {Finding(Severity::Note, Area::Settings, kSettingsFile,
                        QStringLiteral("%1 байт: читается только первый").arg(bytes.size()))};
    }
    return {};
}

std::optional<QDateTime> LogLineTime(const QString& field) {
    const std::optional<JournalTimeKey> key = JournalRow::ParseTime(field.trimmed().toLatin1());
    if (!key) {
        return std::nullopt;
    }
    // yyyyMMddhhmmss
    const auto part = [&key](qint64 unit) { return static_cast<int>(*key / unit % 100); };
    // The key is one decimal number, and dividing by a unit and taking two digits cuts out a
    // field. For 20240315142530, the division by 10'000'000'000 gives 2024, the one by 100'000'000
    // gives 202403 and so month 03, and the one by 10'000 gives hour 14. The result is in local
    // time.
    return QDateTime(
        QDate(static_cast<int>(*key / 10'000'000'000), part(100'000'000), part(1'000'000)),
        QTime(part(10'000), part(100), part(1)));
}

namespace {

// The time field of a log line that splits into its fields: a journal line (JournalRow) or
// an action-log line, "group, user, action, time"; nothing for a line that does not.
std::optional<QString> TimeField(const QString& line, bool journal) {
    if (journal) {
        const std::optional<JournalRow> row = JournalRow::Parse(line);
        return row ? std::optional<QString>(row->strTime) : std::nullopt;
    }
    // The time is taken from the end rather than as the fourth field, so an action text that
    // contains ", " itself still gives the right one: five fields or more are accepted.
    const QStringList fields = line.split(QStringLiteral(", "));
    if (fields.size() < 4 || !IsInteger(fields.first())) {
        return std::nullopt;
    }
    return fields.last();
}

}  // namespace

// A journalId above zero means an object's journal, anything else the action log; this chooses
// both the line format and the wording. Problems are tallied by kind, so a log with a million bad
// lines still gives one finding for each kind.
QList<Finding> CheckLog(const QString& fileName, QByteArrayView bytes, int journalId,
                        const QDateTime& now) {
    QList<Finding> findings;
    const auto add = [&](Severity severity, const QString& text) {
        findings.append(Finding(severity, Area::Logs, fileName, text));
    };
    LineTally notText;
    LineTally utf8;
    LineTally unsplit;
    QString lastTime;
    int lastLineNumber = 0;
    int lineNumber = 0;
    QByteArrayView rest = bytes;
    while (!rest.isEmpty()) {
        ++lineNumber;
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // Skipped after the line was counted, so the reported numbers agree with those of a text
        // editor.
        if (line.isEmpty()) {
            continue;
        }
        // Each line goes to at most one tally, the first that fits; the continue keeps a damaged
        // line from being reported again as one that does not split.
        if (HasNonTextByte(line)) {
            notText.Add(lineNumber);
            continue;
        }
        if (platform::IsMultiByteUtf8(line)) {
            utf8.Add(lineNumber);
            continue;
        }
        const std::optional<QString> time = TimeField(platform::DecodeCp1251(line), journalId > 0);
        // A line whose fields are in place but whose time cannot be read counts as unsplit too.
        if (!time || !LogLineTime(*time)) {
            unsplit.Add(lineNumber);
            continue;
        }
        // Remembers the last line that passed all the tests, which need not be the last line of
        // the file.
        lastTime = *time;
        lastLineNumber = lineNumber;
    }
    if (notText.count > 0) {
        add(Severity::Warning,
            QStringLiteral("не текст Windows-1251 (управляющие или неопределенные байты): %1")
                .arg(notText.Text()));
    }
    if (utf8.count > 0) {
        add(Severity::Warning,
            QStringLiteral("текст в UTF-8, а не в Windows-1251 (файл перекодирован?): %1")
                .arg(utf8.Text()));
    }
    if (unsplit.count > 0) {
        add(Severity::Warning,
            QStringLiteral("строка не делится на поля (%1): %2")
                .arg(journalId > 0 ? QStringLiteral("ид-р, название, сообщение, состояние, время")
                                   : QStringLiteral("группа, пользователь, действие, время"))
                .arg(unsplit.Text()));
    }
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
        add(Severity::Warning,
            QStringLiteral("последняя строка без перевода строки (запись прервана?): следующая "
                           "запись продолжит ее"));
    }
    // Zero means that no line gave a usable time, so there is nothing to compare with the clock.
    if (lastLineNumber > 0) {
        const std::optional<QDateTime> time = LogLineTime(lastTime);
        // secsTo is positive when the line is later than now. At 12:00:00 a line of 12:10:00 gives
        // 600 and passes, one of 12:10:01 gives 601 and is reported.
        if (time && now.secsTo(*time) > kFutureToleranceSeconds) {
            add(Severity::Warning,
                QStringLiteral("время последней строки (%1, строка %2) в будущем: часы блока или "
                               "компьютера неверны")
                    .arg(lastTime.trimmed())
                    .arg(lastLineNumber));
        }
    }
    return findings;
}

// Takes file names with their sizes. Every name except the action log's is counted as a journal,
// so the map should hold log files only.
QList<Finding> CheckLogSizes(const QMap<QString, qint64>& sizes) {
    QList<Finding> findings;
    qint64 journalBytes = 0;
    int journals = 0;
    QString largest;
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
        if (it.value() > kLargeLogBytes) {
            findings.append(Finding(Severity::Warning, Area::Logs, it.key(),
                                    QStringLiteral("%1: очень большой файл, окно журнала читает "
                                                   "его долго; перенесите старые записи в архив")
                                        .arg(MiB(it.value()))));
        }
        // The action log gets a note of its own and stays out of the journal totals; above the
        // size limit it has the warning as well.
        if (it.key() == QLatin1String(journal_file::kActionLogFileName)) {
            findings.append(Finding(Severity::Note, Area::Logs, it.key(), MiB(it.value())));
            continue;
        }
        ++journals;
        journalBytes += it.value();
        // The comparison is strict, so among files of equal size the first in name order is named.
        if (largest.isEmpty() || it.value() > sizes.value(largest)) {
            largest = it.key();
        }
    }
    // Without journals there is no largest file to name, so the summary is left out. The three
    // texts are filled in by one arg call, so a percent sign in a file name is not taken for a
    // place marker.
    if (journals > 0) {
        findings.append(Finding(Severity::Note, Area::Logs, QString(),
                                QStringLiteral("журналов %1, всего %2, самый большой %3 (%4)")
                                    .arg(journals)
                                    .arg(MiB(journalBytes), largest, MiB(sizes.value(largest)))));
    }
    return findings;
}

// A store that cannot be read or has no accounts ends the check early, since rights and passwords
// then have nothing to say.
QList<Finding> CheckAccounts(const AccountFacts& facts) {
    QList<Finding> findings;
    const auto add = [&](Severity severity, const QString& text) {
        findings.append(Finding(severity, Area::Accounts, kAccountsFile, text));
    };
    if (!facts.strReadError.isEmpty()) {
        add(Severity::Error, QStringLiteral("не читается: %1").arg(facts.strReadError));
        return findings;
    }
    if (!facts.bExists || facts.accounts.isEmpty()) {
        // An empty store is normal before the first start if an initial password is there to
        // create the first account; without one nobody could log in, hence the error.
        if (facts.bInitialPassword) {
            add(Severity::Note, QStringLiteral("учетных записей нет: первая (Oper) будет создана "
                                               "с начальным паролем установки"));
        } else {
            add(Severity::Error,
                QStringLiteral("учетных записей нет: войти некому (tavolin-cli user add ИМЯ "
                               "--group 1)"));
        }
        return findings;
    }
    // Being writable outweighs being readable, so one finding at most comes from the mode: 0660
    // gives the error, 0640 the warning. The 07777 mask drops the file type bits, so that the text
    // shows 640 and not 100640.
    if ((facts.mode & (S_IWGRP | S_IWOTH)) != 0) {
        add(Severity::Error,
            QStringLiteral("права %1: другие учетные записи могут подменить пароли (chmod 600)")
                .arg(QString::number(facts.mode & 07777, 8)));
    } else if ((facts.mode & (S_IRGRP | S_IROTH)) != 0) {
        add(Severity::Warning,
            QStringLiteral("права %1: другие учетные записи могут читать хранилище (chmod 600)")
                .arg(QString::number(facts.mode & 07777, 8)));
    }
    QStringList plain;
    QStringList empty;
    bool administrator = false;
    for (const UserAccount& account : facts.accounts) {
        // An empty password gets its own list, because otherwise it would count as one stored in
        // the clear.
        if (account.szPassword.isEmpty()) {
            empty.append(account.szName);
        } else if (!accounts::IsHashedPassword(account.szPassword)) {
            plain.append(account.szName);
        }
        // Groups 1 and 3 both count as administrators, and one such account is enough, whatever
        // the state of its password.
        administrator = administrator || account.nGroup == 1 || account.nGroup == 3;
    }
    if (!plain.isEmpty()) {
        add(Severity::Warning,
            QStringLiteral("пароль хранится открытым текстом: %1 (смените его: tavolin-cli user "
                           "passwd ИМЯ)")
                .arg(plain.join(QStringLiteral(", "))));
    }
    if (!empty.isEmpty()) {
        add(Severity::Warning,
            QStringLiteral("учетная запись без пароля: %1").arg(empty.join(QStringLiteral(", "))));
    }
    if (!administrator) {
        add(Severity::Error, QStringLiteral("нет администратора (группа 1 или 3): объекты, "
                                            "события и учетные записи изменить некому"));
    }
    return findings;
}

// CheckPortMap recognises an entry that was not filled in by comparing it with this exact text, so
// placeholders written into a port map must be built here too.
QString PortPlaceholder(int port) {
    return QStringLiteral("/dev/serial/by-id/REPLACE-WITH-ADAPTER-OF-COM%1").arg(port);
}

// Goes both ways: first from the ports the objects use to the map, then from the map's entries to
// the devices behind them.
QList<Finding> CheckPortMap(const PortMapFacts& facts, const QList<ObservationObject>& objects) {
    QList<Finding> findings;
    const auto add = [&](Severity severity, const QString& text) {
        findings.append(Finding(severity, Area::Ports, kPortsFile, text));
    };
    for (const QString& error : facts.errors) {
        add(Severity::Error, error);
    }
    QMap<int, QList<int>> objectsOnPort;
    for (const ObservationObject& object : objects) {
        // A port outside 1..9 has no place in the map and is reported by CheckObjects.
        if (object.nPort >= 1 && object.nPort <= 9) {
            objectsOnPort[object.nPort].append(object.nId);
        }
    }
    for (auto it = objectsOnPort.begin(); it != objectsOnPort.end(); ++it) {
        if (!facts.entries.contains(it.key())) {
            // The default device counts from zero, so COM1 falls back to /dev/ttyS0 and COM3 to
            // /dev/ttyS2.
            add(Severity::Warning,
                QStringLiteral("COM%1 (объекты %2) без строки в карте портов: будет открыт "
                               "/dev/ttyS%3")
                    .arg(it.key())
                    .arg(Ids(it.value()))
                    .arg(it.key() - 1));
        }
    }
    // Keyed by device number and not by path, so that two different names of one adapter are still
    // found to be the same device.
    QMap<dev_t, int> portOfDevice;
    for (auto it = facts.entries.begin(); it != facts.entries.end(); ++it) {
        const int port = it.key();
        const QString& path = it.value();
        const QString who = QStringLiteral("COM%1 (%2)").arg(port).arg(path);
        if (!objectsOnPort.contains(port)) {
            add(Severity::Note, who + QStringLiteral(": ни один объект не на этом порту"));
        }
        // There is no real device behind a placeholder, so the tests below would only add a
        // misleading second error.
        if (path == PortPlaceholder(port)) {
            add(Severity::Error,
                QStringLiteral("COM%1: заглушка вместо устройства - укажите адаптер этого порта "
                               "(ls -l /dev/serial/by-id/)")
                    .arg(port));
            continue;
        }
        const DeviceFacts device = facts.devices.value(path);
        // The order matters: the type means something only for a device that exists, and access
        // only for one of the right type.
        if (!device.bExists) {
            add(Severity::Error, who + QStringLiteral(": устройства нет"));
            continue;
        }
        if (!device.bCharacterDevice) {
            add(Severity::Error, who + QStringLiteral(": не символьное устройство"));
            continue;
        }
        // No continue here: a device this account cannot open can still be mapped to two ports,
        // and that is worth reporting as well.
        if (!device.bAccessible) {
            add(Severity::Error,
                who + (device.strGroup.isEmpty()
                           ? QStringLiteral(": учетная запись не может его открыть")
                           : QStringLiteral(": учетная запись не может его открыть (группа "
                                            "устройства %1: sudo adduser $USER %1, затем войти "
                                            "в систему заново)")
                                 .arg(device.strGroup)));
        }
        // The map is walked in ascending port order and the first port keeps the device. If COM2,
        // COM5 and COM7 share one, the errors name COM2 with COM5 and COM2 with COM7.
        if (const auto other = portOfDevice.constFind(device.device);
            other != portOfDevice.cend()) {
            add(Severity::Error, QStringLiteral("COM%1 и COM%2 - одно устройство (%3)")
                                     .arg(other.value())
                                     .arg(port)
                                     .arg(path));
        } else {
            portOfDevice.insert(device.device, port);
        }
    }
    return findings;
}

QList<Finding> CheckFolder(const FolderFacts& facts) {
    QList<Finding> findings;
    const auto add = [&](Severity severity, const QString& text) {
        findings.append(Finding(severity, Area::Folder, QString(), text));
    };
    // Only write access for the group or others is reported here; a folder with mode 755 passes.
    if ((facts.mode & (S_IWGRP | S_IWOTH)) != 0) {
        add(Severity::Error,
            QStringLiteral("каталог данных доступен для записи другим (права %1): они могут "
                           "подменить журналы и учетные записи (chmod 700)")
                .arg(QString::number(facts.mode & 07777, 8)));
    }
    if (facts.owner != facts.user) {
        add(Severity::Warning,
            QStringLiteral("каталог данных принадлежит другому пользователю (uid %1, проверка "
                           "от uid %2)")
                .arg(facts.owner)
                .arg(facts.user));
    }
    // A negative value stands for an unknown amount of free space and gives no finding.
    if (facts.freeBytes >= 0) {
        // Both limits belong to the milder side: exactly 64 MiB is a warning and exactly 512 MiB a
        // note. The note states the amount without the remark about the journals.
        const Severity severity = facts.freeBytes < kFreeSpaceError     ? Severity::Error
                                  : facts.freeBytes < kFreeSpaceWarning ? Severity::Warning
                                                                        : Severity::Note;
        add(severity,
            QStringLiteral("свободно на диске %1").arg(MiB(facts.freeBytes)) +
                (severity == Severity::Note ? QString()
                                            : QStringLiteral(": журналам скоро некуда писать")));
    }
    return findings;
}

// A missing file means that publishing is not in use and gives no findings. When it is switched
// off, problems in the other settings are not reported, since they have no effect.
QList<Finding> CheckMqtt(const MqttFacts& facts) {
    QList<Finding> findings;
    if (!facts.bPresent) {
        return findings;
    }
    if (facts.bDisabled) {
        findings.append(Finding(Severity::Note, Area::Mqtt, kMqttFile,
                                QStringLiteral("публикация выключена (enabled=false)")));
        return findings;
    }
    for (const QString& problem : facts.problems) {
        findings.append(Finding(Severity::Error, Area::Mqtt, kMqttFile,
                                QStringLiteral("публикация в MQTT выключена: %1").arg(problem)));
    }
    // The address is shown only when there are no problems, so an error and the note that it is
    // publishing do not appear together.
    if (facts.problems.isEmpty()) {
        findings.append(Finding(Severity::Note, Area::Mqtt, kMqttFile,
                                QStringLiteral("публикация на брокер %1").arg(facts.strAddress)));
    }
    return findings;
}

// Follows CheckMqtt but has no switched-off state: a file that is present gives either its
// problems or the address.
QList<Finding> CheckModbus(const ModbusFacts& facts) {
    QList<Finding> findings;
    if (!facts.bPresent) {
        return findings;
    }
    for (const QString& problem : facts.problems) {
        findings.append(Finding(Severity::Error, Area::Modbus, kModbusFile,
                                QStringLiteral("сервер Modbus выключен: %1").arg(problem)));
    }
    if (facts.problems.isEmpty()) {
        findings.append(Finding(Severity::Note, Area::Modbus, kModbusFile,
                                QStringLiteral("сервер Modbus на %1").arg(facts.strAddress)));
    }
    return findings;
}

// Silent when the file is missing or its values are usable. Otherwise it is only a warning,
// because the defaults take over, and both values are quoted as they were given.
QList<Finding> CheckLink(const LinkFacts& facts) {
    if (!facts.bPresent || facts.bUsable) {
        return {};
    }
    return {Finding(Severity::Warning, Area::Link, kLinkFile,
                    QStringLiteral("warnFailurePercent должен быть числом больше 0 и не больше "
                                   "100 (\"%1\"), warnMinRequests - целым не меньше 1 (\"%2\"): "
                                   "действуют значения по умолчанию (10 %, 20 запросов)")
                        .arg(facts.strPercent, facts.strRequests))};
}

// An empty result means that there is nothing to show: warnings and notes alone do not produce a
// message.
QString StartupMessage(const QList<Finding>& findings, const QString& folder) {
    QStringList errors;
    for (const Finding& finding : findings) {
        // Unreadable rule lines are recognised by a piece of the text that CheckRules writes, so
        // rewording it there means changing it here. Other errors in the rules, such as NUL bytes
        // in a line, do not match and stay in the message.
        const bool toldElsewhere = finding.GetArea() == Area::Mqtt ||
                                   finding.GetArea() == Area::Modbus ||
                                   (finding.GetArea() == Area::Rules &&
                                    finding.Text().contains(QStringLiteral("не читается: ")));
        if (finding.GetSeverity() == Severity::Error && !toldElsewhere) {
            errors.append(
                QStringLiteral("- ") +
                (finding.File().isEmpty() ? QString() : finding.File() + QStringLiteral(": ")) +
                finding.Text());
        }
    }
    if (errors.isEmpty()) {
        return QString();
    }
    // The number in the heading is that of the errors listed, which can be lower than CountOf
    // gives, as some were left out above.
    QString text = QStringLiteral("Проверка каталога данных %1 нашла ошибки (%2):\n")
                       .arg(folder)
                       .arg(errors.size()) +
                   errors.join(QChar('\n'));
    // Counts the warnings of all areas, including those whose errors were left out.
    if (const int warnings = CountOf(findings, Severity::Warning); warnings > 0) {
        text += QStringLiteral("\nПредупреждений: %1.").arg(warnings);
    }
    return text + QStringLiteral("\nПодробно: tavolin-cli --dir %1 check").arg(folder);
}

}  // namespace station
