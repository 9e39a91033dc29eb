#pragma once

#include "comm/AddressCounters.h"
#include "comm/CommandResults.h"
#include "comm/EventAccounting.h"
#include "comm/LinePacer.h"
#include "comm/LinkQuality.h"
#include "comm/Protocol.h"
#include "comm/ResultRecords.h"
#include "comm/WireTrace.h"
#include "platform/Locks.h"
#include "platform/OperatorMessages.h"
#include "platform/SerialDevice.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ClockSetting;
class IAlarmWindow;
class ICommContext;
struct ObservationObject;

// How a recorder image is read: for the operator's views, or for the copy into the journal.
struct RecorderTiming {
    int nReplyWaitMs;
    int nBadCheckRepeatPauseMs;
    int nBlockPauseMs;
    bool bForCopy;
};
inline constexpr RecorderTiming kRecorderViewTiming{protocol::kRecorderViewReplyWaitMs, 0, 100,
                                                    false};
inline constexpr RecorderTiming kRecorderCopyTiming{protocol::kRecorderCopyReplyWaitMs, 100, 50,
                                                    true};

// One serial port of the configuration and everything kept per port between calls: the open
// line, the lock that keeps two threads from talking on it at once, the per-address tables
// and the results of the last command. Created once per port, never destroyed.
class CPortChannel {
public:
    static constexpr int kAddressCount = 32;

    // The context gives the operations the object list, the rules and the journals; a channel
    // without one can open, configure and talk, but has no objects to work on.
    explicit CPortChannel(int port, ICommContext* context = nullptr);
    ~CPortChannel() = default;
    CPortChannel(const CPortChannel&) = delete;
    CPortChannel& operator=(const CPortChannel&) = delete;

    int Port() const { return m_nPort; }
    // "COMn": the port's name in the configuration.
    const char* DeviceName() const { return m_szDevice; }

    // --- The line ---
    // Opens the port's device (see platform::PortMap) unless it is open already.
    bool Open();
    // Applies 9600 8N1 and the read time-outs unless done already; false when not open.
    bool Configure();
    void Close();
    bool IsOpen() const { return m_bOpen.load(); }
    bool IsConfigured() const { return m_bConfigured.load(); }
    // Why the last Open or Configure failed, naming the port, its device and the reason
    // ("Порт COM1 (/dev/ttyUSB0) не открыт: ..."); empty once the port is configured.
    QString OpenFailure() const;
    // m_cs: whoever talks on the line holds it, for a whole command or poll cycle.
    platform::CriticalSection& LineLock() { return m_cs; }

    // How many of the port's objects are marked for observation.
    void ChangeObservedCount(bool up);
    int ObservedCount() const { return m_nObservedCount.load(); }
    // The identifiers of the port's observed objects, in list order.
    QList<int> ObservedIds() const;
    void ResetFirstPollFlags();

    // The line primitives. Each fails (false / -1) on a channel that is not configured.
    // Purge goes before every request: a reply that came after its wait is thrown away (and
    // traced as such) instead of being read as the reply to the next one.
    bool Purge();
    bool Send(const std::uint8_t* bytes, int length);
    template <typename FrameT>
    bool Send(const FrameT& frame) {
        return Send(frame.data(), static_cast<int>(frame.size()));
    }
    int BytesWaiting();
    // Zeroes the buffer, then reads up to length bytes (see platform::SerialDevice::Receive).
    int Receive(std::uint8_t* buffer, int length);

    // A fault of this port's line is told to the operator once until the line works again
    // (a reply or a byte count read off it, or the port opened anew); each occurrence goes to
    // the diagnostic log, so a line that stays away does not bury the operator in boxes.
    void ReportLineFault(const QString& text,
                         platform::MessageIcon icon = platform::MessageIcon::Error);
    void LineWorks();
    // After a failed line primitive: when the device itself is gone (an adapter pulled out),
    // closes the port so that it can be opened anew and notes the line as lost. True then.
    bool DropLineIfGone();
    // The line was lost since the last call (see DropLineIfGone); the note is taken.
    bool TakeLineLost() { return m_bLineLost.exchange(false); }
    // What the operator is told when the line's device went away, and when it is back.
    QString LineLostText() const;
    QString LineBackText() const;

    // --- Run control ---
    // Polling's run flag (m_bPolling) and its thread, from the thread's start until it has
    // closed the port: with the flag down and the thread running, polling is stopping after
    // its current cycle.
    void BeginPolling();
    void PollThreadEnded();
    bool IsPolling() const { return m_bPolling.load(); }
    bool IsPollThreadRunning() const { return m_bPollThreadRunning.load(); }
    bool IsStopping() const { return IsPollThreadRunning() && !IsPolling(); }
    // Takes the run flag down; true when it was up.
    bool StopPolling() { return m_bPolling.exchange(false); }
    // Asked from another thread: an operation over the observed objects stops before its next
    // unit, and the units left out are noted as skipped. A new command clears it first.
    void RequestStop() { m_bStopRequested = true; }
    void ClearStopRequest() { m_bStopRequested = false; }

