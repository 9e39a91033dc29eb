/*
 * Runs one command over the marked units with a worker per port and works out what came of it for
 * each unit. Start notes the marked units and launches the workers, each of which fills the slot
 * of its own port in the shared PortStarts. Finished polls the ports, and only after it returns
 * true may Outcomes and Verdict read those slots. Both results are worked out on first use and
 * kept until the next Start. The busy count taken in Start is given back by End, at the latest in
 * the destructor.
 */
#include "app/CommandRun.h"

#include "app/CMainApp.h"
#include "comm/CPortChannel.h"
#include "platform/Events.h"

#include <chrono>

namespace {

bool IsPort(int port) {
    return port >= CMainApp::kFirstPort && port <= CMainApp::kLastPort;
}

int SlotOf(int address) {
    // The mask works as a remainder only while kAddressCount is a power of two: with 32 slots,
    // address 35 would fall into slot 3.
    return address & (CPortChannel::kAddressCount - 1);
}

}  // namespace

bool CommandTimeLimitPassed(qint64 startSecs, qint64 nowSecs, std::optional<int> limitMinutes) {
    // The division drops the seconds, so a limit of 5 minutes passes at 360 seconds, not at 301.
    // Without a limit it never passes.
    return limitMinutes && (nowSecs - startSecs) / 60 > *limitMinutes;
}

qint64 CommandClockSecs() {
    // The steady clock does not follow changes of the system time; only differences between two
    // readings mean anything.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CommandRun::CommandRun(CMainApp& app, UnitCommand command, UnitCommandArguments arguments)
    : m_app(app),
      m_command(command),
      m_arguments(std::move(arguments)),
      m_starts(std::make_shared<PortStarts>()) {}

CommandRun::~CommandRun() {
    End();
}

const UnitCommandRules& CommandRun::Rules() const {
    return RulesOf(m_command);
}

bool CommandRun::Start() {
    // A repeated Start must not count the command twice, since End gives back only one.
    if (!m_bCountedBusy) {
        m_app.BeginCommand();
        m_bCountedBusy = true;
    }
    m_marked.clear();
    m_outcomes.reset();
    m_verdict.reset();
    for (int index = 0; index < m_app.Objects().size(); ++index) {
        if (m_app.IsObjectObserved(index)) {
            const ObservationObject& object = m_app.Objects()[index];
            // Copied before the workers start: the event count here is the one from before the
            // command, and the copy stays usable if the object list changes.
            m_marked.append({index, object.nId, object.Name(), object.nPort, object.nAddress,
                             object.wEventCount});
        }
    }
    int expected = 0;
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        if (CPortChannel* channel = m_app.Channel(port)) {
            // A stop asked of an earlier command must not cut this one short.
            channel->ClearStopRequest();
            // Adds one for a port with observed units, however many there are.
            expected += channel->ObservedCount() > 0;
        }
    }
    const UnitCommandEntry& entry = CommandEntry(m_command);
    // The worker holds its own reference to the slots and a copy of the arguments, so both outlive
    // this object if it goes first. Each worker writes only the slot of its port.
    m_ports = StartCommandWorkers(m_app, [starts = m_starts, operation = entry.operation,
                                          arguments = m_arguments](CPortChannel& channel) {
        PortStart& start = (*starts)[size_t(channel.Port())];
        if (!channel.IsConfigured()) {
            start.strFailure = channel.OpenFailure();
            return;
        }
        start.bOpened = true;
        operation(channel, arguments, start.results);
    });
    // False when fewer workers started than ports have observed units; the workers that did start
    // keep running.
    return m_ports.size() == expected;
}

bool CommandRun::Finished() const {
    std::array<const platform::ManualResetEvent*, CMainApp::kPortSlots> events;
    for (int port = 0; port < CMainApp::kPortSlots; ++port) {
        events[size_t(port)] = &m_app.PortIdle(port);
    }
    // A timeout of zero makes this a poll that does not block the caller.
    return platform::WaitForAll(events, 0);
}

