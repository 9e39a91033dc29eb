#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

class ClockSetting;

// The wire format between the workstation and the units: request frames, replies, the check
// byte, the recorder layout, and the texts made from unit data. Pure code: no I/O here.
namespace protocol {

using Byte = std::uint8_t;
using Frame = std::vector<Byte>;

enum Command : Byte {
    kReadClock = 0x63,
    kReadRecorderBlock = 0x64,
    kWriteMemoryByte = 0x65,
    kRequestState = 0x66,
    kReset = 0x67,
    kSetClock = 0x6A,
};

// Request lengths, check byte included.
constexpr int kReadClockRequestLength = 3;
constexpr int kReadRecorderBlockRequestLength = 4;
constexpr int kWriteMemoryByteRequestLength = 5;
constexpr int kRequestStateRequestLength = 6;
constexpr int kResetRequestLength = 7;
constexpr int kSetClockRequestLength = 10;

// Reply lengths, check byte included.
constexpr int kStateReplyLength = 7;
constexpr int kClockReplyLength = 9;
constexpr int kRecorderBlockReplyLength = 33;

constexpr Byte kFiller = 0xAA;
constexpr Byte kBroadcastAddress = 0;
constexpr int kMaxAddress = 31;

// Waits after a request before the reply is looked for, and pauses after requests that get
// no reply, in milliseconds.
constexpr int kStateReplyWaitMs = 100;
constexpr int kClockReplyWaitMs = 250;
constexpr int kRecorderViewReplyWaitMs = 250;
constexpr int kRecorderCopyReplyWaitMs = 100;
constexpr int kSetClockPauseMs = 100;
constexpr int kWriteMemoryBytePauseMs = 100;
constexpr int kRecorderClearWritePauseMs = 50;
constexpr int kResetPauseMs = 100;

// Recorder memory.
constexpr int kRecorderSize = 256;
constexpr int kRecorderBlockSize = 32;
constexpr int kRecorderBlockCount = kRecorderSize / kRecorderBlockSize;
constexpr int kRecorderMarkerOffset = 0;
constexpr int kRecorderWritePositionOffset = 1;
constexpr int kRecorderCounterHighOffset = 2;
constexpr int kRecorderCounterLowOffset = 3;
constexpr int kRecorderSlotSize = 4;
constexpr int kRecorderFirstSlot = 4;
constexpr int kRecorderLastSlot = 252;
constexpr int kRecorderSlotCount = (kRecorderSize - kRecorderFirstSlot) / kRecorderSlotSize;
constexpr Byte kRecorderClearedMarker = 0xAA;
constexpr Byte kRecorderErasedByte = 0xFF;

using RecorderImage = std::array<Byte, kRecorderSize>;

// BCD masks of the tens digit, for FormatBcd.
constexpr Byte kSecondsMask = 0x70;
constexpr Byte kMinutesMask = 0x70;
constexpr Byte kHoursMask = 0x30;
constexpr Byte kDayMask = 0x30;
constexpr Byte kYearMask = 0xF0;
constexpr Byte kMonthMask = 0x00;

// The complement of the exclusive-or of the bytes.
Byte CheckByte(std::span<const Byte> bytes);
// True when the last byte of the frame is the check byte of the bytes before it.
bool CheckFrame(std::span<const Byte> frame);
inline bool CheckFrame(const Byte* bytes, int length) {
    return length > 0 && CheckFrame(std::span<const Byte>(bytes, static_cast<size_t>(length)));
}

Frame BuildReadClockRequest(Byte address);
Frame BuildReadRecorderBlockRequest(Byte address, Byte offset);
Frame BuildWriteMemoryByteRequest(Byte address, Byte memoryAddress, Byte value);
Frame BuildStateRequest(Byte address);
Frame BuildResetRequest(Byte address);
// Fields from the setting's digit accessors: BCD date and time, weekday 1..7 (Sunday = 1).
Frame BuildSetClockRequest(Byte address, const ClockSetting& setting);

// The tens digit (value >> 4 & mask >> 4) then the units digit; with mask 0 the units
// nibble alone as two digits.
QString FormatBcd(Byte value, Byte tensMask);
QString StateText(int stateCode);
QString AlarmText(int eventCode);

struct StateReply {
    bool bEventFlag = false;
    int nStateCode = 0;
    int nEventCode = 0;
    // dd/mm/yy hh:mm:ss
    QString strTime;
};
// Decodes the fields of a 7-byte state reply; the caller has checked the frame.
StateReply ParseStateReply(std::span<const Byte, kStateReplyLength> reply);

// Whether a checked state reply's clock fields are BCD a unit could send (seconds and minutes
// below 60, hours below 24, day below 32, every digit 0..9). Random bytes pass the check byte
// one time in 256; a reply that does so with a clock like 00:311:612 is not taken as a unit's.
bool StateReplyClockPlausible(std::span<const Byte, kStateReplyLength> reply);

// dd/mm/yy hh:mm:ss of a 9-byte clock reply; the caller has checked the frame.
QString ClockReplyText(std::span<const Byte, kClockReplyLength> reply);

struct RecorderSlot {
    bool bEmpty = true;
    int nStateCode = 0;
    int nEventCode = 0;
    // dd/mm/yyyy hh:mm, the year supplied by the caller (units do not record it)
    QString strTime;
};
bool IsEmptySlot(std::span<const Byte, kRecorderSlotSize> slot);
RecorderSlot ParseRecorderSlot(std::span<const Byte, kRecorderSlotSize> slot, int year);

// The image a clear leaves: marker, write position 4, counter 0, every slot erased.
RecorderImage ClearedRecorderImage();
int RecorderWritePosition(const RecorderImage& image);
int RecorderEventCounter(const RecorderImage& image);

}  // namespace protocol
