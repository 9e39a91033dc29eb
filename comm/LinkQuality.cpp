#include "comm/LinkQuality.h"

#include "data/JournalFile.h"
#include "platform/JsonText.h"

#include <QStringList>

namespace {

long long MinuteOf(LinkQuality::Clock::time_point moment) {
    return std::chrono::duration_cast<std::chrono::minutes>(moment.time_since_epoch()).count();
}

int Slot(int address) {
    return address & (LinkQuality::kAddressCount - 1);
}

}  // namespace

double LinkCounts::FailureRate() const {
    return nRequests > 0 ? double(nTimeouts + nBadChecks) / double(nRequests) : 0.0;
}

LinkCounts& LinkCounts::operator+=(const LinkCounts& other) {
    nRequests += other.nRequests;
    nReplies += other.nReplies;
    nTimeouts += other.nTimeouts;
    nBadChecks += other.nBadChecks;
    return *this;
}

LinkCounts& LinkQuality::Current(int address, Clock::time_point now) {
    Unit& unit = m_units[size_t(Slot(address))];
    const long long minute = MinuteOf(now);
    Bucket& bucket = unit.hour[size_t(minute % kBuckets)];
    if (bucket.nMinute != minute) {
        bucket = {minute, {}};
    }
    return bucket.counts;
}

void LinkQuality::Request(int address, Clock::time_point now) {
    ++m_units[size_t(Slot(address))].total.nRequests;
    ++Current(address, now).nRequests;
}

void LinkQuality::Reply(int address, bool good, Clock::time_point now, const QDateTime& wallTime) {
    Unit& unit = m_units[size_t(Slot(address))];
    LinkCounts& minute = Current(address, now);
    if (good) {
        ++unit.total.nReplies;
        ++minute.nReplies;
        unit.lastGoodReply = wallTime;
    } else {
        ++unit.total.nBadChecks;
        ++minute.nBadChecks;
    }
}

void LinkQuality::Timeout(int address, Clock::time_point now) {
    ++m_units[size_t(Slot(address))].total.nTimeouts;
    ++Current(address, now).nTimeouts;
}

LinkStats LinkQuality::Of(int address, Clock::time_point now) const {
    const Unit& unit = m_units[size_t(Slot(address))];
    LinkStats stats;
    stats.total = unit.total;
    stats.lastGoodReply = unit.lastGoodReply;
    const long long minute = MinuteOf(now);
    for (const Bucket& bucket : unit.hour) {
        if (bucket.nMinute > minute - kBuckets && bucket.nMinute <= minute) {
            stats.lastHour += bucket.counts;
        }
    }
    stats.bDegraded = stats.lastHour.nRequests >= m_threshold.nMinRequests &&
                      stats.lastHour.FailureRate() >= m_threshold.dFailureRate;
    return stats;
}

namespace {

QJsonObject CountsJson(const LinkCounts& counts) {
    return {{QStringLiteral("requests"), counts.nRequests},
            {QStringLiteral("replies"), counts.nReplies},
            {QStringLiteral("timeouts"), counts.nTimeouts},
            {QStringLiteral("badChecks"), counts.nBadChecks}};
}

QString CountsText(const LinkCounts& counts) {
    return QStringLiteral("запросов %1, ответов %2, без ответа %3, ошибок КС %4")
        .arg(QString::number(counts.nRequests), QString::number(counts.nReplies),
             QString::number(counts.nTimeouts), QString::number(counts.nBadChecks));
}

QString Percent(double rate) {
    return QString::number(rate * 100.0, 'f', 1) + QStringLiteral(" %");
}

}  // namespace

QJsonObject LinkStatsJson(const LinkStats& stats) {
    QJsonObject json = CountsJson(stats.total);
    json.insert(QStringLiteral("lastHour"), CountsJson(stats.lastHour));
    json.insert(QStringLiteral("lastGoodReply"),
                stats.lastGoodReply.isValid()
                    ? QJsonValue(stats.lastGoodReply.toLocalTime().toString(Qt::ISODateWithMs))
                    : QJsonValue());
    json.insert(QStringLiteral("failureRate"), stats.lastHour.FailureRate());
    json.insert(QStringLiteral("degraded"), stats.bDegraded);
    return json;
}

namespace {

// CountsJson's keys in QJsonObject's (sorted) order, after an opening brace or a comma.
void AppendCountsJson(QByteArray& out, const LinkCounts& counts) {
    using namespace platform::json_text;
    AppendKey(out, "badChecks");
    AppendInteger(out, counts.nBadChecks);
    out.append(',');
    AppendKey(out, "replies");
    AppendInteger(out, counts.nReplies);
    out.append(',');
    AppendKey(out, "requests");
    AppendInteger(out, counts.nRequests);
    out.append(',');
    AppendKey(out, "timeouts");
    AppendInteger(out, counts.nTimeouts);
}

}  // namespace

void AppendLinkStatsJson(QByteArray& out, const LinkStats& stats) {
    using namespace platform::json_text;
    out.append('{');
    AppendKey(out, "badChecks");
    AppendInteger(out, stats.total.nBadChecks);
    out.append(',');
    AppendKey(out, "degraded");
    AppendBool(out, stats.bDegraded);
    out.append(',');
    AppendKey(out, "failureRate");
    AppendDouble(out, stats.lastHour.FailureRate());
    out.append(',');
    AppendKey(out, "lastGoodReply");
    if (stats.lastGoodReply.isValid()) {
        AppendString(out, stats.lastGoodReply.toLocalTime().toString(Qt::ISODateWithMs));
    } else {
        out.append("null", 4);
    }
    out.append(',');
    AppendKey(out, "lastHour");
    out.append('{');
    AppendCountsJson(out, stats.lastHour);
    out.append("},", 2);
    AppendKey(out, "replies");
    AppendInteger(out, stats.total.nReplies);
    out.append(',');
    AppendKey(out, "requests");
    AppendInteger(out, stats.total.nRequests);
    out.append(',');
    AppendKey(out, "timeouts");
    AppendInteger(out, stats.total.nTimeouts);
    out.append('}');
}

QString LinkStatsText(const LinkStats& stats) {
    QStringList lines;
    if (stats.bDegraded) {
        lines << QStringLiteral("Связь ухудшилась: %1 запросов за час без ответа или с ошибкой КС")
                     .arg(Percent(stats.lastHour.FailureRate()));
    }
    lines << QStringLiteral("С начала опроса: ") + CountsText(stats.total)
          << QStringLiteral("За последний час: ") + CountsText(stats.lastHour)
          << QStringLiteral("Последний верный ответ: ") +
                 (stats.lastGoodReply.isValid() ? journal_file::FormatLocalTime(stats.lastGoodReply)
                                                : QStringLiteral("не было"));
    return lines.join(u'\n');
}
