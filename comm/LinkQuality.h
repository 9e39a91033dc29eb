#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <array>
#include <chrono>

// How well each unit of a line answers: requests, good replies, replies that never came and
// replies with a bad check byte, since the program started and over the last hour, and when
// the last good reply came. A unit whose share of failed requests over the hour passes the
// threshold is marked as degraded, so that the operator sees a link going bad before the unit
// is lost ("Нет связи"). Pure bookkeeping: the caller gives the moments.
struct LinkCounts {
    int nRequests = 0;
    int nReplies = 0;
    int nTimeouts = 0;
    int nBadChecks = 0;

    // Timeouts and bad check bytes against requests; 0 before any request.
    double FailureRate() const;
    LinkCounts& operator+=(const LinkCounts& other);
    bool operator==(const LinkCounts&) const = default;
};

struct LinkStats {
    LinkCounts total;
    LinkCounts lastHour;
    // Polling keeps it in UTC; it is shown in local time.
    QDateTime lastGoodReply;
    bool bDegraded = false;

    bool operator==(const LinkStats&) const = default;
};

// When a link counts as degraded: failures over the last hour at or above the share, once at
// least minRequests were made in the hour (a single lost reply right after the start is not
// a trend).
struct LinkThreshold {
    double dFailureRate = 0.10;
    int nMinRequests = 20;
};

class LinkQuality {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kAddressCount = 32;

    void SetThreshold(const LinkThreshold& threshold) { m_threshold = threshold; }
    const LinkThreshold& Threshold() const { return m_threshold; }

    void Request(int address, Clock::time_point now);
    // A reply whose check byte was right (good) or wrong; a good one also sets the time.
    void Reply(int address, bool good, Clock::time_point now, const QDateTime& wallTime);
    void Timeout(int address, Clock::time_point now);

    LinkStats Of(int address, Clock::time_point now) const;

private:
    // The last hour in one-minute buckets, each stamped with its minute since the clock's epoch.
    static constexpr int kBuckets = 60;
    struct Bucket {
        long long nMinute = -1;
        LinkCounts counts;
    };
    struct Unit {
        LinkCounts total;
        std::array<Bucket, kBuckets> hour;
        QDateTime lastGoodReply;
    };

    LinkCounts& Current(int address, Clock::time_point now);

    std::array<Unit, kAddressCount> m_units;
    LinkThreshold m_threshold;
};

// The stats as the poll's JSON lines carry them: {"requests", "replies", "timeouts",
// "badChecks"} since start and for "lastHour", "lastGoodReply" (ISO 8601 local time, or null),
// "failureRate" of the hour and "degraded".
QJsonObject LinkStatsJson(const LinkStats& stats);
// The same object appended as the text QJsonDocument's compact form gives it, without building
// it: the poll command writes one for every unit of every cycle.
void AppendLinkStatsJson(QByteArray& out, const LinkStats& stats);
// The operator's summary, several lines: counts since start and over the hour, the last good
// reply, and the warning when the link is degraded.
QString LinkStatsText(const LinkStats& stats);