    // --- Unit commands ---
    // Each addresses the port's observed objects in list order, fills results, and does
    // nothing on a channel that is not configured.
    void ReadUnitClocks(CommandResults& results);
    void SetUnitClocks(const ClockSetting& setting, CommandResults& results);
    // True once the frame went out.
    bool BroadcastClock(ClockSetting& setting);
    void ResetUnits(CommandResults& results);
    void WriteUnitByte(std::uint8_t memoryAddress, std::uint8_t value, CommandResults& results);
    void ClearRecorders(CommandResults& results);
    void ReadJournals(CommandResults& results);
    void ReadDumps(CommandResults& results);
    void CopyRecorders(CommandResults& results);

    // --- Polling ---
    // One pass over the port's observed objects; the rows land in StateRows().
    void PollCycle();
    // The rows of the last cycle (or of MarkLineAway), in the order of the alarm window; read
    // under m_cs.
    const QList<StateRow>& StateRows() const { return m_arrStateRows; }
    // Before the first cycle: gives the line a phase of the poll step of its own.
    void StaggerPolling();
    // While the line is away (its device gone, or the port not opened): every observed unit's
    // row in StateRows() reads "Нет связи" at once, journalled once per unit and outage as
    // for a unit that stopped answering. alert raises the alarm window and beeps; the caller
    // asks for it once per outage of the line, not with every such pass.
    void MarkLineAway(bool alert);
    // Asks for a read of the object's counter (and of the entries it shows new), made between
    // two poll cycles by ServeOneRead. False when the object is not in the list.
    bool StartRecorderCopy(int objectIndex);
    // Between two poll cycles, under m_cs: makes the next read that is due, one unit at most,
    // so that a line with many units to catch up keeps polling every unit each cycle. True
    // when a read was made.
    bool ServeOneRead();

    // m_cs is not fair and the poll thread takes it again right after each cycle. A thread
    // that must work between two cycles (recorder copy, clock broadcast) takes the line with
    // LineTurn, and the poll thread calls LetWaitersIn after each cycle.
    class LineTurn {
    public:
        // announced: the starter of the thread already counted it as waiting (AnnounceWaiter).
        explicit LineTurn(CPortChannel& channel, bool announced = false);
        ~LineTurn();
        LineTurn(const LineTurn&) = delete;
        LineTurn& operator=(const LineTurn&) = delete;

    private:
        CPortChannel& m_channel;
    };
    void LetWaitersIn();
    void AnnounceWaiter() { ++m_nLineWaiters; }
    void WithdrawWaiter() { --m_nLineWaiters; }

    // --- Views ---
    // The frames sent and received, while someone traces the line.
    WireTrace& Trace() { return m_trace; }
    const WireTrace& Trace() const { return m_trace; }
    // When an address's answers mark its link as degraded.
    void SetLinkThreshold(const LinkThreshold& threshold) { m_linkQuality.SetThreshold(threshold); }
    // The port's alarm window (m_pAlarmWnd), when it has one; set on the GUI thread while no
    // worker runs on the port.
    IAlarmWindow* AlarmWindow() const { return m_pAlarmWnd; }
    void SetAlarmWindow(IAlarmWindow* window) { m_pAlarmWnd = window; }
    // Called with each row of a poll cycle as soon as it is made (its index in the cycle's
    // rows), on the poll thread under m_cs: the window shows a reply without waiting for the
    // rest of the line. Set under m_cs.
    using RowReady = std::function<void(int index, const StateRow& row)>;
    void SetRowReady(RowReady rowReady) { m_fnRowReady = std::move(rowReady); }

private:
    // White-box tests set the per-address state directly.
    friend struct CPortChannelProbe;

    // Stores the notice for the address in the command's results and shows it without holding
    // up the caller.
    void PostCommErrorNotice(int port, int address, const QString& name, int code);
    // Reads the object's recorder and hands the copy of its new entries into the journal to
    // m_pacer, to be done while the next unit is awaited (or at the pacer's Flush).
    void ReadRecorderForCopy(int objectIndex);
    // ReadRecorderForCopy with the pacer flushed: the copy is stored on return.
    void CopyRecorderToJournal(int objectIndex);
    std::optional<protocol::RecorderImage> ReadRecorderImage(int address, const QString& name,
                                                             const RecorderTiming& timing);
    // Reads the blocks at the given offsets into image, in order; received (when given) gets
    // the offsets of the blocks that came (one read as nothing stays zero). quiet: a failure
    // goes to the diagnostic log alone (a polling read that is asked again later).
    bool ReadRecorderBlocks(int address, const QString& name, const RecorderTiming& timing,
                            const std::vector<int>& blocks, protocol::RecorderImage& image,
                            std::vector<int>* received, bool quiet);
    static std::vector<int> AllRecorderBlocks();
    void DecodeRecorder(const ObservationObject& object, const protocol::RecorderImage& image,
                        QList<RecorderEntry>& entries);
    // Journals the entries between the object's stored count and the unit's counter and stores
    // the counter as the count, in one commit; true when stored. received: the blocks of image
    // that were read.
    bool CopyNewRecorderEntries(int objectIndex, const protocol::RecorderImage& image,
                                const std::vector<int>& received, bool quiet);
    void BuildDumpRows(const ObservationObject& object, const protocol::RecorderImage& image,
                       QList<DumpRow>& rows);
    bool DecodeStateReply(const std::uint8_t* reply, StateRow& row, const QString& mark);
    void MarkNoConnection(StateRow& row);
    // A flagged reply's journal line, then its count, stored in the objects file at once; an
    // event whose line could not be written is not counted.
    void JournalEvent(int objectIndex, const StateRow& row);
    void RaiseAlarmWindow();
    // A row in alarm: the window raised and the tone queued (0 Hz: none) unless the alarm is
    // acknowledged or shelved; true when it demanded attention.
    bool Attend(const StateRow& row, int frequencyHz, int durationMs);

