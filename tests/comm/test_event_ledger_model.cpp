// A seeded, randomized model test of the journal's ledger. A model unit (counter, 63-slot
// ring, one flag per event) is driven through random sequences: events, replies heard, lost,
// unheard, late and garbled, reads whose block goes unanswered, journal lines and counts that
// cannot be stored, crashes before and after a commit, polling stopped and started, resets and
// clears heard or not, and clears cut short. The workstation side is the ledger's own rules
// (comm/EventAccounting, the ring walk and the counter reading) wired as the poll cycle, the
// reads between cycles and the reset and clear commands wire them, over a journal and a count
// that commit together or not at all.
//
// After every step: the journal holds each event at most once and in the order recorded,
// every event older than the newest journalled one is in it unless the unit itself lost it
// (overwritten in its ring or erased by a clear before it could be read), and the count never
// passes the unit's counter. At the end of each
// sequence the line is made good and polled until quiet: then every event is journalled.
//
// LEDGER_MODEL_SEQUENCES=N runs N sequences (a soak); LEDGER_MODEL_SEED=S starts from seed S.
// A failure names the seed and step that broke, and the steps that led there.

#include "comm/EventAccounting.h"
#include "comm/RecorderRing.h"

#include <QtTest>

#include <array>
#include <deque>
#include <random>
#include <set>

using namespace event_accounting;
using namespace protocol;

namespace {

// Slot contents a unit writes; the second gives an exclusive-or of 0, as a real entry may.
constexpr std::array<std::array<Byte, 4>, 3> kSlotBytes{{
    {0x15, 0x08, 0x12, 0x13},
    {0x30, 0x02, 0x01, 0x33},
    {0x00, 0x00, 0x00, 0x00},
}};

struct ModelUnit {
    RecorderImage image = ClearedRecorderImage();
    std::array<int, kRecorderSize> slotEvent{};  // event id per slot offset, 0: none
    std::deque<int> flags;                       // ids whose flag is still to come, in order

    int Counter() const { return RecorderEventCounter(image); }
    void SetCounter(int counter) {
        image[kRecorderCounterHighOffset] = Byte((counter >> 8) & 0xFF);
        image[kRecorderCounterLowOffset] = Byte(counter & 0xFF);
    }
    // Records an event; returns the id it overwrote in the ring (0: none).
    int Record(int id, std::mt19937& random, bool flagged) {
        const int position = RecorderWritePosition(image);
        const int overwritten = slotEvent[size_t(position)];
        const auto& bytes = kSlotBytes[random() % kSlotBytes.size()];
        std::copy(bytes.begin(), bytes.end(), image.begin() + position);
        slotEvent[size_t(position)] = id;
        image[kRecorderWritePositionOffset] =
            Byte(position == kRecorderLastSlot ? kRecorderFirstSlot : position + kRecorderSlotSize);
        SetCounter((Counter() + 1) & 0xFFFF);
        if (flagged) {
            flags.push_back(id);
        }
        return overwritten;
    }
};

// The journal and the count, as the objects file and the journal file hold them: a commit
// stores both or neither (the application's commit record takes back a half-done one).
struct Store {
    std::vector<int> journal;
    int count = 0;
    // The mark kept beside the journal while a spent flag's event is not journalled.
    bool owed = false;
};

enum class Fault { None, Refused, CrashBefore, CrashAfter };

class LedgerModel {
public:
    explicit LedgerModel(std::uint32_t seed) : m_random(seed) {
        // Some sequences start just below the 16-bit counter's wrap.
        if (m_random() % 4 == 0) {
            const int start = 0xFFFF - int(m_random() % 40);
            m_unit.SetCounter(start);
            m_store.count = start;
        }
    }

    // One random step; returns its description.
    QString Step() {
        const int pick = int(m_random() % 100);
        m_nowMs += 50 + int(m_random() % 400);
        if (pick < 22) {
            return RecordEvent(true);
        }
        if (pick < 62) {
            return Poll();
        }
        if (pick < 80) {
            return BetweenCycles();
        }
        if (pick < 84) {
            Crash();
            return QStringLiteral("crash");
        }
        if (pick < 88) {
            StopPolling();
            return QStringLiteral("polling stopped and started");
        }
        if (pick < 93) {
            return Reset();
        }
        if (pick < 96) {
            return Clear();
        }
        return RecordEvent(true);
    }

