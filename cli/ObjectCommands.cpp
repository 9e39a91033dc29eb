// objects add|edit|del|import: the objects page's edits from the command line, with its rules
// and messages, saved the way the page saves (only this run's edits). The file is read,
// checked and saved under one hold of its lock: two commands at once take turns, so neither
// checks a list the other is changing.
#include "app/CMainApp.h"
#include "cli/CliCommon.h"
#include "data/ObjectRules.h"
#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

namespace cli {
namespace {

using Options = QMap<QString, QString>;
using object_rules::ObjectRow;

// The objects file held for one command, and the list as it was read under the hold.
struct HeldObjects {
    // Building this asks for the file's lock, and a failure shows later through IsReady in
    // LoadObjects. The commands check their arguments first, so a usage error is told without
    // waiting for another command.
    explicit HeldObjects(Context& context) : file(context.app.ObjectsFilePath()) {}

    objects_file::LockedFile file;
    // What Save compares the application's list with to find this run's edits. It must be taken
    // after the read and before the first change, or an edit would look like something already in
    // the file.
    QList<ObservationObject> baseline;
};

// Serves both a lock that was not obtained and a save that failed: the general message first, the
// particular reason on the next line.
void TellSaveFailure(Context& context, const QString& error) {
    context.err << objects_file::kWriteError << '\n' << error << '\n';
}

// The objects as the file holds them now, read under the hold; a missing file is a station
// without objects yet.
bool LoadObjects(Context& context, HeldObjects& held) {
    if (!held.file.IsReady()) {
        TellSaveFailure(context, held.file.ErrorText());
        return false;
    }
    // Read here rather than by CMainApp::LoadObjects: nothing on the way may take the file's
    // lock a second time, which would wait for this hold forever.
    const QString path = context.app.ObjectsFilePath();
    if (QFile::exists(path)) {
        QList<ObservationObject> read;
        // Load starts from the application's highest id, and the value it leaves is handed on
        // together with the objects.
        int maxId = context.app.MaxObjectId();
        const bool ok = objects_file::Load(path, read, maxId);
        // Whatever was read joins the list even when Load failed, but the false returned below
        // ends the command before Save, so a partly read list is not written back.
        context.app.AppendReadObjects(read, maxId);
        if (!ok) {
            return false;
        }
    }
    held.baseline = context.app.Objects();
    return true;
}

int NextId(const CMainApp& app) {
    // The ids in use are passed along with the highest one, because a row may have been given its
    // id by hand. A negative result means that no id is free, which AddObject tests.
    QSet<int> used;
    for (const ObservationObject& object : app.Objects()) {
        used.insert(object.nId);
    }
    return CMainApp::NextFreeId(app.MaxObjectId(), used);
}

// Gives the position the application's setters work with, or -1 when no object has the id. Callers
// must test for -1 before they index the list.
int IndexOf(const CMainApp& app, int id) {
    for (int index = 0; index < app.Objects().size(); ++index) {
        if (app.Objects()[index].nId == id) {
            return index;
        }
    }
    return -1;
}

// An edited row is checked against this list, since the object's own old id, port and address
// would otherwise count as a clash with it. An index of -1 leaves the list whole.
QList<ObservationObject> AllBut(const QList<ObservationObject>& objects, int index) {
    QList<ObservationObject> others = objects;
    if (index >= 0) {
        others.removeAt(index);
    }
    return others;
}

// The name goes in last, so a name that itself contains "%1" is not filled in by a later arg.
QString Describe(const ObservationObject& object) {
    return QStringLiteral("%1 (COM%2, адрес %3, \"%4\")")
        .arg(object.nId)
        .arg(object.nPort)
        .arg(object.nAddress)
        .arg(object.Name());
}

// Appends the checked row and stores it with the page's setters.
void AppendRow(CMainApp& app, const ObjectRow& row) {
    // The row must have passed RowProblem already: toInt gives 0 for text that is not a number and
    // nothing here would notice. The id is set in a second step, on the index AddObject returned,
    // because AddObject is not given one.
    const int index =
        app.AddObject(row.strPort.trimmed().toInt(), row.strAddress.trimmed().toInt(), row.strName);
    app.SetObjectId(row.nId, index);
}

// Tells the user what is wrong and returns nullopt, which the callers turn into kExitUsage.
// Refusing 0 matters to AddObject, where an id of 0 stands for "not given".
std::optional<int> IdArgument(Context& context, const QString& text) {
    const std::optional<int> id = object_rules::WholeNumber(text);
    if (!id || *id < 1) {
        context.err
            << QStringLiteral("Индекс объекта - целое число больше нуля, а не \"%1\"\n").arg(text);
        return std::nullopt;
    }
    return id;
}

// The last step of each command here. The success message is written after the save has worked, so
// a script that sees it can rely on the file holding the change.
int Save(Context& context, HeldObjects& held, const QString& done) {
    QString error;
    if (!held.file.SaveEdits(held.baseline, context.app.Objects(), nullptr, &error)) {
        TellSaveFailure(context, error);
        return kExitFailed;
    }
    context.out << done << '\n';
    return kExitOk;
}

int AddObject(Context& context, const QStringList& arguments, const Options& options) {
    // The id 0 marks a row without --id; it is replaced below once the list has been read.
    ObjectRow row{0, arguments[0], arguments[1], arguments[2]};
    if (options.contains(QStringLiteral("--id"))) {
        const std::optional<int> id = IdArgument(context, options.value(QStringLiteral("--id")));
        if (!id) {
            return kExitUsage;
        }
        row.nId = *id;
    }
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    // The id is chosen after the read and under the hold, so two commands adding at once cannot
    // both pick the same free id.
    if (row.nId == 0) {
        row.nId = NextId(context.app);
        if (row.nId < 0) {
            context.err << QStringLiteral("Свободных идентификаторов объектов не осталось !\n");
            return kExitFailed;
        }
    }
    if (std::optional<QString> problem = object_rules::RowProblem(row, context.app.Objects())) {
        context.err << *problem << '\n';
        return kExitFailed;
    }
    AppendRow(context.app, row);
    return Save(context, held,
                QStringLiteral("Объект %1 добавлен").arg(Describe(context.app.Objects().last())));
}

int EditObject(Context& context, const QStringList& arguments, const Options& options) {
    const std::optional<int> id = IdArgument(context, arguments[0]);
    if (!id) {
        return kExitUsage;
    }
    // An edit without options would save the object unchanged, so it is refused as a usage error
    // before the lock is asked for.
    if (options.isEmpty()) {
        context.err << QStringLiteral("Укажите, что изменить: --port, --address или --name\n");
        return kExitUsage;
    }
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    CMainApp& app = context.app;
    const int index = IndexOf(app, *id);
    if (index < 0) {
        context.err << QStringLiteral("Объекта с индексом %1 нет\n").arg(*id);
        return kExitFailed;
    }
    const ObservationObject& object = app.Objects()[index];
    // An option that was not given is filled from the object as it stands, so the whole row goes
    // through the same check as a new one. With --port 3 on object 7 at port 1, address 5, the row
    // is 7, "3", "5" and the old name.
    const ObjectRow row{
        *id, options.value(QStringLiteral("--port"), QString::number(object.nPort)),
        options.value(QStringLiteral("--address"), QString::number(object.nAddress)),
        options.value(QStringLiteral("--name"), object.Name())};
    if (std::optional<QString> problem =
            object_rules::RowProblem(row, AllBut(app.Objects(), index))) {
        context.err << *problem << '\n';
        return kExitFailed;
    }
    app.SetObjectPort(row.strPort.trimmed().toInt(), index);
    app.SetObjectAddress(row.strAddress.trimmed().toInt(), index);
    // A refused name ends the command before Save, so the port and address set just above stay in
    // memory and do not reach the file.
    if (!app.SetObjectName(row.strName, index)) {
        return kExitFailed;
    }
    return Save(context, held,
                QStringLiteral("Объект %1 изменен").arg(Describe(app.Objects()[index])));
}

int DeleteObject(Context& context, const QStringList& arguments, const Options&) {
    const std::optional<int> id = IdArgument(context, arguments[0]);
    if (!id) {
        return kExitUsage;
    }
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    const int index = IndexOf(context.app, *id);
    if (index < 0) {
        context.err << QStringLiteral("Объекта с индексом %1 нет\n").arg(*id);
        return kExitFailed;
    }
    // The text is made before the deletion, because afterwards the index stands for the next
    // object or for none.
    const QString described = Describe(context.app.Objects()[index]);
    context.app.DeleteObject(index);
    return Save(context, held, QStringLiteral("Объект %1 удален").arg(described));
}

// A CSV file as scripts and spreadsheets write it, and as the journal export writes it:
// UTF-8 (with or without its mark), UTF-16 with its mark (a spreadsheet's "Unicode text"), else
// Windows-1251. nullopt and the reason for NUL bytes without a mark (UTF-16 without its mark):
// read as text they would give rows of garbage.
std::optional<QString> DecodeCsv(const QByteArray& bytes, QString* error) {
    // A mark decides the encoding for good: bytes that do not fit it are an error and are not
    // tried as Windows-1251.
    for (const auto& [mark, encoding] :
         {std::pair{QByteArrayView("\xEF\xBB\xBF"), QStringConverter::Utf8},
          std::pair{QByteArrayView("\xFF\xFE"), QStringConverter::Utf16LE},
          std::pair{QByteArrayView("\xFE\xFF"), QStringConverter::Utf16BE}}) {
        if (bytes.startsWith(mark)) {
            QStringDecoder decoder(encoding);
            // The decoding runs when the result is turned into a QString, so the type must be
            // spelled out here and hasError asked afterwards. The mark itself is cut off, or it
            // would become part of the first field.
            const QString text = decoder.decode(QByteArrayView(bytes).sliced(mark.size()));
            if (decoder.hasError()) {
                *error = QStringLiteral("файл начинается меткой %1, но дальше не %1")
                             .arg(QLatin1String(QStringConverter::nameForEncoding(encoding)));
                return std::nullopt;
            }
            return text;
        }
    }
    // This test must follow the marks: UTF-16 text with Latin letters or digits is full of zero
    // bytes and is welcome when its mark is there.
    if (bytes.contains('\0')) {
        *error = QStringLiteral(
            "нулевые байты без метки порядка байтов (UTF-16 без метки?): "
            "сохраните файл как CSV в UTF-8 или Windows-1251");
        return std::nullopt;
    }
    // Cyrillic text in Windows-1251 is seldom valid UTF-8. The bytes CF EE, "По", start a two-byte
    // sequence whose second byte does not continue it, so the decoder reports an error and the
    // other reading is taken. Plain ASCII is the same in both.
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? platform::DecodeCp1251(bytes) : text;
}

// One row of the CSV: the physical line it starts on and its text there, its fields, and
// what is wrong with its form (a quote not closed, text after a closing quote) with the column.
struct CsvRecord {
    int nLine = 0;
    QString strText;
    QStringList fields;
    // Empty for a well-formed row; otherwise the first problem found, as later ones often follow
    // from it.
    QString strProblem;
};

// The separator is the first of ',', ';' and tab outside quotes in the first row: a
// Russian-locale spreadsheet saves ';', the journal export and scripts ','.
QChar CsvSeparator(const QString& text) {
    // Each quote flips the state, so a doubled quote flips it twice and changes nothing. In a
    // first row of "a;b",2 the semicolon is passed over inside the quotes and the comma is chosen.
    bool quoted = false;
    bool seen = false;
    for (const QChar c : text) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && (c == u',' || c == u';' || c == u'\t')) {
            return c;
        } else if (!quoted && c == u'\n' && seen) {
            // A line end stops the search once something other than white space has been seen, so
            // empty lines at the top do not settle the separator. A first row with a single field
            // falls back to the comma.
            break;
        }
        seen = seen || !c.isSpace();
    }
    return u',';
}

