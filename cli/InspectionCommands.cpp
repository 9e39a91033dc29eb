// objects list, rules list: the stores as the workstation loads them; journal: a journal
// file searched and exported, only ever read.
#include "app/CMainApp.h"
#include "cli/CliCommon.h"
#include "data/JournalFile.h"
#include "data/JournalRow.h"
#include "data/JournalSearch.h"

#include <QFileInfo>
#include <QIODevice>
#include <QJsonObject>
#include <QMap>
#include <cerrno>
#include <cstring>

namespace cli {
namespace {

using Options = QMap<QString, QString>;

// Prints whatever objects the app holds even if loading reported failure; only the exit code then
// tells the caller that the list may not be complete. Table rows and JSON items are filled in the
// same loop so that both forms carry the same fields.
int ListObjects(Context& context, const QStringList&, const Options&) {
    const bool loaded = context.app.LoadObjects();
    QList<QStringList> rows;
    QJsonArray items;
    for (const ObservationObject& object : context.app.Objects()) {
        rows.append({QString::number(object.nId), QString::number(object.nPort),
                     QString::number(object.nAddress), object.Name(),
                     QString::number(object.wEventCount)});
        items.append(QJsonObject{{QStringLiteral("id"), object.nId},
                                 {QStringLiteral("port"), object.nPort},
                                 {QStringLiteral("address"), object.nAddress},
                                 {QStringLiteral("name"), object.Name()},
                                 {QStringLiteral("eventCount"), object.wEventCount}});
    }
    PrintList(context,
              {QStringLiteral("Ид"), QStringLiteral("Порт"), QStringLiteral("Адрес"),
               QStringLiteral("Имя"), QStringLiteral("События")},
              rows, items);
    return loaded ? kExitOk : kExitFailed;
}

// Follows ListObjects: the rules held are printed in either case, and a failed load shows in the
// exit code.
int ListRules(Context& context, const QStringList&, const Options&) {
    const bool loaded = context.app.LoadRules();
    QList<QStringList> rows;
    QJsonArray items;
    for (const EventRule& rule : context.app.Rules()) {
        rows.append({QString::number(rule.nId), QString::number(rule.nLS),
                     QString::number(rule.nMTZ), rule.strMessage});
        items.append(QJsonObject{{QStringLiteral("id"), rule.nId},
                                 {QStringLiteral("ls"), rule.nLS},
                                 {QStringLiteral("mtz"), rule.nMTZ},
                                 {QStringLiteral("message"), rule.strMessage}});
    }
    PrintList(context,
              {QStringLiteral("Ид"), QStringLiteral("ЛС"), QStringLiteral("МТЗ"),
               QStringLiteral("Сообщение")},
              rows, items);
    return loaded ? kExitOk : kExitFailed;
}

// Bytes for the device under a text stream, the byte order mark included (decoding would
// drop it); a stream without a device gets them as text.
class TextStreamDevice : public QIODevice {
public:
    // Opens itself, so a writer can use it straight away. It keeps only a reference, so the stream
    // must outlive it.
    explicit TextStreamDevice(QTextStream& out) : m_out(out) { open(QIODevice::WriteOnly); }

protected:
    // QIODevice requires this override; the device is write-only, so reading reports an error.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // Text still waiting in the stream must go out first, or the bytes written directly to the
        // device would overtake it.
        m_out.flush();
        if (QIODevice* device = m_out.device()) {
            return device->write(data, size);
        }
        // CSV chunks end with whole rows, so no character is split here.
        m_out << QString::fromUtf8(data, static_cast<qsizetype>(size));
        m_out.flush();
        // The result counts bytes, as QIODevice expects, and not the characters they decode to.
        // The flush before it lets a failed write show in the status.
        return m_out.status() == QTextStream::Ok ? size : -1;
    }

private:
    QTextStream& m_out;
};

// Checks the id and the whole filter before looking for the file, so bad arguments end with
// kExitUsage and a missing or unreadable journal with kExitFailed. Matches are indexes into lines,
// which the output branches use to fetch the text. Results go to standard output, notices and the
// final count to standard error, so redirected output holds only the journal data.
int SearchJournal(Context& context, const QStringList& arguments, const Options& options) {
    bool numeric = false;
    // front() relies on the command being registered with at least one argument. The whole word
    // must be a number: "12" passes, "12a" is refused.
    const int id = arguments.front().toInt(&numeric);
    if (!numeric) {
        context.err
            << QStringLiteral("Неверный идентификатор объекта: %1\n").arg(arguments.front());
        return kExitUsage;
    }
    journal_search::Filter filter;
    filter.strText = options.value(QStringLiteral("--text"));
    const std::pair<const char*, journal_search::Bound> bounds[] = {
        {"--from", journal_search::Bound::From}, {"--to", journal_search::Bound::To}};
    // An option that was not given leaves its end of the range unset. The bound is passed to
    // ParseBound as well, because the same text may be read as either end.
    for (const auto& [option, bound] : bounds) {
        const QString name = QString::fromLatin1(option);
        if (!options.contains(name)) {
            continue;
        }
        const std::optional<journal_search::TimeKey> key =
            journal_search::ParseBound(options.value(name), bound);
        if (!key) {
            context.err << QStringLiteral(
                               "Неверная дата %1 %2: ожидается ГГГГ-ММ-ДД[Tчч:мм[:сс]] или "
                               "ДД.ММ.ГГГГ[Tчч:мм[:сс]]\n")
                               .arg(name, options.value(name));
            return kExitUsage;
        }
        (bound == journal_search::Bound::From ? filter.from : filter.to) = key;
    }
    // Checked once both ends are in place, so that the filter can be judged as a whole.
    if (const std::optional<QString> problem = journal_search::FilterProblem(filter)) {
        context.err << *problem << '\n';
        return kExitUsage;
    }

    const QString fileName = journal_file::JournalFileName(id);
    const QString path = context.app.DataFilePath(fileName);
    // Tested separately to give a missing journal its own message. The file can still disappear
    // before the read below, which is why that result is checked too.
    if (!QFileInfo::exists(path)) {
        context.err << QStringLiteral("Журнал %1 не найден (%2)\n").arg(fileName, path);
        return kExitFailed;
    }
    const std::optional<JournalLines> lines = JournalLines::Read(path, JournalLines::Missing::Fail);
    if (!lines) {
        // The reason is taken from errno, so no call that might change it should be put between
        // Read and this message.
        context.err << QStringLiteral("Ошибка открытия/чтения журнального файла %1: %2\n")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return kExitFailed;
    }
    const journal_search::Search search = journal_search::RunSearch(*lines, filter);
    const std::vector<int>& matches = search.Matches();
    const qint64 firstNumber = lines->SkippedLines() + 1;
    for (const QString& notice :
         {journal_search::ReadNotice(*lines),
          journal_search::OddLinesNotice(search.OddLines(), firstNumber),
          journal_search::LongLinesNotice(search.LongLines(), firstNumber)}) {
        // An empty notice means there is nothing to report. Notices do not change the exit code.
        if (!notice.isEmpty()) {
            context.err << fileName << ": " << notice << '\n';
        }
    }

    int exitCode = kExitOk;
    // --csv takes precedence: with --json also given, only the CSV is written.
    if (options.contains(QStringLiteral("--csv"))) {
        const QString target = options.value(QStringLiteral("--csv"));
        if (target == QLatin1String("-")) {
            TextStreamDevice device(context.out);
            if (!journal_search::WriteCsv(device, *lines, matches)) {
                context.err << QStringLiteral("Ошибка записи CSV в стандартный вывод\n");
                exitCode = kExitFailed;
            }
        } else if (const std::optional<QString> failure =
                       journal_search::ExportCsv(target, *lines, matches)) {
            context.err << *failure << '\n';
            exitCode = kExitFailed;
        }
    } else if (context.json) {
        QJsonArray items;
        for (const int index : matches) {
            const QString line = lines->Line(index);
            // As in the CSV, a line that is no journal line is all message.
            const std::optional<JournalRow> row = JournalRow::Parse(line);
            items.append(
                QJsonObject{{QStringLiteral("line"), index + firstNumber},
                            {QStringLiteral("id"), row ? QString::number(row->nId) : QString()},
                            {QStringLiteral("name"), row ? row->strName : QString()},
                            {QStringLiteral("message"), row ? row->strMessage : line},
                            {QStringLiteral("state"), row ? row->strState : QString()},
                            {QStringLiteral("time"), row ? row->strTime : QString()},
                            {QStringLiteral("text"), line}});
        }
        PrintJson(context.out, items);
    } else {
        // Plain output repeats the lines as they are, with no header or column padding.
        for (const int index : matches) {
            context.out << lines->Line(index) << '\n';
        }
    }
    // Flushed before the count so that on a terminal the count follows the lines. Finding nothing
    // is not an error: the exit code stays kExitOk.
    context.out.flush();
    context.err
        << QStringLiteral("Найдено строк: %1 из %2\n").arg(matches.size()).arg(lines->Count());
    return exitCode;
}

}  // namespace