    // The line made good and quiet: polled, with reads between cycles, until nothing is owed.
    // A flag spent unseen (a lost reply) just before the program died is known to nobody: its
    // event waits for the unit's next one, which is then recorded.
    QString Settle() {
        const auto settle = [this] {
            for (int round = 0; round < 400; ++round) {
                m_nowMs += 400000;  // past any retry wait
                PollHeard(Fault::None);
                ServeRead(Fault::None, false);
            }
        };
        settle();
        QString broken = Check(true);
        if (!broken.isEmpty() && m_bStrandPossible) {
            RecordEvent(true);
            settle();
            broken = Check(true);
        }
        return broken;
    }

    QString State() const {
        QStringList journal;
        for (int id : m_store.journal) {
            journal.append(QString::number(id));
        }
        return QStringLiteral(
                   "counter %1 count %2 owed %3 trust %4 wanted %5 retry %6 now %7 flags %8 "
                   "journal %9")
            .arg(m_unit.Counter())
            .arg(m_store.count)
            .arg(m_store.owed)
            .arg(int(m_events.trust))
            .arg(m_events.bReadWanted)
            .arg(m_events.nRetryAtMs)
            .arg(m_nowMs)
            .arg(m_unit.flags.size())
            .arg(journal.join(','));
    }

    // Empty when the invariant holds.
    QString Check(bool settled) const {
        std::set<int> seen;
        int last = 0;
        for (int id : m_store.journal) {
            if (!seen.insert(id).second) {
                return QStringLiteral("event %1 journalled twice").arg(id);
            }
            if (id < last) {
                return QStringLiteral("event %1 journalled after %2").arg(id).arg(last);
            }
            last = id;
        }
        const int upTo = settled ? m_nextId - 1 : last;
        for (int id = 1; id <= upTo; ++id) {
            if (!seen.count(id) && !m_lost.count(id)) {
                return QStringLiteral("event %1 missing (journal up to %2)").arg(id).arg(last);
            }
        }
        if (((m_unit.Counter() - m_store.count) & 0xFFFF) > 0x8000) {
            return QStringLiteral("count %1 past the unit's counter %2")
                .arg(m_store.count)
                .arg(m_unit.Counter());
        }
        return {};
    }

private:
    Fault RandomFault() {
        const int pick = int(m_random() % 20);
        return pick == 0   ? Fault::Refused
               : pick == 1 ? Fault::CrashBefore
               : pick == 2 ? Fault::CrashAfter
                           : Fault::None;
    }

    QString RecordEvent(bool flagged) {
        const int id = m_nextId++;
        if (const int overwritten = m_unit.Record(id, m_random, flagged);
            overwritten != 0 && !Journalled(overwritten)) {
            m_lost.insert(overwritten);
        }
        return QStringLiteral("event %1").arg(id);
    }

    bool Journalled(int id) const {
        return std::find(m_store.journal.begin(), m_store.journal.end(), id) !=
               m_store.journal.end();
    }

    QString Poll() {
        const int pick = int(m_random() % 10);
        if (pick < 6) {
            PollHeard(RandomFault());
            return QStringLiteral("reply heard");
        }
        const bool flag = !m_unit.flags.empty();
        switch (pick) {
            case 6:  // the unit answered, the reply was lost on the way
                if (flag) {
                    m_unit.flags.pop_front();
                }
                OnUnusableReply(m_events, false);
                return QStringLiteral("reply lost");
            case 7:  // the unit did not hear the request
                OnUnusableReply(m_events, false);
                return QStringLiteral("request unheard");
            case 8:  // the reply came after its wait, and is thrown away before the next request
                if (flag) {
                    m_unit.flags.pop_front();
                }
                OnUnusableReply(m_events, false);
                OnUnusableReply(m_events, flag);
                m_store.owed = m_store.owed || flag;
                return QStringLiteral("reply late");
            default: {  // the reply failed its check byte; its flag bit may be flipped too
                if (flag) {
                    m_unit.flags.pop_front();
                }
                const bool bit = m_random() % 4 == 0 ? !flag : flag;
                OnUnusableReply(m_events, bit);
                m_store.owed = m_store.owed || bit;
                return QStringLiteral("reply garbled");
            }
        }
    }