// RFC 4180: a field in quotes may hold the separator, line ends and "" for a quote; fields
// out of quotes are taken without the blanks around them.
QList<CsvRecord> ParseCsv(const QString& text) {
    const QChar separator = CsvSeparator(text);
    QList<CsvRecord> records;
    int line = 1;
    qsizetype at = 0;
    while (at < text.size()) {
        CsvRecord record;
        record.nLine = line;
        const qsizetype lineEnd = text.indexOf(u'\n', at);
        // Without a further line end the rest of the text is taken. The text is kept for messages,
        // so for a row whose quotes span several lines it is just the first of them.
        record.strText = text.mid(at, lineEnd < 0 ? -1 : lineEnd - at);
        if (record.strText.endsWith(u'\r')) {
            record.strText.chop(1);
        }
        bool endOfRecord = false;
        while (!endOfRecord) {
            // Blanks before an opening quote are the spreadsheet's, not the field's.
            qsizetype start = at;
            // A tab that is the separator must stop the skipping, or the empty fields of a
            // tab-separated row would be swallowed.
            while (start < text.size() && (text[start] == u' ' || text[start] == u'\t') &&
                   text[start] != separator) {
                ++start;
            }
            QString field;
            if (start < text.size() && text[start] == u'"') {
                // The field is not in the list yet, so its column, counted from 1, is the size
                // plus one.
                const int column = int(record.fields.size()) + 1;
                at = start + 1;
                bool closed = false;
                while (at < text.size()) {
                    const QChar c = text[at++];
                    if (c == u'"') {
                        // Two quotes in a row stand for one in the value: "a""b" is read as a"b
                        // and the field goes on.
                        if (at < text.size() && text[at] == u'"') {
                            field += u'"';
                            ++at;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    // Line ends inside quotes are counted too, so that the next row is reported
                    // with its true line in the file.
                    if (c == u'\n') {
                        ++line;
                    }
                    field += c;
                }
                // An unclosed quote has taken all the text up to the end, so this row is the last
                // one and no later rows are reported.
                if (!closed && record.strProblem.isEmpty()) {
                    record.strProblem =
                        QStringLiteral("столбец %1: кавычка не закрыта до конца файла").arg(column);
                }
                // The carriage return of a CRLF line end is skipped here, or each row ending in a
                // quoted field would be reported as having text after the quote.
                while (at < text.size() && (text[at] == u' ' || text[at] == u'\r')) {
                    ++at;
                }
                if (at < text.size() && text[at] != separator && text[at] != u'\n' &&
                    record.strProblem.isEmpty()) {
                    record.strProblem =
                        QStringLiteral("столбец %1: текст после закрывающей кавычки").arg(column);
                }
                // After stray text the reading goes on at the next separator or line end, so the
                // following rows are still parsed and can be reported in the same run.
                while (at < text.size() && text[at] != separator && text[at] != u'\n') {
                    ++at;
                }
            } else {
                qsizetype end = at;
                while (end < text.size() && text[end] != separator && text[end] != u'\n') {
                    ++end;
                }
                // Trimming removes the blanks on both sides and the carriage return of a CRLF line
                // end. Quotes inside such a field are ordinary characters.
                field = text.mid(at, end - at).trimmed();
                at = end;
            }
            record.fields.append(field);
            // A line end or the end of the text closes the row. A separator does not, so a text
            // that ends in one still gets its last, empty field: "a," gives two fields.
            if (at >= text.size() || text[at] == u'\n') {
                endOfRecord = true;
                if (at < text.size()) {
                    ++line;
                }
            }
            // Steps over the separator or line end. At the end of the text this leaves the
            // position one past the size, which the loop conditions allow for.
            ++at;
        }
        records.append(record);
    }
    return records;
}

// Index, port, address and name, in this order; ColumnOf and CsvRowProblem rely on it.
constexpr int kCsvColumns = 4;

// The refusal of a row's values with the column it is about.
QString ColumnOf(const ObjectRow& row, const QString& problem) {
    // The column is worked out from the message itself, so these comparisons must be kept in step
    // with the wording in object_rules: a message not recognised here is put down to column 1.
    if (problem == object_rules::kBadPort) {
        return QStringLiteral("столбец 2");
    }
    if (problem == object_rules::kBadAddress) {
        return QStringLiteral("столбец 3");
    }
    if (object_rules::NameProblem(row.strName) == problem) {
        return QStringLiteral("столбец 4");
    }
    // A message with this beginning is about the port and address together, so both columns are
    // named. It comes after the test for kBadPort, which has a single column.
    if (problem.startsWith(QStringLiteral("Порт "))) {
        return QStringLiteral("столбцы 2, 3");
    }
    return QStringLiteral("столбец 1");
}

// What is wrong with a row, "столбец N: ..." first, or nullopt.
std::optional<QString> CsvRowProblem(const CsvRecord& record, ObjectRow& row,
                                     const QList<ObservationObject>& joined) {
    // The form is judged before the count, and the count before the values: a broken quote shifts
    // the columns and would lead to misleading messages about them.
    if (!record.strProblem.isEmpty()) {
        return record.strProblem;
    }
    if (record.fields.size() < kCsvColumns) {
        return QStringLiteral("столбец %1: нет столбца (нужны индекс, порт, адрес, название)")
            .arg(record.fields.size() + 1);
    }
    // Typically a name with the separator in it and no quotes: 5,1,3,Pump, left gives five fields,
    // and the message names column 5 and "left".
    if (record.fields.size() > kCsvColumns) {
        return QStringLiteral(
                   "столбец %1: лишний столбец \"%2\" (название с разделителем "
                   "возьмите в кавычки)")
            .arg(kCsvColumns + 1)
            .arg(record.fields[kCsvColumns]);
    }
    const std::optional<int> id = object_rules::WholeNumber(record.fields[0]);
    if (!id) {
        return QStringLiteral("столбец 1: индекс \"%1\" - не целое число").arg(record.fields[0]);
    }
    // The row is filled in from here on, so the caller may use it when nullopt comes back and not
    // after an earlier refusal.
    row = {*id, record.fields[1], record.fields[2], record.fields[3]};
    if (std::optional<QString> problem = object_rules::RowProblem(row, joined)) {
        return ColumnOf(row, *problem) + QStringLiteral(": ") + *problem;
    }
    return std::nullopt;
}

int ImportObjects(Context& context, const QStringList& arguments, const Options&) {
    QFile file(arguments[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        context.err << arguments[0] << QStringLiteral(": ") << file.errorString() << '\n';
        return kExitFailed;
    }
    QString error;
    const std::optional<QString> text = DecodeCsv(file.readAll(), &error);
    if (!text) {
        context.err << QStringLiteral("Ничего не импортировано: %1: %2\n").arg(arguments[0], error);
        return kExitFailed;
    }
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    CMainApp& app = context.app;
    // A working copy that grows with each accepted row, so rows of the CSV are checked against
    // each other as well as against the file. The application's own list is untouched until every
    // row has passed.
    QList<ObservationObject> joined = app.Objects();
    QList<QPair<int, ObjectRow>> accepted;
    QStringList refused;
    bool first = true;
    for (const CsvRecord& record : ParseCsv(*text)) {
        // A row with a problem of form is not blank even if its fields are empty; it has to be
        // reported.
        const bool blank = record.strProblem.isEmpty() &&
                           std::all_of(record.fields.begin(), record.fields.end(),
                                       [](const QString& f) { return f.trimmed().isEmpty(); });
        if (blank) {
            continue;
        }
        // A heading is looked for in the first row that is not blank, in upper or lower case.
        // Further down such a row is checked like any other.
        const bool header =
            first &&
            (record.fields.value(0).startsWith(QLatin1String("id"), Qt::CaseInsensitive) ||
             record.fields.value(0).startsWith(QStringLiteral("индекс"), Qt::CaseInsensitive));
        first = false;
        if (header) {
            continue;
        }
        ObjectRow row;
        if (std::optional<QString> problem = CsvRowProblem(record, row, joined)) {
            // The last two values are put in by one arg call, so a "%3" in the row's own text is
            // not taken for a place to fill.
            refused.append(QStringLiteral("строка %1 (%2), %3")
                               .arg(record.nLine)
                               .arg(record.strText, *problem));
            continue;
        }
        // Holds the id, port and address for checking later rows. The name is left out here;
        // AppendRow stores it from the accepted row.
        ObservationObject placed;
        placed.nId = row.nId;
        placed.nPort = row.strPort.trimmed().toInt();
        placed.nAddress = row.strAddress.trimmed().toInt();
        joined.append(placed);
        accepted.append({record.nLine, row});
    }
    // One refused row refuses the import. The return comes before the first AppendRow, so there is
    // nothing to undo, and the user gets the whole list of refusals at once.
    if (!refused.isEmpty()) {
        context.err
            << QStringLiteral("Ничего не импортировано: отклонено строк %1\n").arg(refused.size());
        for (const QString& line : refused) {
            context.err << QStringLiteral("  ") << line << '\n';
        }
        return kExitFailed;
    }
    // A file that is empty or has just a heading is a failure, so a script does not take it for a
    // finished import.
    if (accepted.isEmpty()) {
        context.err << QStringLiteral("В файле %1 нет объектов\n").arg(arguments[0]);
        return kExitFailed;
    }
    // The rows are added in the order of the file and saved once, which keeps the import whole:
    // there is no save between them.
    for (const auto& [number, row] : accepted) {
        AppendRow(app, row);
    }
    return Save(context, held, QStringLiteral("Импортировано объектов: %1").arg(accepted.size()));
}

}  // namespace

// The handlers index their arguments without testing the size, so the two equal counts in each
// entry must match what the handler reads: three for add, one for the others.
void AddObjectCommands(Dispatcher& dispatcher) {
    dispatcher.Add({{"objects", "add"},
                    QStringLiteral("ПОРТ АДРЕС НАЗВАНИЕ [--id ИНДЕКС]"),
                    QStringLiteral("добавить объект наблюдения (индекс - следующий свободный, "
                                   "если не задан)"),
                    Access::Administrator,
                    {QStringLiteral("--id")},
                    3,
                    3,
                    AddObject});
    dispatcher.Add(
        {{"objects", "edit"},
         QStringLiteral("ИНДЕКС [--port ПОРТ] [--address АДРЕС] [--name НАЗВАНИЕ]"),
         QStringLiteral("изменить порт, адрес или название объекта"),
         Access::Administrator,
         {QStringLiteral("--port"), QStringLiteral("--address"), QStringLiteral("--name")},
         1,
         1,
         EditObject});
    dispatcher.Add({{"objects", "del"},
                    QStringLiteral("ИНДЕКС"),
                    QStringLiteral("удалить объект"),
                    Access::Administrator,
                    {},
                    1,
                    1,
                    DeleteObject});
    dispatcher.Add({{"objects", "import"},
                    QStringLiteral("ФАЙЛ.csv"),
                    QStringLiteral("добавить объекты из CSV (индекс,порт,адрес,название; "
                                   "разделитель , или ;, поля в кавычках; UTF-8, UTF-16 с меткой "
                                   "или Windows-1251): все строки или ни одной, каждая "
                                   "отклоненная строка названа со столбцом; код 1, если что-то "
                                   "отклонено"),
                    Access::Administrator,
                    {},
                    1,
                    1,
                    ImportObjects});
}

}  // namespace cli
