#include "comm/Protocol.h"

#include "comm/ClockSetting.h"

namespace protocol {
namespace {

Frame Finish(Frame frame) {
    frame.push_back(CheckByte(frame));
    return frame;
}

Byte Bcd(int tens, int units) {
    return static_cast<Byte>((tens << 4) | units);
}

// A number 0..15 (a nibble) in decimal, as %d writes it.
void AppendNibble(QChar*& out, int value) {
    if (value >= 10) {
        *out++ = QLatin1Char('1');
        value -= 10;
    }
    *out++ = QLatin1Char(char('0' + value));
}

// FormatBcd's digits written at out, without a string of their own.
void AppendBcd(QChar*& out, Byte value, Byte tensMask) {
    const int units = value & 0x0F;
    if (tensMask == 0) {
        if (units < 10) {
            *out++ = QLatin1Char('0');
        }
        AppendNibble(out, units);
        return;
    }
    AppendNibble(out, (value >> 4) & (tensMask >> 4));
    AppendNibble(out, units);
}

// Every reply of the poll cycle carries one: built in one buffer, without a format string.
QString DateTimeText(Byte day, Byte month, Byte year, Byte hours, Byte minutes, Byte seconds) {
    QChar buffer[32];
    QChar* out = buffer;
    AppendBcd(out, day, kDayMask);
    *out++ = u'/';
    AppendBcd(out, month, kMonthMask);
    *out++ = u'/';
    AppendBcd(out, year, kYearMask);
    *out++ = u' ';
    AppendBcd(out, hours, kHoursMask);
    *out++ = u':';
    AppendBcd(out, minutes, kMinutesMask);
    *out++ = u':';
    AppendBcd(out, seconds, kSecondsMask);
    return QString(buffer, out - buffer);
}

}  // namespace

Byte CheckByte(std::span<const Byte> bytes) {
    Byte sum = 0;
    for (Byte b : bytes) {
        sum ^= b;
    }
    return static_cast<Byte>(~sum);
}

bool CheckFrame(std::span<const Byte> frame) {
    if (frame.empty()) {
        return false;
    }
    return CheckByte(frame.first(frame.size() - 1)) == frame.back();
}

Frame BuildReadClockRequest(Byte address) {
    return Finish({kReadClock, address});
}

Frame BuildReadRecorderBlockRequest(Byte address, Byte offset) {
    return Finish({kReadRecorderBlock, address, offset});
}

Frame BuildWriteMemoryByteRequest(Byte address, Byte memoryAddress, Byte value) {
    return Finish({kWriteMemoryByte, address, memoryAddress, value});
}

Frame BuildStateRequest(Byte address) {
    return Finish({kRequestState, address, kFiller, kFiller, kFiller});
}

Frame BuildResetRequest(Byte address) {
    return Finish({kReset, address, kFiller, kFiller, kFiller, kFiller});
}

Frame BuildSetClockRequest(Byte address, const ClockSetting& s) {
    return Finish({kSetClock, address, Bcd(s.SecondTens(), s.SecondUnits()),
                   Bcd(s.MinuteTens(), s.MinuteUnits()), Bcd(s.HourTens(), s.HourUnits()),
                   static_cast<Byte>(s.WeekDay()), Bcd(s.DayTens(), s.DayUnits()),
                   Bcd(s.MonthTens(), s.MonthUnits()), Bcd(s.YearTens(), s.YearUnits())});
}

QString FormatBcd(Byte value, Byte tensMask) {
    QChar buffer[4];
    QChar* out = buffer;
    AppendBcd(out, value, tensMask);
    return QString(buffer, out - buffer);
}

QString StateText(int stateCode) {
    switch (stateCode) {
        case 0:
            return QStringLiteral("Норм");
        case 1:
            return QStringLiteral("Вкл");
        case 2:
            return QStringLiteral("Сброс");
        case 3:
            return QStringLiteral("Выкл");
        default:
            return QString();
    }
}

QString AlarmText(int eventCode) {
    switch (eventCode) {
        case 1:
        case 5:
        case 9:
            return QStringLiteral("Несоотв");
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 8:
        case 10:
        case 11:
        case 12:
            return QStringLiteral("Авария");
        default:
            return QStringLiteral("Неопр.зн.");
    }
}

StateReply ParseStateReply(std::span<const Byte, kStateReplyLength> r) {
    StateReply reply;
    reply.bEventFlag = (r[0] & 0x80) != 0;
    reply.nStateCode = r[2] >> 6;
    reply.nEventCode = r[4] >> 4;
    reply.strTime = DateTimeText(r[3], r[4], r[5], r[2], r[1], r[0]);
    return reply;
}

bool StateReplyClockPlausible(std::span<const Byte, kStateReplyLength> r) {
    const auto bcdBelow = [](int value, int limit) {
        return (value & 0x0F) <= 9 && (value >> 4) <= 9 && value < limit;
    };
    return bcdBelow(r[0] & 0x7F, 0x60) && bcdBelow(r[1] & 0x7F, 0x60) &&
           bcdBelow(r[2] & 0x3F, 0x24) && bcdBelow(r[3], 0x32) && bcdBelow(r[5], 0x100);
}

QString ClockReplyText(std::span<const Byte, kClockReplyLength> r) {
    return DateTimeText(r[4], r[5], r[6], r[2], r[1], r[0]);
}

bool IsEmptySlot(std::span<const Byte, kRecorderSlotSize> slot) {
    return (slot[0] ^ slot[1] ^ slot[2] ^ slot[3]) == 0;
}

RecorderSlot ParseRecorderSlot(std::span<const Byte, kRecorderSlotSize> slot, int year) {
    RecorderSlot decoded;
    decoded.bEmpty = IsEmptySlot(slot);
    decoded.nStateCode = slot[1] >> 6;
    decoded.nEventCode = slot[3] >> 4;
    decoded.strTime = FormatBcd(slot[2], kDayMask) + u'/' + FormatBcd(slot[3], kMonthMask) + u'/' +
                      QString::number(year) + u' ' + FormatBcd(slot[1], kHoursMask) + u':' +
                      FormatBcd(slot[0], kMinutesMask);
    return decoded;
}

RecorderImage ClearedRecorderImage() {
    RecorderImage image;
    image.fill(kRecorderErasedByte);
    image[kRecorderMarkerOffset] = kRecorderClearedMarker;
    image[kRecorderWritePositionOffset] = kRecorderFirstSlot;
    image[kRecorderCounterHighOffset] = 0;
    image[kRecorderCounterLowOffset] = 0;
    return image;
}

int RecorderWritePosition(const RecorderImage& image) {
    return image[kRecorderWritePositionOffset];
}

int RecorderEventCounter(const RecorderImage& image) {
    return (image[kRecorderCounterHighOffset] << 8) | image[kRecorderCounterLowOffset];
}

}  // namespace protocol