    void PollHeard(Fault fault) {
        const bool flag = !m_unit.flags.empty();
        const int flaggedId = flag ? m_unit.flags.front() : 0;
        if (flag) {
            m_unit.flags.pop_front();
            m_store.owed = true;
        }
        if (OnReply(m_events, flag) != Action::Journal) {
            return;
        }
        // The polled row is the flag's event, journalled as the one after the count.
        if (fault == Fault::CrashBefore) {
            Crash();
            return;
        }
        if (fault == Fault::Refused) {
            OnJournalled(m_events, false, m_nowMs);
            return;
        }
        m_store.journal.push_back(flaggedId);
        m_store.count = (m_store.count + 1) & 0xFFFF;
        if (fault == Fault::CrashAfter) {
            Crash();
            return;
        }
        OnJournalled(m_events, true, m_nowMs);
        CaughtUp();
    }

    void CaughtUp() {
        if (!m_events.bReadWanted) {
            m_store.owed = false;
        }
    }

    QString BetweenCycles() {
        if (!ReadDue(m_events, m_nowMs)) {
            return QStringLiteral("no read due");
        }
        const bool unanswered = m_random() % 12 == 0;
        const Fault fault = RandomFault();
        ServeRead(fault, unanswered);
        return QStringLiteral("read (%1)")
            .arg(unanswered ? QStringLiteral("block unanswered") : QString::number(int(fault)));
    }

    // The unit's entries between the stored count and its counter, oldest first.
    std::vector<int> EntriesAfter(const ModelUnit& unit, int storedCount, bool provesNew,
                                  int* counter) const {
        *counter = unit.Counter();
        const CounterReading reading = ReadCounter(*counter, storedCount, provesNew);
        std::vector<int> ids;
        for (int offset : NewestRecorderSlots(unit.image, reading.nEntries)) {
            ids.insert(ids.begin(), unit.slotEvent[size_t(offset)]);
        }
        return ids;
    }

    // Appends ids and stores newCount as one commit, or not at all; false when not stored
    // (refused, or a crash, after which the program starts again).
    bool Commit(const std::vector<int>& ids, int newCount, Fault fault) {
        if (fault == Fault::CrashBefore) {
            Crash();
            return false;
        }
        if (fault == Fault::Refused) {
            return false;
        }
        m_store.journal.insert(m_store.journal.end(), ids.begin(), ids.end());
        m_store.count = newCount;
        if (fault == Fault::CrashAfter) {
            Crash();
            return false;
        }
        return true;
    }

    void ServeRead(Fault fault, bool unanswered) {
        if (!ReadDue(m_events, m_nowMs)) {
            return;
        }
        if (unanswered) {
            OnRead(m_events, false, m_nowMs);
            return;
        }
        int counter = 0;
        const std::vector<int> ids =
            EntriesAfter(m_unit, m_store.count, m_events.bFlagProvesNew, &counter);
        if (!Commit(ids, counter, fault)) {
            if (fault == Fault::Refused) {
                OnRead(m_events, false, m_nowMs);
            }
            return;
        }
        OnRead(m_events, true, m_nowMs);
        CaughtUp();
    }

    // The program dies; the next one starts polling with nothing known but the store.
    void Crash() {
        m_bStrandPossible = m_bStrandPossible || m_events.bMissedSinceReply;
        m_events = UnitEvents{};
        StopPolling();
    }

    // Polling stops and starts again: a spent flag's event kept owed is read first.
    void StopPolling() {
        OnPollingStopped(m_events);
        if (m_store.owed) {
            WantRead(m_events);
        }
    }

    // The reset command, as the workstation runs it: polling stopped, the reset sent, then the
    // counter read; the reset is journalled only when the counter shows it, after the older
    // events not journalled yet.
    QString Reset() {
        StopPolling();
        m_store.owed = true;
        const bool heard = m_random() % 4 != 0;
        int resetId = 0;
        if (heard) {
            resetId = m_nextId;
            RecordEvent(false);
        }
        const Fault fault = RandomFault();
        const int counter = m_unit.Counter();
        const CounterReading reading = ReadCounter(counter, m_store.count);
        if (reading.nEvents == 0) {
            CaughtUp();
            return QStringLiteral("reset %1, not confirmed").arg(heard ? "heard" : "unheard");
        }
        if (reading.nEvents > 1 || reading.bCleared) {
            ModelUnit before = m_unit;
            const int position = RecorderWritePosition(m_unit.image);
            before.image[kRecorderWritePositionOffset] = Byte(
                position <= kRecorderFirstSlot ? kRecorderLastSlot : position - kRecorderSlotSize);
            before.SetCounter((counter - 1) & 0xFFFF);
            int beforeCounter = 0;
            const std::vector<int> ids = EntriesAfter(before, m_store.count, false, &beforeCounter);
            if (!Commit(ids, beforeCounter, fault)) {
                return QStringLiteral("reset, older events not stored");
            }
            OnRead(m_events, true, m_nowMs);
        }
        // The reset's own line: the unit's newest event.
        const int newest =
            m_unit.slotEvent[size_t(RecorderWritePosition(m_unit.image) <= kRecorderFirstSlot
                                        ? kRecorderLastSlot
                                        : RecorderWritePosition(m_unit.image) - kRecorderSlotSize)];
        if (const Fault last = RandomFault(); Commit({newest}, counter, last)) {
            CaughtUp();
        } else if (last == Fault::Refused) {
            // Left in the recorder: a read takes it.
            OnRead(m_events, false, m_nowMs);
        }
        return QStringLiteral("reset %1 (event %2)").arg(heard ? "heard" : "unheard").arg(resetId);
    }

