#pragma once

#include "comm/Protocol.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <array>
#include <map>
#include <optional>
#include <span>

// A simulated protection unit: the pure logic of one address on a line. No I/O here; the line
// hands it recognised requests and sends whatever it answers.
namespace sim {

using protocol::Byte;
using protocol::Frame;
using protocol::RecorderImage;
using RecorderSlotBytes = std::array<Byte, protocol::kRecorderSlotSize>;

// Packs 0..99 as two BCD digits.
Byte ToBcd(int value);
// The two BCD digits of a byte, or -1 when a nibble is above 9.
int FromBcd(Byte value);

// Replies as the unit sends them, check byte included. Months share a byte with the event code
// in the state reply and the recorder slot, so only their low four bits go there; the clock
// reply carries the whole BCD month (the workstation reads its low four bits).
Frame EncodeStateReply(const QDateTime& time, int stateCode, int eventCode, bool eventFlag);
Frame EncodeClockReply(const QDateTime& time, int weekday);
Frame EncodeRecorderBlock(const RecorderImage& image, int offset);
RecorderSlotBytes EncodeRecorderSlot(const QDateTime& time, int stateCode, int eventCode);

// 1..7, Sunday = 1, as the set-clock request carries it.
int UnitWeekday(const QDate& date);

// The unit's own clock: a wall time (kept as UTC so that no zone rule moves it) that runs on
// from the moment it was set, unless frozen.
class UnitClock {
public:
    // Starts at the host's local time.
    UnitClock();
    QDateTime Now() const;
    void Set(const QDateTime& wallTime);
    void SetFrozen(bool frozen);
    bool IsFrozen() const { return m_bFrozen; }
    // The weekday register: what the last set-clock wrote, advanced with the date.
    int Weekday() const;
    void SetWeekday(int weekday);

    // A local date and time as this clock keeps it.
    static QDateTime WallTime(const QDate& date, const QTime& time);

private:
    QDateTime m_base;
    QElapsedTimer m_since;
    bool m_bFrozen = false;
    int m_nWeekdayShift = 0;
};

enum class FaultKind {
    Silent,    // hears nothing, answers nothing (nCount requests, or until cleared)
    BadCheck,  // replies with a wrong check byte
    Truncate,  // sends only the first nParam bytes of a reply
    Delay,     // replies nParam ms late
    Noise,     // sends nParam noise bytes before a reply
    Dropout,   // answers nParam requests, then hears nothing for nCount requests
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    int nParam = 0;
    // Replies (for Dropout: requests missed) the fault still affects; -1 = until cleared.
    int nCount = -1;
    // Dropout: requests heard so far.
    int nHeard = 0;
};

QString FaultName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(const QString& name);
QString DescribeFault(const Fault& fault);

// A reply ready for the line: noise and the reply bytes, after the unit's faults.
struct Outgoing {
    Frame bytes;
    int nDelayMs = 0;
    QString strMeaning;
};

class SimUnit {
public:
    explicit SimUnit(int address = 1);

    int Address() const { return m_nAddress; }

    int nStateCode = 0;
    int nEventCode = 0;
    // State replies still to carry the event flag, one per event recorded since.
    int nPendingFlags = 0;
    RecorderImage image = protocol::ClearedRecorderImage();
    UnitClock clock;

    // Records an event at the unit's time in the slot at the write position, advances the
    // write position (252 wraps to 4), counts it and flags the next state reply.
    void InjectEvent(int eventCode);
    // Records a slot without touching the counter or the flags (history from a scenario).
    void RecordSlot(const QDateTime& time, int stateCode, int eventCode);
    int WritePosition() const { return protocol::RecorderWritePosition(image); }
    int EventCounter() const { return protocol::RecorderEventCounter(image); }
    void SetEventCounter(int counter);

    // False when a fault keeps the unit from hearing this request (silent, dropped out).
    bool Hears();
    // Acts on a request addressed to this unit (or the broadcast); the reply, when the request
    // has one. The frame has been checked by the line.
    std::optional<Frame> Execute(std::span<const Byte> request);
    // The reply as the faults let it out.
    Outgoing Disturb(Frame reply);

    void SetFault(const Fault& fault);
    void ClearFault(FaultKind kind);
    void ClearFaults() { m_faults.clear(); }
    const std::map<FaultKind, Fault>& Faults() const { return m_faults; }

    // One line about the unit for the control channel.
    QString Summary() const;

private:
    void Reset();
    bool SetClock(std::span<const Byte> request);
    Fault* Active(FaultKind kind);
    void Spend(FaultKind kind);

    int m_nAddress;
    std::map<FaultKind, Fault> m_faults;
};

// Text of a reply the unit builds, for the frame log.
QString DescribeReply(Byte command, const Frame& reply);

}  // namespace sim
