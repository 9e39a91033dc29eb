/*
 * Keeps a bounded record of the frames on a line and turns frames into operator text. Record
 * stamps and numbers a frame, stores it in the ring under m_mutex and then hands it to the current
 * listener with the mutex released. Readers poll with Since, passing the last sequence number they
 * have seen. DescribeFrame and FormatTraceLine decode on demand and touch no shared state.
 * SetListener and Record cooperate through a per-listener count of running calls, which lets a
 * replaced listener be waited out.
 */
#include "comm/WireTrace.h"

#include <ctime>
#include <utility>

using namespace protocol;

namespace {

// The listener whose call runs on this thread, so that it may replace itself without waiting
// for its own end.
thread_local const void* t_runningListener = nullptr;

double MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds are both brought to milliseconds: 12 s and 345678000 ns give
    // 12345.678.
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

QString Hex(Byte value) {
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

QString RequestMeaning(const QByteArray& bytes) {
    // Bytes past the end read as 0, so a request cut short can still be described without reading
    // outside the array.
    auto at = [&bytes](int i) { return i < bytes.size() ? Byte(bytes[i]) : Byte(0); };
    switch (at(0)) {
        case kRequestState:
            return QStringLiteral("запрос состояния");
        case kReadClock:
            return QStringLiteral("чтение часов");
        case kReadRecorderBlock:
            return QStringLiteral("чтение блока регистратора, смещение %1").arg(Hex(at(2)));
        case kWriteMemoryByte:
            return QStringLiteral("запись байта %1 по адресу %2").arg(Hex(at(3)), Hex(at(2)));
        case kReset:
            return QStringLiteral("сброс");
        case kSetClock:
            return at(1) == kBroadcastAddress ? QStringLiteral("установка часов (всем блокам)")
                                              : QStringLiteral("установка часов");
        default:
            return QStringLiteral("неизвестная команда %1").arg(Hex(at(0)));
    }
}

// The reply is decoded by the command of the request it answers, taken from the frame's own field
// and not from the reply bytes.
QString ReplyMeaning(const TraceFrame& frame) {
    const auto* data = reinterpret_cast<const Byte*>(frame.bytes.constData());
    const int size = int(frame.bytes.size());
    // Yields the plain text when the length fits; 3 bytes where 7 are due would add ": 3 байт
    // вместо 7".
    const auto expected = [&](int length, const QString& what) {
        return size == length ? what
                              : QStringLiteral("%1: %2 байт вместо %3")
                                    .arg(what, QString::number(size), QString::number(length));
    };
    switch (frame.command) {
        case kRequestState: {
            // The length must be checked before the fixed-size span is built: a span of static
            // extent made from another count is undefined behaviour.
            if (size != kStateReplyLength) {
                return expected(kStateReplyLength, QStringLiteral("ответ о состоянии"));
            }
            const StateReply reply =
                ParseStateReply(std::span<const Byte, kStateReplyLength>(data, kStateReplyLength));
            QString text = QStringLiteral("состояние %1, событие %2")
                               .arg(StateText(reply.nStateCode), QString::number(reply.nEventCode));
            if (reply.bEventFlag) {
                text += QStringLiteral(", флаг события");
            }
            return text + QStringLiteral(", ") + reply.strTime;
        }
        case kReadClock:
            if (size != kClockReplyLength) {
                return expected(kClockReplyLength, QStringLiteral("ответ часов"));
            }
            return QStringLiteral("часы ") +
                   ClockReplyText(
                       std::span<const Byte, kClockReplyLength>(data, kClockReplyLength));
        case kReadRecorderBlock:
            return expected(kRecorderBlockReplyLength, QStringLiteral("блок регистратора"));
        default:
            return QStringLiteral("ответ, %1 байт").arg(size);
    }
}

}  // namespace

FrameMeaning DescribeFrame(const TraceFrame& frame) {
    const auto* data = reinterpret_cast<const Byte*>(frame.bytes.constData());
    const bool check = CheckFrame(data, int(frame.bytes.size()));
    // Tested before the direction, so discarded bytes are read as a reply whatever bSent says. The
    // check verdict still covers all of them.
    if (frame.bDiscarded) {
        return {QStringLiteral("отброшено %1 байт: %2")
                    .arg(QString::number(frame.bytes.size()), ReplyMeaning(frame)),
                check};
    }
    return {frame.bSent ? RequestMeaning(frame.bytes) : ReplyMeaning(frame), check};
}

QString FormatTraceLine(const TraceFrame& frame) {
    const FrameMeaning meaning = DescribeFrame(frame);
    // The time takes 12 places with 3 decimals, so columns stay aligned up to 99999999.999 ms. A
    // negative address prints as "--". The last three texts go in through one arg call, so a
    // percent sign in one of them is not taken for a place marker.
    return QStringLiteral("%1  %2  %3  %4  %5  %6")
        .arg(frame.dMonotonicMs, 12, 'f', 3)
        .arg(frame.bSent ? QStringLiteral("->") : QStringLiteral("<-"))
        .arg(frame.nAddress >= 0 ? QStringLiteral("%1").arg(frame.nAddress, 2, 10, QLatin1Char('0'))
                                 : QStringLiteral("--"))
        .arg(QString::fromLatin1(frame.bytes.toHex(' ')), meaning.strMeaning,
             meaning.bCheckGood ? QStringLiteral("КС верна") : QStringLiteral("КС неверна"));
}

void WireTrace::Want(bool on) {
    if (on) {
        ++m_nWanted;
        return;
    }
    int wanted = m_nWanted.load();
    // A failed exchange reloads wanted, so the test against zero is repeated on the fresh value.
    // The count therefore cannot drop below zero, and a surplus "off" changes nothing.
    while (wanted > 0 && !m_nWanted.compare_exchange_weak(wanted, wanted - 1)) {
    }
}

void WireTrace::Record(bool sent, int address, Byte command, std::span<const Byte> bytes,
                       bool discarded) {
    // Tested before the time stamp, the copy and the lock, to keep a line that nobody traces
    // cheap.
    if (!Enabled()) {
        return;
    }
    TraceFrame frame;
    frame.dMonotonicMs = MonotonicMs();
    frame.bSent = sent;
    frame.nAddress = address;
    frame.command = command;
    frame.bDiscarded = discarded;
    frame.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(m_mutex);
        // Numbered under the same lock as the push, so the deque is in ascending order, which
        // Since relies on.
        frame.nSequence = m_nNextSequence++;
        m_frames.push_back(frame);
        // One frame is added per call, so removing one is enough to restore the limit: with a
        // capacity of 5000 the 5001st frame pushes out the first.
        if (int(m_frames.size()) > m_nCapacity) {
            m_frames.pop_front();
            ++m_nDropped;
        }
        // The pointer is copied and the call counted under one lock. SetListener thus either swaps
        // first, and this frame goes to the new listener, or finds the call already counted and
        // waits for it.
        listener = m_listener;
        if (listener) {
            ++listener->nCallsInFlight;
        }
    }
    if (!listener) {
        return;
    }
    // Called outside the lock (it writes a file), but counted, so that SetListener can wait
    // for it to end.
    const void* outer = std::exchange(t_runningListener, listener.get());
    listener->call(frame);
    // Puts back the previous value rather than null, since a listener may itself cause a Record on
    // this thread and the outer call is then still running.
    t_runningListener = outer;
    {
        std::lock_guard lock(m_mutex);
        --listener->nCallsInFlight;
    }
    // Several SetListener calls may be waiting here for different listeners, so waking just one
    // could wake the wrong one.
    m_listenerIdle.notify_all();
}

