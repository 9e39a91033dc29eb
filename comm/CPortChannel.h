#pragma once

#include "comm/ResultRecords.h"
#include "platform/Locks.h"
#include "platform/SerialDevice.h"

#include <QList>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class IAlarmWindow;

// One serial port of the configuration and everything kept per port between calls: the open
// line, the lock that keeps two threads from talking on it at once, the per-address tables
// and the results of the last command. Created once per port, never destroyed.
class CPortChannel {
public:
    static constexpr int kAddressCount = 32;

    explicit CPortChannel(int port);
    CPortChannel(const CPortChannel&) = delete;
    CPortChannel& operator=(const CPortChannel&) = delete;

    // Opens the port's device (see platform::PortMap) unless it is open already.
    bool Open();
    // Applies 9600 8N1 and the read time-outs unless done already; false when not open.
    bool Configure();
    void Close();

    void ChangeObservedCount(bool up);
    void ResetFirstPollFlags();

    // The line primitives. Each fails (false / -1) on a channel that is not configured.
    bool Purge();
    bool Send(const std::uint8_t* bytes, int length);
    template <typename FrameT>
    bool Send(const FrameT& frame) {
        return Send(frame.data(), static_cast<int>(frame.size()));
    }
    int BytesWaiting();
    // Zeroes the buffer, then reads up to length bytes (see platform::SerialDevice::Receive).
    int Receive(std::uint8_t* buffer, int length);

    int m_nPort;
    char m_szDevice[8];
    platform::SerialDevice m_hComm;
    bool m_bOpen = false;
    bool m_bConfigured = false;
    std::atomic<int> m_nObservedCount{0};
    std::atomic<bool> m_bPolling{false};
    std::array<std::uint8_t, kAddressCount> m_abFirstPoll;
    platform::CriticalSection m_cs;
    IAlarmWindow* m_pAlarmWnd = nullptr;

    QList<ClockResult> m_arrClockResults;
    QList<RecorderEntry> m_arrRecorderEntries;
    QList<StateRow> m_arrStateRows;
    QList<DumpRow> m_arrDumpRows;
    std::array<std::unique_ptr<CommErrorNotice>, kAddressCount> m_apNotices;
};