// These commands need no login and use FolderUse::Existing, so a wrong --dir is reported and no
// folder is created. --json is missing from their option lists because Run handles it for every
// command.
void AddInspectionCommands(Dispatcher& dispatcher) {
    dispatcher.Add({{"objects", "list"},
                    QStringLiteral("[--json]"),
                    QStringLiteral("объекты наблюдения из ObjectsConfig.dat"),
                    Access::None,
                    {},
                    0,
                    0,
                    ListObjects},
                   FolderUse::Existing);
    dispatcher.Add({{"rules", "list"},
                    QStringLiteral("[--json]"),
                    QStringLiteral("правила событий из Rules.txt"),
                    Access::None,
                    {},
                    0,
                    0,
                    ListRules},
                   FolderUse::Existing);
    // The four options listed take a value, and Run refuses others by name. The limits of 1 and 1
    // guarantee SearchJournal exactly one argument. The line breaks in the summary carry the
    // six-blank indent that Help uses.
    dispatcher.Add(
        {{"journal"},
         QStringLiteral("ИД [--text ТЕКСТ] [--from ДАТА] [--to ДАТА] [--csv ФАЙЛ|-] "
                        "[--json]"),
         QStringLiteral("строки журнала Journal_<ИД>.txt в порядке файла: с текстом ТЕКСТ (без "
                        "учета регистра)\n      и временем в диапазоне [--from, --to] "
                        "включительно; ДАТА - ГГГГ-ММ-ДД[Tчч:мм[:сс]];\n      --csv пишет их "
                        "в ФАЙЛ (- стандартный вывод) как CSV в UTF-8 с BOM. Журнал только "
                        "читается"),
         Access::None,
         {QStringLiteral("--text"), QStringLiteral("--from"), QStringLiteral("--to"),
          QStringLiteral("--csv")},
         1,
         1,
         SearchJournal},
        FolderUse::Existing);
}

}  // namespace cli