QList<TraceFrame> WireTrace::Since(qint64 sequence) const {
    std::lock_guard lock(m_mutex);
    QList<TraceFrame> frames;
    // Walks back from the newest frame and stops at the first one already seen, so a poll costs as
    // much as there is news. With 3 to 7 kept, Since(5) gives 6 and 7.
    for (auto it = m_frames.rbegin(); it != m_frames.rend() && it->nSequence > sequence; ++it) {
        frames.prepend(*it);
    }
    return frames;
}

void WireTrace::Clear() {
    std::lock_guard lock(m_mutex);
    // The numbering goes on after a clear; restarting it would make readers that hold an older,
    // higher number miss the new frames.
    m_frames.clear();
    m_nDropped = 0;
}

qint64 WireTrace::Dropped() const {
    std::lock_guard lock(m_mutex);
    return m_nDropped;
}

void WireTrace::SetListener(std::function<void(const TraceFrame&)> listener) {
    // Declared before the lock, so it is destroyed after the unlock: the old callable's destructor
    // does not run under m_mutex.
    std::shared_ptr<Listener> replaced;
    if (listener) {
        replaced = std::make_shared<Listener>();
        replaced->call = std::move(listener);
    }
    std::unique_lock lock(m_mutex);
    // After the swap, replaced holds the old listener. An empty function leaves m_listener null,
    // which turns the notifications off.
    std::swap(replaced, m_listener);
    if (!replaced) {
        return;
    }
    // New frames go to the new listener; only the calls of the old one are waited for.
    const int own = t_runningListener == replaced.get() ? 1 : 0;
    // A listener that replaces itself has its own call counted, and that cannot end before this
    // returns. With own at 1 a count of 1 passes at once; other threads wait for 0.
    m_listenerIdle.wait(lock, [&] { return replaced->nCallsInFlight <= own; });
}

bool WireTraceAllowed(int group) {
    return group == 1 || group == 3;
}
