#include "alarms/ShelfFile.h"

#include "platform/TextCodec.h"

#include <QDateTime>
#include <QSet>

namespace shelf_file {

namespace {

const QByteArray kHeader = "TavolinShelves 1";

QString LineProblem(int number, const QString& why) {
    return QStringLiteral("строка %1: %2").arg(number).arg(why);
}

}  // namespace

QByteArray Format(const std::vector<alarms::Shelf>& shelves) {
    QByteArray content = kHeader + "\r\n";
    for (const alarms::Shelf& shelf : shelves) {
        const QString until = QDateTime::fromMSecsSinceEpoch(shelf.nUntilMs, Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                              u'Z';
        content += platform::EncodeCp1251Lossy(QStringLiteral("%1\t%2\t%3\t%4")
                                                   .arg(shelf.nId)
                                                   .arg(until, shelf.strBy, shelf.strReason)) +
                   "\r\n";
    }
    return content;
}

Parsed Parse(const QByteArray& content, qint64 nowMs) {
    Parsed parsed;
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    if (lines.isEmpty() || lines.front().chopped(lines.front().endsWith('\r') ? 1 : 0) != kHeader) {
        parsed.problems.append(QStringLiteral("файл не в известном формате"));
        return parsed;
    }
    QSet<int> seen;
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const QStringList fields = platform::DecodeCp1251(line).split(u'\t');
        bool numeric = false;
        const int id = fields.value(0).toInt(&numeric);
        QDateTime until = QDateTime::fromString(fields.value(1), Qt::ISODate);
        if (fields.size() != 4 || !numeric || id <= 0 || !until.isValid() ||
            !fields[1].endsWith(u'Z')) {
            parsed.problems.append(LineProblem(i + 1, QStringLiteral("не читается")));
            continue;
        }
        // Whole seconds, as Format writes them: a hand-written fraction would otherwise be lost
        // at the next save and the shelf end that much earlier.
        alarms::Shelf shelf{id, until.toMSecsSinceEpoch() - until.toMSecsSinceEpoch() % 1000,
                            fields[3], fields[2]};
        if (seen.contains(id)) {
            parsed.problems.append(
                LineProblem(i + 1, QStringLiteral("объект %1 отложен второй раз").arg(id)));
            continue;
        }
        seen.insert(id);
        if (shelf.nUntilMs <= nowMs) {
            parsed.expired.push_back(shelf);
            continue;
        }
        if (shelf.nUntilMs - nowMs > alarms::kMaxShelfMs) {
            // The clock ran back while the workstation was down (or a hand edit): the shelf
            // is kept, but no longer than any shelf may be.
            shelf.nUntilMs = nowMs + alarms::kMaxShelfMs;
            shelf.nUntilMs -= shelf.nUntilMs % 1000;
            parsed.problems.append(LineProblem(
                i + 1, QStringLiteral("объект %1 отложен более чем на 8 часов: срок сокращен до 8 "
                                      "часов")
                           .arg(id)));
        }
        if (std::optional<QString> problem =
                alarms::ShelfProblem(shelf.nUntilMs, shelf.strReason, nowMs)) {
            parsed.problems.append(LineProblem(i + 1, *problem));
            continue;
        }
        parsed.shelves.push_back(shelf);
    }
    return parsed;
}

}  // namespace shelf_file