    // The recorder clear: heard whole, not heard, or cut short by the line after the header
    // (the count follows when the counter then reads 0, as it does here).
    QString Clear() {
        StopPolling();
        const int pick = int(m_random() % 3);
        if (pick == 1) {
            // Not heard: the confirming read shows the old counter and the count stays.
            return QStringLiteral("clear unheard");
        }
        for (int offset = kRecorderFirstSlot; offset < kRecorderSize; offset += kRecorderSlotSize) {
            // Events not journalled yet are gone with the clear, whether or not their slots
            // were erased: the counter starts again from 0.
            if (const int id = m_unit.slotEvent[size_t(offset)]; id != 0 && !Journalled(id)) {
                m_lost.insert(id);
            }
            if (pick == 0 || offset < 128) {
                std::fill_n(m_unit.image.begin() + offset, kRecorderSlotSize, kRecorderErasedByte);
                m_unit.slotEvent[size_t(offset)] = 0;
            }
        }
        m_unit.image[kRecorderWritePositionOffset] = Byte(kRecorderFirstSlot);
        m_unit.SetCounter(0);
        // Flags of erased events still come; they now stand for nothing.
        m_store.count = 0;
        return pick == 0 ? QStringLiteral("clear heard") : QStringLiteral("clear cut short");
    }

    std::mt19937 m_random;
    ModelUnit m_unit;
    Store m_store;
    UnitEvents m_events;
    std::int64_t m_nowMs = 0;
    int m_nextId = 1;
    std::set<int> m_lost;
    bool m_bStrandPossible = false;
};

std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
    bool ok = false;
    const std::uint32_t value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

// Runs one sequence; empty when it held throughout.
QString RunSequence(std::uint32_t seed, int steps) {
    LedgerModel model(seed);
    QStringList trail;
    for (int step = 0; step < steps; ++step) {
        trail.append(model.Step());
        if (qEnvironmentVariableIsSet("LEDGER_MODEL_TRACE")) {
            qInfo("%s | %s", qPrintable(trail.last()), qPrintable(model.State()));
        }
        if (trail.size() > 12) {
            trail.removeFirst();
        }
        if (const QString broken = model.Check(false); !broken.isEmpty()) {
            return QStringLiteral("seed %1, step %2: %3; last steps: %4")
                .arg(seed)
                .arg(step)
                .arg(broken, trail.join(QStringLiteral(", ")));
        }
    }
    if (const QString broken = model.Settle(); !broken.isEmpty()) {
        return QStringLiteral("seed %1, after settling: %2; last steps: %3")
            .arg(seed)
            .arg(broken, trail.join(QStringLiteral(", ")));
    }
    return {};
}

}  // namespace

class EventLedgerModelTest : public QObject {
    Q_OBJECT

private slots:
    void everyEventExactlyOnceInOrder() {
        const std::uint32_t first = EnvNumber("LEDGER_MODEL_SEED", 1);
        const std::uint32_t sequences = EnvNumber("LEDGER_MODEL_SEQUENCES", 2000);
        for (std::uint32_t seed = first; seed < first + sequences; ++seed) {
            const QString failure = RunSequence(seed, 150);
            if (!failure.isEmpty()) {
                QFAIL(qPrintable(failure));
            }
        }
    }
};

QTEST_APPLESS_MAIN(EventLedgerModelTest)
#include "test_event_ledger_model.moc"
