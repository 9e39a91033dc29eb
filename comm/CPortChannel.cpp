/*
 * Keeps one serial port usable by several threads: requests go out and replies come in through
 * primitives that also feed the pacer and the trace. The order is Open, Configure, then Purge,
 * Send and Receive for each request. Per-address tables remember event flags already spent, so
 * that a reply thrown away still leads to a counter read, and line faults told stay noted until
 * the line works again.
 */
#include "comm/CPortChannel.h"

#include "comm/CommContext.h"
#include "comm/ObservedObjects.h"

#include "platform/PortMap.h"
#include "platform/Sleep.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

CPortChannel::CPortChannel(int port, ICommContext* context) : m_nPort(port), m_pContext(context) {
    std::snprintf(m_szDevice, sizeof m_szDevice, "COM%d", port);
    m_abFirstPoll.fill(1);
}

CPortChannel::LineTurn::LineTurn(CPortChannel& channel, bool announced) : m_channel(channel) {
    // Counting itself before it blocks is what makes LetWaitersIn hold the poll thread back; the
    // count drops only once the lock is owned, since dropping it earlier would let the poll thread
    // compete for m_cs again.
    if (!announced) {
        m_channel.AnnounceWaiter();
    }
    m_channel.m_cs.lock();
    m_channel.WithdrawWaiter();
}

CPortChannel::LineTurn::~LineTurn() {
    m_channel.m_cs.unlock();
}

void CPortChannel::LetWaitersIn() {
    // Called without m_cs held: every waiter gets the lock before the next cycle asks for it.
    while (m_nLineWaiters.load() > 0) {
        platform::SleepMs(1);
    }
}

bool CPortChannel::Open() {
    if (m_bOpen) {
        return true;
    }
    const platform::PortMap map = platform::PortMap::Current();
    if (!map.Refusal(m_nPort).isEmpty() || !m_hComm.Open(map.DevicePath(m_nPort))) {
        return false;
    }
    m_bOpen = true;
    // A fresh line cancels a loss nobody took and, through LineWorks, lets faults already told be
    // shown again.
    m_bLineLost = false;
    LineWorks();
    return true;
}

bool CPortChannel::Configure() {
    if (m_bConfigured) {
        return true;
    }
    if (!m_bOpen || !m_hComm.Configure()) {
        return false;
    }
    m_bConfigured = true;
    return true;
}

QString CPortChannel::OpenFailure() const {
    if (m_bConfigured) {
        return {};
    }
    // A refusal by the port map comes first, since Open then never reached the device and
    // LastError would not explain it.
    if (const QString refusal = platform::PortMap::Current().Refusal(m_nPort); !refusal.isEmpty()) {
        return QStringLiteral("Порт COM%1 не открыт: %2").arg(QString::number(m_nPort), refusal);
    }
    const QString reason =
        m_hComm.LastError().isEmpty() ? QStringLiteral("порт не открыт") : m_hComm.LastError();
    return QStringLiteral("Порт COM%1 (%2) не открыт: %3")
        .arg(QString::number(m_nPort), platform::PortMap::Current().DevicePath(m_nPort), reason);
}

bool CPortChannel::DropLineIfGone() {
    if (!m_bOpen || !m_hComm.LineGone()) {
        return false;
    }
    Close();
    m_bLineLost = true;
    return true;
}

QString CPortChannel::LineLostText() const {
    return QStringLiteral(
               "Порт COM%1 (%2): устройство отключено, связь с блоками потеряна. "
               "Опрос возобновится, когда устройство появится снова.")
        .arg(QString::number(m_nPort), platform::PortMap::Current().DevicePath(m_nPort));
}

QString CPortChannel::LineBackText() const {
    return QStringLiteral("Порт COM%1 (%2): устройство снова подключено, опрос возобновлен.")
        .arg(QString::number(m_nPort), platform::PortMap::Current().DevicePath(m_nPort));
}

void CPortChannel::Close() {
    if (m_bOpen) {
        m_hComm.Close();
        m_bOpen = false;
        m_bConfigured = false;
    }
}

void CPortChannel::ChangeObservedCount(bool up) {
    if (up) {
        ++m_nObservedCount;
        return;
    }
    int count = m_nObservedCount.load();
    // A failed exchange reloads count, so the test against 0 is made afresh: when two threads
    // lower a count of 1, one stores 0 and the other leaves it there.
    while (count > 0 && !m_nObservedCount.compare_exchange_weak(count, count - 1)) {
    }
}

QList<int> CPortChannel::ObservedIds() const {
    QList<int> ids;
    VisitObservedObjects([&ids](int, const ObservationObject& object) {
        ids.append(object.nId);
        return true;
    });
    return ids;
}

void CPortChannel::BeginPolling() {
    m_bStopRequested = false;
    // Raised before the running flag, because IsStopping takes a running thread without the run
    // flag for one on its way out.
    m_bPolling = true;
    m_bPollThreadRunning = true;
}

void CPortChannel::PollThreadEnded() {
    m_bPolling = false;
    m_bPollThreadRunning = false;
}

void CPortChannel::ResetFirstPollFlags() {
    m_abFirstPoll.fill(1);
    // Another program may have the line next, or had it meanwhile: the next run starts from
    // each unit's counter.
    for (event_accounting::UnitEvents& events : m_aUnitEvents) {
        event_accounting::OnPollingStopped(events);
    }
    m_nUnansweredStateAddress = -1;
    if (!m_pContext) {
        return;
    }
    // Events whose flags a stopped program spent without journalling them are read first.
    VisitObservedObjects([this](int index, const ObservationObject& object) {
        // The mask folds the address into the table's 32 slots, so 33 lands in slot 1 and no
        // address indexes outside it.
        const size_t a = size_t(object.nAddress & (kAddressCount - 1));
        m_abEventOwed[a] = m_pContext->EventOwed(index);
        if (m_abEventOwed[a]) {
            StartRecorderCopy(index);
        }
        return true;
    });
}

