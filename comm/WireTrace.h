#pragma once

#include "comm/Protocol.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

// One frame seen on a line: what went out or came in, when (CLOCK_MONOTONIC, ms), and for a
// reply the request it answers.
struct TraceFrame {
    qint64 nSequence = 0;
    double dMonotonicMs = 0;
    bool bSent = false;
    int nAddress = -1;
    // The command byte of the request (of the request answered, for a reply).
    protocol::Byte command = 0;
    QByteArray bytes;
    // Bytes found waiting before a request and thrown away: a reply that came after its wait.
    bool bDiscarded = false;
};

// What a frame means, decoded from its bytes: "запрос состояния", "состояние Норм, событие 0,
// 14/03/07 10:22:05", ...; and its check byte's verdict.
struct FrameMeaning {
    QString strMeaning;
    bool bCheckGood = false;
};
FrameMeaning DescribeFrame(const TraceFrame& frame);
// One line of a trace: time in ms, direction, address, hex bytes, meaning, check verdict.
//   "  12345.678  ->  05  66 05 aa aa aa 36  запрос состояния  КС верна"
QString FormatTraceLine(const TraceFrame& frame);

// Who may watch a line's frames, in the trace window and in tavolin-cli alike: the
// administrators (groups 1 and 3).
bool WireTraceAllowed(int group);

// The latest frames of a line, kept while tracing is on: a ring of a fixed size, so memory
// stays bounded however long it runs. Recording copies the bytes and a time stamp under a
// short lock; decoding happens only when a frame is shown. Off, it costs one atomic load.
class WireTrace {
public:
    static constexpr int kDefaultCapacity = 5000;

    explicit WireTrace(int capacity = kDefaultCapacity) : m_nCapacity(capacity) {}

    // Tracing is on while anyone wants it (a trace window, a trace file): each turns it on
    // once and off once.
    void Want(bool on);
    bool Enabled() const { return m_nWanted.load(std::memory_order_relaxed) > 0; }

    // Called on the thread that talks on the line, right after the frame went or came;
    // discarded: bytes found waiting before a request and thrown away.
    void Record(bool sent, int address, protocol::Byte command,
                std::span<const protocol::Byte> bytes, bool discarded = false);

    // The frames after the sequence number given (0: all kept), oldest first.
    QList<TraceFrame> Since(qint64 sequence) const;
    void Clear();
    // Frames pushed out of the ring before anyone took them, since the last Clear.
    qint64 Dropped() const;
    // Told of every frame recorded, on the recording thread (a trace file writes it there).
    // Returns once no call of the listener it replaces is still running (other than one that
    // itself sets the listener), so whatever that listener refers to may go right after.
    void SetListener(std::function<void(const TraceFrame&)> listener);

private:
    struct Listener {
        std::function<void(const TraceFrame&)> call;
        int nCallsInFlight = 0;  // under m_mutex
    };

    const int m_nCapacity;
    std::atomic<int> m_nWanted{0};
    mutable std::mutex m_mutex;
    std::deque<TraceFrame> m_frames;
    qint64 m_nNextSequence = 1;
    qint64 m_nDropped = 0;
    std::shared_ptr<Listener> m_listener;
    std::condition_variable m_listenerIdle;
};