void CommandRun::RequestStop() {
    for (int port : m_ports) {
        m_app.Channel(port)->RequestStop();
    }
}

const QList<UnitOutcome>& CommandRun::Outcomes() {
    if (!m_outcomes) {
        m_outcomes.emplace();
        for (const MarkedUnit& unit : m_marked) {
            m_outcomes->append(OutcomeOf(unit));
        }
        // Clears the thread ids of the ports used, once the results have been collected.
        for (int port : m_ports) {
            m_app.PortThread(port) = std::thread::id();
        }
    }
    return *m_outcomes;
}

const CommandVerdict& CommandRun::Verdict() {
    if (!m_verdict) {
        m_verdict = VerdictOf(m_command, Outcomes());
    }
    return *m_verdict;
}

UnitOutcome CommandRun::OutcomeOf(const MarkedUnit& unit) {
    UnitOutcome outcome;
    outcome.nObjectIndex = unit.nIndex;
    outcome.nId = unit.nId;
    outcome.strName = unit.strName;
    outcome.nPort = unit.nPort;
    outcome.nAddress = unit.nAddress;
    outcome.wEventCountBefore = unit.wEventCount;
    // Stays equal to the count before unless the unit is done and still found in the object list.
    outcome.wEventCountAfter = unit.wEventCount;
    if (!IsPort(unit.nPort)) {
        outcome.kind = UnitOutcome::Kind::PortNotOpened;
        outcome.strReason =
            QStringLiteral("Объект %1: порт вне 1..9").arg(UnitOutcomeSubject(outcome));
        return outcome;
    }
    PortStart& start = (*m_starts)[size_t(unit.nPort)];
    if (!m_ports.contains(unit.nPort) || !start.bOpened) {
        outcome.kind = UnitOutcome::Kind::PortNotOpened;
        outcome.strReason = !start.strFailure.isEmpty()
                                ? start.strFailure
                                : QStringLiteral("Порт COM%1: команда не запущена").arg(unit.nPort);
        return outcome;
    }
    CommandResults& results = start.results;
    // The order of the checks decides the outcome: a skip goes before results, and results go
    // before a notice, so a unit that got through is Done even if a notice was left for its
    // address.
    if (results.m_arrSkippedIds.contains(unit.nId)) {
        outcome.kind = UnitOutcome::Kind::Skipped;
        return outcome;
    }
    if (CommandEntry(m_command).unitDone(results, unit.nId)) {
        outcome.kind = UnitOutcome::Kind::Done;
        for (const ClockResult& result : results.m_arrClockResults) {
            if (result.nId == unit.nId) {
                outcome.clock = result;
                break;
            }
        }
        for (const RecorderEntry& entry : results.m_arrRecorderEntries) {
            if (entry.nId == unit.nId) {
                outcome.entries.append(entry);
            }
        }
        for (const DumpRow& row : results.m_arrDumpRows) {
            if (row.nId == unit.nId) {
                outcome.dump.append(row);
            }
        }
        // The list may have changed during the command, so the index is trusted only if the same
        // id still stands there.
        if (unit.nIndex < m_app.Objects().size() && m_app.Objects()[unit.nIndex].nId == unit.nId) {
            outcome.wEventCountAfter = m_app.Objects()[unit.nIndex].wEventCount;
        }
        return outcome;
    }
    // The notice is moved out of its slot and cannot be fetched a second time, which is one reason
    // why Outcomes keeps its list.
    if (std::unique_ptr<CommErrorNotice> notice =
            std::move(results.m_apNotices[size_t(SlotOf(unit.nAddress))])) {
        outcome.kind = UnitOutcome::Kind::Notice;
        outcome.strReason = notice->Text();
        return outcome;
    }
    outcome.kind = UnitOutcome::Kind::NoResult;
    outcome.strReason = CommandEntry(m_command).strNoResult;
    return outcome;
}

void CommandRun::End() {
    if (m_bCountedBusy) {
        m_bCountedBusy = false;
        m_app.EndCommand();
    }
}
