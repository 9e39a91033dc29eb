#include "app/PortWorkers.h"

#include "app/CMainApp.h"
#include "app/CommandRun.h"
#include "comm/ClockSetting.h"
#include "platform/OperatorMessages.h"
#include "platform/Sleep.h"

#include <QDateTime>
#include <thread>

namespace {

constexpr int kWaitSliceMs = 5;
constexpr int kIdleCyclePauseMs = 100;

// Starts a detached thread; false when the system refuses one.
template <typename Body>
bool StartThread(Body body, std::thread::id* started) {
    try {
        std::thread thread(std::move(body));
        *started = thread.get_id();
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void RunCommandWorker(CMainApp& app, int port, const PortOperation& operation) {
    CPortChannel& channel = *app.m_pPortChannels[port];
    channel.Open();
    channel.Configure();
    operation(channel);
    channel.Close();
    app.DecrementActiveThreads();
    app.m_hPortIdle[port].Set();
}

}  // namespace

bool StartCommandWorker(CMainApp& app, int port, PortOperation operation) {
    if (!app.EnsurePortChannel(port)) {
        return false;
    }
    app.IncrementActiveThreads();
    app.m_hPortIdle[port].Reset();
    auto body = [&app, port, operation = std::move(operation)] {
        RunCommandWorker(app, port, operation);
    };
    if (!StartThread(std::move(body), &app.m_pPortThreads[port])) {
        // An earlier worker's entry would pass its old results off as this command's.
        app.m_pPortThreads[port] = std::thread::id();
        app.DecrementActiveThreads();
        app.m_hPortIdle[port].Set();
        return false;
    }
    return true;
}

QList<int> StartCommandWorkers(CMainApp& app, const PortOperation& operation) {
    QList<int> started;
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        const CPortChannel* channel = app.m_pPortChannels[port].get();
        if (channel && channel->m_nObservedCount.load() > 0 &&
            StartCommandWorker(app, port, operation)) {
            started.append(port);
        }
    }
    return started;
}

bool WaitForPortsIdle(CMainApp& app, std::optional<int> limitMinutes,
                      const std::function<void()>& betweenWaits) {
    std::array<const platform::ManualResetEvent*, CMainApp::kPortSlots> events;
    for (int port = 0; port < CMainApp::kPortSlots; ++port) {
        events[port] = &app.m_hPortIdle[port];
    }
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    while (!platform::WaitForAll(events, kWaitSliceMs)) {
        if (CommandTimeLimitPassed(start, QDateTime::currentSecsSinceEpoch(), limitMinutes)) {
            return false;
        }
        if (betweenWaits) {
            betweenWaits();
        }
    }
    return true;
}

bool StartPolling(CMainApp& app, int port, CPollRowsPublisher* publisher) {
    if (!app.EnsurePortChannel(port)) {
        return false;
    }
    CPortChannel& channel = *app.m_pPortChannels[port];
    channel.m_bStopRequested = false;
    channel.m_bPolling = true;
    channel.m_bPollThreadRunning = true;
    app.IncrementActiveThreads();
    if (!StartThread([&app, port, publisher] { PollThread(app, port, publisher); },
                     &app.m_pPortThreads[port])) {
        channel.m_bPolling = false;
        channel.m_bPollThreadRunning = false;
        app.DecrementActiveThreads();
        return false;
    }
    return true;
}

void PollThread(CMainApp& app, int port, CPollRowsPublisher* publisher) {
    CPortChannel& channel = *app.m_pPortChannels[port];
    if (!channel.Open() || !channel.Configure()) {
        const QString failure = channel.OpenFailure();
        platform::LogDiagnostic(failure);
        if (publisher) {
            emit publisher->PortFailed(port, failure);
        }
        if (IStationFeed* feed = app.m_pStationFeed.load()) {
            feed->PortStatus(port, IStationFeed::PortState::Failed, failure);
        }
    } else if (IStationFeed* feed = app.m_pStationFeed.load()) {
        feed->PortStatus(port, IStationFeed::PortState::Polling, QString());
    }
    bool polling = true;
    while (polling) {
        bool addressedUnits = false;
        {
            platform::CriticalSectionLock lock(channel.m_cs);
            channel.PollCycle();
            addressedUnits = channel.m_bConfigured && !channel.m_arrStateRows.isEmpty();
            if (publisher && channel.m_bConfigured) {
                emit publisher->RowsReady(port, channel.m_arrStateRows);
            }
            IStationFeed* feed = app.m_pStationFeed.load();
            if (feed && addressedUnits) {
                QList<UnitReport> units;
                units.reserve(channel.m_arrStateRows.size());
                for (const StateRow& row : channel.m_arrStateRows) {
                    units.append(app.ReportOf(row));
                }
                feed->PollCycle(port, units);
            }
            polling = channel.m_bPolling;
        }
        channel.LetWaitersIn();
        // A cycle that talked to nobody (port not opened, no observed units) would otherwise
        // spin a core; the pause also lets a recorder copy or a clock broadcast in.
        if (polling && !addressedUnits) {
            platform::SleepMs(kIdleCyclePauseMs);
        }
    }
    // The copies the last cycles asked for still use the open line; closing under them would
    // pull the descriptor from under their transfer.
    channel.WaitForRecorderCopies();
    {
        platform::CriticalSectionLock lock(channel.m_cs);
        channel.ResetFirstPollFlags();
        channel.Close();
    }
    channel.m_bPollThreadRunning = false;
    if (publisher) {
        emit publisher->PollingStopped(port);
    }
    if (IStationFeed* feed = app.m_pStationFeed.load()) {
        feed->PortStatus(port, IStationFeed::PortState::Stopped, QString());
    }
    app.DecrementActiveThreads();
}

bool PollingIsStopping(const CMainApp& app) {
    bool stopping = false;
    for (const auto& channel : app.m_pPortChannels) {
        if (!channel || !channel->m_bPollThreadRunning) {
            continue;
        }
        if (channel->m_bPolling) {
            return false;
        }
        stopping = true;
    }
    return stopping;
}

int TimeSyncThread(CMainApp& app, int port, ClockSetting& clock) {
    if (port < CMainApp::kFirstPort || port > CMainApp::kLastPort) {
        return 1;
    }
    CPortChannel* channel = app.m_pPortChannels[port].get();
    if (!channel || !channel->m_bConfigured) {
        return 1;
    }
    CPortChannel::LineTurn turn(*channel);
    channel->BroadcastClock(clock);
    return 0;
}

bool StartTimeSync(CMainApp& app, int port, ClockSetting& clock) {
    std::thread::id ignored;
    return StartThread([&app, port, &clock] { TimeSyncThread(app, port, clock); }, &ignored);
}
