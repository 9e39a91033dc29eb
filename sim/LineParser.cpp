#include "sim/LineParser.h"

#include <algorithm>

namespace sim {

using namespace protocol;

int RequestLength(Byte command) {
    switch (command) {
        case kReadClock:
            return kReadClockRequestLength;
        case kReadRecorderBlock:
            return kReadRecorderBlockRequestLength;
        case kWriteMemoryByte:
            return kWriteMemoryByteRequestLength;
        case kRequestState:
            return kRequestStateRequestLength;
        case kReset:
            return kResetRequestLength;
        case kSetClock:
            return kSetClockRequestLength;
        default:
            return 0;
    }
}

QString DescribeRequest(std::span<const Byte> r) {
    if (r.size() < 2 || static_cast<int>(r.size()) != RequestLength(r[0])) {
        return QStringLiteral("not a request");
    }
    const QString unit = r[1] == kBroadcastAddress && r[0] == kSetClock
                             ? QStringLiteral("broadcast")
                             : QStringLiteral("unit %1").arg(r[1]);
    switch (r[0]) {
        case kReadClock:
            return QStringLiteral("read clock, %1").arg(unit);
        case kReadRecorderBlock:
            return QStringLiteral("read recorder block %1, %2").arg(r[2]).arg(unit);
        case kWriteMemoryByte:
            return QStringLiteral("write memory byte [%1] = %2, %3")
                .arg(r[2])
                .arg(r[3], 2, 16, QLatin1Char('0'))
                .arg(unit);
        case kRequestState:
            return QStringLiteral("request state, %1").arg(unit);
        case kReset:
            return QStringLiteral("reset, %1").arg(unit);
        default:
            return QStringLiteral("set clock %1/%2/%3 %4:%5:%6 weekday %7, %8")
                .arg(FormatBcd(r[6], kDayMask), FormatBcd(r[7], 0xF0), FormatBcd(r[8], kYearMask),
                     FormatBcd(r[4], kHoursMask), FormatBcd(r[3], kMinutesMask),
                     FormatBcd(r[2], kSecondsMask))
                .arg(r[5])
                .arg(unit);
    }
}

std::vector<Frame> LineParser::Feed(std::span<const Byte> bytes, Frame* skipped) {
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    std::vector<Frame> requests;
    auto drop = [&](size_t count) {
        if (skipped) {
            skipped->insert(skipped->end(), m_buffer.begin(), m_buffer.begin() + count);
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + count);
    };
    for (;;) {
        // The earliest start of a frame that is still arriving; everything before it, and
        // everything when there is none, can be dropped once no complete frame is found.
        size_t keepFrom = m_buffer.size();
        bool found = false;
        for (size_t i = 0; i < m_buffer.size(); ++i) {
            const size_t length = static_cast<size_t>(RequestLength(m_buffer[i]));
            if (length == 0) {
                continue;
            }
            if (i + length > m_buffer.size()) {
                keepFrom = std::min(keepFrom, i);
                continue;
            }
            const std::span<const Byte> candidate(m_buffer.data() + i, length);
            if (CheckFrame(candidate)) {
                drop(i);
                requests.emplace_back(m_buffer.begin(), m_buffer.begin() + length);
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + length);
                found = true;
                break;
            }
        }
        if (!found) {
            drop(keepFrom);
            return requests;
        }
    }
}

}  // namespace sim
