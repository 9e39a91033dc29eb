// `tavolin-cli objects import`: a CSV file as spreadsheets and scripts write it. Every bytes
// are read or refused with a reason; every refused row names its column; the rows, written
// back with every field quoted, read as the same fields.
//
// The reader is file-local to the command; its source is compiled in here so that the fuzzer
// calls it directly, without a data folder and a login per input. The cli library's copy of
// that file is then not linked.
#include "cli/ObjectCommands.cpp"

#include "fuzz/FuzzSupport.h"

namespace {

QString Quoted(const QStringList& fields, QChar separator) {
    QStringList quoted;
    for (QString field : fields) {
        quoted.append(u'"' + field.replace(u'"', QStringLiteral("\"\"")) + u'"');
    }
    return quoted.join(separator);
}

QString Describe(const cli::CsvRecord& record) {
    return QStringLiteral("line %1 [%2] %3")
        .arg(record.nLine)
        .arg(record.fields.join(QStringLiteral("|")), record.strProblem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QString error;
    const std::optional<QString> text = cli::DecodeCsv(fuzz::Bytes(data, size), &error);
    if (!text) {
        FUZZ_CHECK(!error.isEmpty(), QString());
        return 0;
    }
    const QList<cli::CsvRecord> records = cli::ParseCsv(*text);
    const qsizetype lines = text->count(u'\n') + 1;
    QList<ObservationObject> joined;
    int previousLine = 0;
    bool anyProblem = false;
    for (const cli::CsvRecord& record : records) {
        FUZZ_CHECK(record.nLine > previousLine && record.nLine <= lines, Describe(record));
        FUZZ_CHECK(!record.fields.isEmpty(), Describe(record));
        previousLine = record.nLine;
        anyProblem = anyProblem || !record.strProblem.isEmpty();
        object_rules::ObjectRow row;
        if (std::optional<QString> problem = cli::CsvRowProblem(record, row, joined)) {
            // "столбец N" or "столбцы N, M".
            FUZZ_CHECK(problem->startsWith(QStringLiteral("столбец ")) ||
                           problem->startsWith(QStringLiteral("столбцы ")),
                       *problem + QStringLiteral(" / ") + Describe(record));
            continue;
        }
        ObservationObject placed;
        placed.nId = row.nId;
        placed.nPort = row.strPort.trimmed().toInt();
        placed.nAddress = row.strAddress.trimmed().toInt();
        joined.append(placed);
    }

    // The separator of a rewritten file is found in its first row: it needs two fields.
    if (anyProblem || records.isEmpty() || records.front().fields.size() < 2) {
        return 0;
    }
    const QChar separator = cli::CsvSeparator(*text);
    QStringList rows;
    for (const cli::CsvRecord& record : records) {
        rows.append(Quoted(record.fields, separator));
    }
    const QList<cli::CsvRecord> again = cli::ParseCsv(rows.join(QStringLiteral("\r\n")));
    FUZZ_CHECK(again.size() == records.size(),
               QStringLiteral("%1 rows, %2 written").arg(again.size()).arg(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        FUZZ_CHECK(again[i].strProblem.isEmpty() && again[i].fields == records[i].fields,
                   Describe(records[i]) + QStringLiteral(" / ") + Describe(again[i]));
    }
    return 0;
}