    template <typename Visit>
    void VisitObservedObjects(Visit visit) const;
    template <typename Action>
    void ForEachObservedObject(Action action);
    // After a reset was sent: journals and counts it once the unit's counter shows it (with
    // any older events not journalled yet); false when the counter does not.
    bool JournalReset(int objectIndex);
    // A unit's flag was spent: its event is owed to the journal until a commit catches up.
    void NoteFlagSpent(int objectIndex);
    // The unit's journal caught up with its counter (no read wanted any more).
    void NoteJournalCaughtUp(int objectIndex);
    // The list index of the observed object at the address on this port, or -1.
    int ObservedIndexOf(int address) const;
    // After a recorder clear: the count becomes 0 once the unit's counter reads 0.
    void ConfirmClear(int objectIndex);
    // Reads the object's counter, and the entries it shows new, into its journal.
    void ReadNewEvents(int objectIndex);
    // A failure of the copy in hand: queued to the operator, or, when the copy retries one
    // already told, to the diagnostic log alone (a full disk or an unreadable recorder is told
    // once, not at every retry). Never a box the line waits on.
    void TellCopyFailure(const QString& text, bool retrying);
    // What a stored copy could not take: a cleared recorder, events gone from the ring.
    void TellEventsNotTaken(const ObservationObject& object, int counter, int storedBefore,
                            const event_accounting::CounterReading& reading, int taken,
                            bool slotsUnread);

    // The command in hand's results, for the length of one unit command; null otherwise
    // (polling's own copies and notices fill no command's results).
    class ResultsScope;
    CommandResults* m_pResults = nullptr;

    int m_nPort;
    ICommContext* m_pContext;
    char m_szDevice[8];
    platform::SerialDevice m_hComm;
    // Atomic because the clock broadcast checks them from its own thread.
    std::atomic<bool> m_bOpen{false};
    std::atomic<bool> m_bConfigured{false};
    std::atomic<int> m_nObservedCount{0};
    std::atomic<bool> m_bPolling{false};
    std::atomic<bool> m_bPollThreadRunning{false};
    // The device went away under the line since the port was last opened.
    std::atomic<bool> m_bLineLost{false};
    std::atomic<bool> m_bStopRequested{false};
    std::array<std::uint8_t, kAddressCount> m_abFirstPoll;
    // Per unit address: a spent flag's event is owed to the journal, and the context keeps it
    // so (see ICommContext::SetEventOwed).
    std::array<bool, kAddressCount> m_abEventOwed{};
    // Per unit address, how its flags stand to its counter and whether the counter is to be
    // read (under m_cs).
    std::array<event_accounting::UnitEvents, kAddressCount> m_aUnitEvents{};
    platform::CriticalSection m_cs;
    IAlarmWindow* m_pAlarmWnd = nullptr;

    // The line faults told since the line last worked.
    std::mutex m_faultMutex;
    QStringList m_shownFaults;
    std::atomic<bool> m_bFaultShown{false};

    RowReady m_fnRowReady;
    QList<StateRow> m_arrStateRows;

    WireTrace m_trace;
    // When the line may next be written and read; under m_cs with the line primitives.
    LinePacer m_pacer;
    // How each address has answered the poll cycles; lives as long as the channel.
    LinkQuality m_linkQuality;

    // The poll cycle's counters; they live as long as the channel.
    AddressCounters m_checksumCounters{5};
    AddressCounters m_missedReplyCounters{3};
    AddressCounters m_outageCounters{1};
    // Each observed object's row of the last cycle, by identifier: what the window shows for a
    // unit that missed a reply or two.
    QHash<int, StateRow> m_lastRows;

    // The request a reply answers, for the trace.
    int m_nLastAddress = -1;
    protocol::Byte m_lastCommand = 0;

    std::atomic<int> m_nLineWaiters{0};
    // The address served by the last read between cycles.
    int m_nLastReadAddress = kAddressCount - 1;
    // The unit whose state request got no reply in time, until the next request: a reply that
    // comes late is thrown away, but its flag asks for a read of the unit's counter.
    int m_nUnansweredStateAddress = -1;
};
