/*
 * Models one unit: its clock, state, recorder image and injected faults. Execute turns a request
 * into a reply frame or none, and the encoders pack the values as BCD and end the frame with a
 * check byte. Hears decides whether a request is lost and Disturb alters a finished reply; both
 * use up fault counts through Spend. The recorder's write position and event counter are stored in
 * the image itself, which a memory write request can also change.
 */
#include "sim/SimUnit.h"

#include "sim/LineParser.h"

#include <QRandomGenerator>
#include <QStringList>

namespace sim {

using namespace protocol;

namespace {

Frame Finish(Frame frame) {
    frame.push_back(CheckByte(frame));
    return frame;
}

// Keeps the units digit of the month, since the event code fills the other half of the byte.
// October, November and December become 0, 1 and 2, so 1 stands for January or November.
Byte MonthNibble(const QDate& date) {
    return ToBcd(date.month()) & 0x0F;
}

struct FaultNameEntry {
    FaultKind kind;
    const char* name;
};
constexpr FaultNameEntry kFaultNames[] = {
    {FaultKind::Silent, "silent"},     {FaultKind::BadCheck, "badcheck"},
    {FaultKind::Truncate, "truncate"}, {FaultKind::Delay, "delay"},
    {FaultKind::Noise, "noise"},       {FaultKind::Dropout, "dropout"},
};

}  // namespace

Byte ToBcd(int value) {
    return static_cast<Byte>(((value / 10 % 10) << 4) | (value % 10));
}

// 0x59 gives 59. A digit above 9, as in 0x5A, gives -1, which SetClock uses to refuse the field.
int FromBcd(Byte value) {
    const int tens = value >> 4;
    const int units = value & 0x0F;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}

// Flag and codes use bits that BCD times leave free: seconds end at 0x59 and hours at 0x23. For
// 2007-03-14 10:22:05, state 2, event 3 and the flag set, the bytes are 85 22 90 14 33 07 in hex,
// then the check byte.
Frame EncodeStateReply(const QDateTime& time, int stateCode, int eventCode, bool eventFlag) {
    const QDate date = time.date();
    const QTime clock = time.time();
    return Finish(
        {static_cast<Byte>(ToBcd(clock.second()) | (eventFlag ? 0x80 : 0)), ToBcd(clock.minute()),
         static_cast<Byte>(((stateCode & 3) << 6) | ToBcd(clock.hour())), ToBcd(date.day()),
         static_cast<Byte>(((eventCode & 0x0F) << 4) | MonthNibble(date)),
         ToBcd(date.year() % 100)});
}

Frame EncodeClockReply(const QDateTime& time, int weekday) {
    const QDate date = time.date();
    const QTime clock = time.time();
    return Finish({ToBcd(clock.second()), ToBcd(clock.minute()), ToBcd(clock.hour()),
                   static_cast<Byte>(weekday), ToBcd(date.day()), ToBcd(date.month()),
                   ToBcd(date.year() % 100), 0});
}

// Reading past the end of the image wraps round, so index 256 is index 0 again.
Frame EncodeRecorderBlock(const RecorderImage& image, int offset) {
    Frame block;
    for (int i = 0; i < kRecorderBlockSize; ++i) {
        block.push_back(image[(offset + i) & 0xFF]);
    }
    return Finish(std::move(block));
}

RecorderSlotBytes EncodeRecorderSlot(const QDateTime& time, int stateCode, int eventCode) {
    const QDate date = time.date();
    const QTime clock = time.time();
    return {ToBcd(clock.minute()), static_cast<Byte>(((stateCode & 3) << 6) | ToBcd(clock.hour())),
            ToBcd(date.day()), static_cast<Byte>(((eventCode & 0x0F) << 4) | MonthNibble(date))};
}

// Qt counts Monday as 1 to Sunday as 7; the unit counts Sunday as 1 to Saturday as 7.
int UnitWeekday(const QDate& date) {
    return date.dayOfWeek() % 7 + 1;
}

UnitClock::UnitClock() {
    const QDateTime now = QDateTime::currentDateTime();
    Set(WallTime(now.date(), now.time()));
}

// UTC serves as a label for a wall time without daylight saving, so no hour is skipped or repeated
// when milliseconds are added.
QDateTime UnitClock::WallTime(const QDate& date, const QTime& time) {
    return QDateTime(date, time, Qt::UTC);
}

QDateTime UnitClock::Now() const {
    return m_bFrozen ? m_base : m_base.addMSecs(m_since.elapsed());
}

void UnitClock::Set(const QDateTime& wallTime) {
    m_base = wallTime;
    m_since.start();
}

void UnitClock::SetFrozen(bool frozen) {
    if (frozen == m_bFrozen) {
        return;
    }
    // Freezing keeps the time reached; thawing runs on from it.
    m_base = Now();
    m_since.start();
    // Changed last because Now() reads it: clearing it earlier on a thaw would add the time spent
    // frozen.
    m_bFrozen = frozen;
}

int UnitClock::Weekday() const {
    return (UnitWeekday(Now().date()) - 1 + m_nWeekdayShift) % 7 + 1;
}

// Stores the distance from the date's true weekday, so the day still advances at midnight. On a
// Wednesday (4), setting 2 gives (-2 + 7) % 7 = 5, and Weekday() returns (3 + 5) % 7 + 1 = 2.
// Adding 7 is needed because the remainder of a negative number is negative.
void UnitClock::SetWeekday(int weekday) {
    m_nWeekdayShift = ((weekday - UnitWeekday(Now().date())) % 7 + 7) % 7;
}

QString FaultName(FaultKind kind) {
    for (const auto& entry : kFaultNames) {
        if (entry.kind == kind) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QString();
}

std::optional<FaultKind> FaultKindFromName(const QString& name) {
    for (const auto& entry : kFaultNames) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// A delay of 200 with three uses left reads "delay 200 count=3". A negative count means no limit
// and is left out, except for a dropout.
QString DescribeFault(const Fault& fault) {
    QString text = FaultName(fault.kind);
    if (fault.kind == FaultKind::Dropout) {
        text += QStringLiteral(" after=%1 for=%2").arg(fault.nParam).arg(fault.nCount);
        return text;
    }
    if (fault.kind != FaultKind::Silent && fault.kind != FaultKind::BadCheck) {
        text += QStringLiteral(" %1").arg(fault.nParam);
    }
    if (fault.nCount >= 0) {
        text += QStringLiteral(" count=%1").arg(fault.nCount);
    }
    return text;
}

SimUnit::SimUnit(int address) : m_nAddress(address) {}

void SimUnit::RecordSlot(const QDateTime& time, int stateCode, int eventCode) {
    const int position = WritePosition();
    const RecorderSlotBytes slot = EncodeRecorderSlot(time, stateCode, eventCode);
    // A damaged write position still keeps every write inside the 256 bytes.
    for (int i = 0; i < kRecorderSlotSize; ++i) {
        image[(position + i) & 0xFF] = slot[i];
    }
    // The next position is checked at both ends, so a damaged one returns to the first slot after
    // a single write.
    int next = position + kRecorderSlotSize;
    if (next < kRecorderFirstSlot || next > kRecorderLastSlot) {
        next = kRecorderFirstSlot;
    }
    image[kRecorderWritePositionOffset] = static_cast<Byte>(next);
}

// The counter has 16 bits, high byte apart from low, and 65535 is followed by 0.
void SimUnit::SetEventCounter(int counter) {
    image[kRecorderCounterHighOffset] = static_cast<Byte>((counter >> 8) & 0xFF);
    image[kRecorderCounterLowOffset] = static_cast<Byte>(counter & 0xFF);
}

// Each event adds one pending flag, so three events in a row mark three state replies even though
// the reply carries just the latest code.
void SimUnit::InjectEvent(int eventCode) {
    nEventCode = eventCode & 0x0F;
    RecordSlot(clock.Now(), nStateCode, nEventCode);
    SetEventCounter(EventCounter() + 1);
    ++nPendingFlags;
}

void SimUnit::Reset() {
    // The reset clears the current alarm and is recorded as a state change. It raises no
    // event flag: the workstation journals its own resets and counts them itself.
    nStateCode = 2;
    nEventCode = 0;
    RecordSlot(clock.Now(), nStateCode, 0);
    SetEventCounter(EventCounter() + 1);
}

bool SimUnit::SetClock(std::span<const Byte> r) {
    const int second = FromBcd(r[2]);
    const int minute = FromBcd(r[3]);
    const int hour = FromBcd(r[4]);
    const int day = FromBcd(r[6]);
    const int month = FromBcd(r[7]);
    const int year = FromBcd(r[8]);
    const QTime time(hour, minute, second);
    const QDate date(2000 + year, month, day);
    // The year needs its own test: a bad one is -1 and would make 1999, a valid date. The other
    // bad fields already make the time or date invalid.
    if (year < 0 || !time.isValid() || !date.isValid()) {
        return false;
    }
    clock.Set(UnitClock::WallTime(date, time));
    // Must follow Set, because the weekday is stored relative to the clock's current date. A
    // weekday outside 1..7 is replaced by the date's own.
    clock.SetWeekday(r[5] >= 1 && r[5] <= 7 ? r[5] : UnitWeekday(date));
    return true;
}

std::optional<Frame> SimUnit::Execute(std::span<const Byte> r) {
    // Guards the fixed indexes used below, up to r[8] in SetClock.
    if (r.size() < 2 || static_cast<int>(r.size()) != RequestLength(r[0])) {
        return std::nullopt;
    }
    switch (r[0]) {
        case kReadClock:
            return EncodeClockReply(clock.Now(), clock.Weekday());
        case kReadRecorderBlock:
            return EncodeRecorderBlock(image, r[2]);
        case kWriteMemoryByte:
            image[r[2]] = r[3];
            return std::nullopt;
        case kRequestState: {
            const bool flag = nPendingFlags > 0;
            if (flag) {
                --nPendingFlags;
            }
            return EncodeStateReply(clock.Now(), nStateCode, nEventCode, flag);
        }
        case kReset:
            Reset();
            return std::nullopt;
        case kSetClock:
            // Fields that are no valid BCD date and time leave the clock as it was.
            SetClock(r);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// A negative count stays active without limit. The pointer leads into m_faults, so it must not be
// used after a Spend that erases the entry.
Fault* SimUnit::Active(FaultKind kind) {
    auto it = m_faults.find(kind);
    return it == m_faults.end() || it->second.nCount == 0 ? nullptr : &it->second;
}

void SimUnit::Spend(FaultKind kind) {
    auto it = m_faults.find(kind);
    if (it != m_faults.end() && it->second.nCount > 0 && --it->second.nCount == 0) {
        m_faults.erase(it);
    }
}

// Each call counts as one request. A dropout with after=3 and for=2 hears three requests, loses
// two and is then erased. Requests lost to Silent do not advance its count.
bool SimUnit::Hears() {
    if (Active(FaultKind::Silent)) {
        Spend(FaultKind::Silent);
        return false;
    }
    Fault* dropout = Active(FaultKind::Dropout);
    if (!dropout) {
        return true;
    }
    if (dropout->nHeard < dropout->nParam) {
        ++dropout->nHeard;
        return true;
    }
    Spend(FaultKind::Dropout);
    return false;
}

// The order matters: the check byte is inverted while it is still last, and noise goes in after
// the cut so that the limit covers the reply alone. A 7-byte reply truncated to 3 with 2 noise
// bytes leaves as 5 bytes.
Outgoing SimUnit::Disturb(Frame reply) {
    Outgoing out;
    QStringList notes;
    if (Active(FaultKind::BadCheck) && !reply.empty()) {
        reply.back() = static_cast<Byte>(~reply.back());
        Spend(FaultKind::BadCheck);
        notes << QStringLiteral("bad check byte");
    }
    if (Fault* truncate = Active(FaultKind::Truncate)) {
        const size_t keep = static_cast<size_t>(std::max(0, truncate->nParam));
        if (keep < reply.size()) {
            reply.resize(keep);
            notes << QStringLiteral("truncated to %1 bytes").arg(keep);
        }
        // Spent even when the reply was already short enough to stay whole.
        Spend(FaultKind::Truncate);
    }
    if (Fault* noise = Active(FaultKind::Noise)) {
        Frame bytes(static_cast<size_t>(std::max(0, noise->nParam)));
        for (Byte& b : bytes) {
            b = static_cast<Byte>(QRandomGenerator::global()->bounded(256));
        }
        reply.insert(reply.begin(), bytes.begin(), bytes.end());
        notes << QStringLiteral("%1 noise bytes first").arg(bytes.size());
        Spend(FaultKind::Noise);
    }
    if (Fault* delay = Active(FaultKind::Delay)) {
        out.nDelayMs = std::max(0, delay->nParam);
        notes << QStringLiteral("delayed %1 ms").arg(out.nDelayMs);
        Spend(FaultKind::Delay);
    }
    out.bytes = std::move(reply);
    out.strMeaning = notes.join(QStringLiteral(", "));
    return out;
}

// Replaces an earlier fault of the same kind, including its progress; a count of 0 removes it.
void SimUnit::SetFault(const Fault& fault) {
    if (fault.nCount == 0) {
        ClearFault(fault.kind);
        return;
    }
    m_faults[fault.kind] = fault;
}

void SimUnit::ClearFault(FaultKind kind) {
    m_faults.erase(kind);
}

QString SimUnit::Summary() const {
    QStringList faults;
    for (const auto& [kind, fault] : m_faults) {
        faults << DescribeFault(fault);
    }
    return QStringLiteral(
               "unit %1: state %2 event %3 clock %4 weekday %5%6 writePosition %7 counter %8 "
               "pendingFlags %9 faults [%10]")
        .arg(m_nAddress)
        .arg(nStateCode)
        .arg(nEventCode)
        .arg(clock.Now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
        .arg(clock.Weekday())
        .arg(clock.IsFrozen() ? QStringLiteral(" frozen") : QString())
        .arg(WritePosition())
        .arg(EventCounter())
        .arg(nPendingFlags)
        .arg(faults.join(QStringLiteral(", ")));
}

// Parsing needs a frame of the exact length for its command, so a shortened or lengthened reply is
// just called "reply". A command other than the two named is measured as a recorder block.
QString DescribeReply(Byte command, const Frame& reply) {
    const bool whole =
        static_cast<int>(reply.size()) == (command == kRequestState ? kStateReplyLength
                                           : command == kReadClock  ? kClockReplyLength
                                                                    : kRecorderBlockReplyLength);
    if (!whole) {
        return QStringLiteral("reply");
    }
    switch (command) {
        case kRequestState: {
            const StateReply state = ParseStateReply(std::span(reply).first<kStateReplyLength>());
            return QStringLiteral("state reply %1, state %2, event %3, flag %4")
                .arg(state.strTime)
                .arg(state.nStateCode)
                .arg(state.nEventCode)
                .arg(state.bEventFlag ? 1 : 0);
        }
        case kReadClock:
            return QStringLiteral("clock reply %1, weekday %2")
                .arg(ClockReplyText(std::span(reply).first<kClockReplyLength>()))
                .arg(reply[3]);
        default:
            return QStringLiteral("recorder block");
    }
}

}  // namespace sim
