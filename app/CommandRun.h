#pragma once

#include "app/CommandOutcome.h"
#include "app/OperatorTexts.h"
#include "app/PortWorkers.h"
#include "app/UnitCommandTable.h"
#include "comm/CommandResults.h"

#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

class CMainApp;

// True once more than limitMinutes whole minutes have passed between the two times (seconds
// on a clock that only moves forward): from 60 s on for a limit of 0, from 180 s on for 2.
// Never without a limit.
bool CommandTimeLimitPassed(qint64 startSecs, qint64 nowSecs, std::optional<int> limitMinutes);
// Seconds on the monotonic clock the limits are measured with: setting the computer's clock
// neither fires nor stalls them.
qint64 CommandClockSecs();

// One unit command of the table on every marked object, as both front ends run it: one worker
// per port with observed objects, then one outcome per marked unit. The state the workers
// write is shared with them, so a run may be dropped while they still work (after a time
// limit) without pulling anything from under them.
//
// From Start until End (or the run's end) the station counts as busy, even in the moment
// between a worker lowering the busy counter and setting its port's idle event, so no second
// command or edit can slip in before the front end has told this one's outcome.
class CommandRun {
public:
    CommandRun(CMainApp& app, UnitCommand command, UnitCommandArguments arguments = {});
    ~CommandRun();
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    UnitCommand Command() const { return m_command; }
    const UnitCommandRules& Rules() const;

    // Notes the marked objects, clears a stop asked of an earlier command and starts the
    // workers, each filling its port's results of this run. False when a port
    // that should take part got no worker (its units then come out as not opened).
    bool Start();
    // Every port idle: the workers have all ended.
    bool Finished() const;
    // The ports whose worker started, in ascending order.
    const QList<int>& Ports() const { return m_ports; }
    // A termination signal: each worker finishes the unit in hand and leaves the rest.
    void RequestStop();

    // Once Finished: one outcome per object that was marked at Start, in list order. Taken
    // from the ports' results at the first call; later calls return the same.
    const QList<UnitOutcome>& Outcomes();
    // Once Finished: what the whole command came to, from the outcomes.
    const CommandVerdict& Verdict();
    // The front end has told the outcome: the station is no longer busy with this command.
    void End();

private:
    struct MarkedUnit {
        int nIndex;
        int nId;
        QString strName;
        int nPort;
        int nAddress;
        std::uint16_t wEventCount;
    };
    // What each port's worker found when it opened the port, and what its operation brought
    // back; written by the worker before it sets the port's idle event, read after.
    struct PortStart {
        std::atomic<bool> bOpened{false};
        QString strFailure;
        CommandResults results;
    };
    using PortStarts = std::array<PortStart, 10>;

    UnitOutcome OutcomeOf(const MarkedUnit& unit);

    CMainApp& m_app;
    UnitCommand m_command;
    UnitCommandArguments m_arguments;
    QList<int> m_ports;
    QList<MarkedUnit> m_marked;
    std::shared_ptr<PortStarts> m_starts;
    std::optional<QList<UnitOutcome>> m_outcomes;
    std::optional<CommandVerdict> m_verdict;
    bool m_bCountedBusy = false;
};
