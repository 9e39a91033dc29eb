#pragma once

#include "app/OperatorTexts.h"
#include "app/PortWorkers.h"
#include "comm/ResultRecords.h"

#include <QList>
#include <array>
#include <atomic>
#include <memory>

class CMainApp;
class CPortChannel;
struct ObservationObject;

// True once more than limitMinutes whole minutes have passed between the two times (seconds
// since the epoch): from 60 s on for a limit of 0, from 180 s on for 2. Never without a limit.
bool CommandTimeLimitPassed(qint64 startSecs, qint64 nowSecs, std::optional<int> limitMinutes);

// One unit command on every port with observed objects, as both front ends run it: one worker
// per port, the ports that opened, the failure notices the workers left, the results. The
// state the workers write is shared with them, so a run may be dropped while they still work
// (after a time limit) without pulling anything from under them.
class CommandRun {
public:
    explicit CommandRun(CMainApp& app);

    // Starts the workers; false when a port that should take part got no worker. A stop that
    // an earlier command was asked for is taken back first.
    bool Start(const PortOperation& operation);
    // Every port idle: the workers have all ended.
    bool Finished() const;

    // The ports whose worker started, in ascending order.
    const QList<int>& Ports() const { return m_ports; }
    bool PortOpened(int port) const;
    // The channel of an object whose port took part and opened, or null.
    CPortChannel* ChannelOf(const ObservationObject& object) const;
    // Takes the failure notice that the operation left for the object's unit, if any; a unit
    // with a notice has no result to show.
    std::unique_ptr<CommErrorNotice> TakeNotice(const ObservationObject& object) const;
    // The clock results of the ports that took part, in port order; each port's thread entry
    // is cleared as its results are taken.
    QList<ClockResult> TakeClockResults();

private:
    CMainApp& m_app;
    QList<int> m_ports;
    std::shared_ptr<std::array<std::atomic<bool>, 10>> m_opened;
};