int CPortChannel::ObservedIndexOf(int address) const {
    int found = -1;
    VisitObservedObjects([&](int index, const ObservationObject& object) {
        // Returning false ends the visit at the first match; otherwise the next object would
        // overwrite found with -1.
        found = (object.nAddress & (kAddressCount - 1)) == address ? index : -1;
        return found < 0;
    });
    return found;
}

void CPortChannel::NoteFlagSpent(int objectIndex) {
    if (!m_pContext || objectIndex < 0 || objectIndex >= m_pContext->Objects().size()) {
        return;
    }
    const size_t a = size_t(m_pContext->Objects()[objectIndex].nAddress & (kAddressCount - 1));
    if (!m_abEventOwed[a]) {
        m_abEventOwed[a] = true;
        m_pContext->SetEventOwed(objectIndex, true);
    }
}

void CPortChannel::NoteJournalCaughtUp(int objectIndex) {
    if (!m_pContext || objectIndex < 0 || objectIndex >= m_pContext->Objects().size()) {
        return;
    }
    const size_t a = size_t(m_pContext->Objects()[objectIndex].nAddress & (kAddressCount - 1));
    // The debt stays while a counter read is still wanted: clearing it then would lose the event
    // if the program stopped before that read.
    if (m_abEventOwed[a] && !m_aUnitEvents[a].bReadWanted) {
        m_abEventOwed[a] = false;
        m_pContext->SetEventOwed(objectIndex, false);
    }
}

// The unanswered address is taken even when no bytes wait, so it serves one purge only and cannot
// be matched to the reply of a later request.
bool CPortChannel::Purge() {
    if (!m_bConfigured) {
        return false;
    }
    // Bytes waiting now answer the last request, after its wait was over; the trace shows
    // them as thrown away, under that request, rather than losing them unseen.
    const int late = std::exchange(m_nUnansweredStateAddress, -1);
    if (const int waiting = m_hComm.BytesWaiting(); waiting > 0) {
        std::vector<std::uint8_t> stale(static_cast<std::size_t>(waiting));
        const int got = m_hComm.Receive(stale.data(), stale.size());
        if (got > 0) {
            m_trace.Record(false, m_nLastAddress, m_lastCommand,
                           std::span<const std::uint8_t>(stale.data(), std::size_t(got)), true);
            // A state reply that came late may carry the unit's event flag: the flag is spent,
            // so its event is taken by a read of the counter instead.
            if (late >= 0 && (stale[0] & 0x80) != 0) {
                // A first byte of 0x81 gets here, as 0x81 & 0x80 is 0x80; 0x01 gives 0 and is
                // merely thrown away.
                event_accounting::OnUnusableReply(m_aUnitEvents[size_t(late)], true);
                NoteFlagSpent(ObservedIndexOf(late));
            }
        }
    }
    return m_hComm.Purge();
}

bool CPortChannel::Send(const std::uint8_t* bytes, int length) {
    if (!m_bConfigured || length < 0 || !m_hComm.Send(bytes, static_cast<std::size_t>(length))) {
        return false;
    }
    m_pacer.Wrote();
    // The first two bytes are the command and address under which later replies are traced; a
    // shorter frame leaves the previous pair in place.
    if (length >= 2) {
        m_lastCommand = bytes[0];
        m_nLastAddress = bytes[1];
    }
    m_trace.Record(true, m_nLastAddress, m_lastCommand,
                   std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)));
    return true;
}

int CPortChannel::BytesWaiting() {
    const int count = m_bConfigured ? m_hComm.BytesWaiting() : -1;
    // Zero waiting bytes still shows that the device answered, so it counts as working; a negative
    // count leaves the told faults in force.
    if (count >= 0) {
        LineWorks();
    }
    return count;
}

int CPortChannel::Receive(std::uint8_t* buffer, int length) {
    if (length <= 0) {
        return 0;
    }
    // Clearing first leaves zeros after a short reply: with 3 of 8 bytes received, the last 5 read
    // as 0 and not as leftovers of an earlier call.
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    const int got = m_bConfigured ? m_hComm.Receive(buffer, static_cast<std::size_t>(length)) : -1;
    if (got > 0) {
        m_pacer.Read();
        LineWorks();
        m_trace.Record(false, m_nLastAddress, m_lastCommand,
                       std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    }
    return got;
}

void CPortChannel::ReportLineFault(const QString& text, platform::MessageIcon icon) {
    bool firstTime = false;
    {
        // The lock covers just the list, so that of two threads with the same text one alone finds
        // it new, and neither logs nor posts while holding it.
        std::lock_guard lock(m_faultMutex);
        firstTime = !m_shownFaults.contains(text);
        if (firstTime) {
            m_shownFaults.append(text);
            m_bFaultShown = true;
        }
    }
    platform::LogDiagnostic(
        QStringLiteral("COM%1: %2%3")
            .arg(QString::number(m_nPort), text,
                 firstTime ? QString()
                           : QStringLiteral(" (again; not shown until the line works)")));
    if (firstTime) {
        // Queued: the caller holds its line (a poll cycle holds m_cs), and a box it waited on
        // would stop the line, and every copy and broadcast waiting for it, until answered.
        platform::PostOperatorNotice(text, icon);
    }
}

void CPortChannel::LineWorks() {
    // With no fault shown the exchange returns false, and the reads that come through here skip
    // the mutex.
    if (!m_bFaultShown.exchange(false)) {
        return;
    }
    std::lock_guard lock(m_faultMutex);
    m_shownFaults.clear();
}
