#include "app/PortWorkers.h"

#include "app/CMainApp.h"
#include "app/CommandRun.h"
#include "app/OperatorTexts.h"
#include "comm/ClockSetting.h"
#include "platform/OperatorMessages.h"
#include "platform/PortMap.h"
#include "platform/Sleep.h"

#include <QDateTime>
#include <chrono>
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
    CPortChannel& channel = *app.Channel(port);
    {
        // Held for the whole command: a clock broadcast must not fall between one of its
        // requests and the reply.
        platform::CriticalSectionLock lock(channel.LineLock());
        if (!channel.Open() || !channel.Configure()) {
            channel.Close();
        }
        operation(channel);
        channel.Close();
    }
    app.DecrementActiveThreads();
    app.PortIdle(port).Set();
}

// A polled port's line: opened when polling starts, or when it could not be, once a second
// after; a device that goes away (an adapter pulled out) is opened anew the same way. Each
// failure and each return is told once, to the port's window through the publisher, to the
// diagnostic log and, for a device lost and back, to the action log.
class PolledLine {
public:
    PolledLine(CMainApp& app, int port, CPollRowsPublisher* publisher)
        : m_app(app), m_channel(*app.Channel(port)), m_nPort(port), m_pPublisher(publisher) {}

    // Before a cycle, under the channel's lock.
    void Keep() {
        NoteLoss();
        if (m_channel.IsConfigured()) {
            return;
        }
        const auto now = Clock::now();
        if (m_state != State::Up && now < m_nextAttempt) {
            return;
        }
        m_nextAttempt = now + kReopenPeriod;
        if (m_channel.Open() && m_channel.Configure()) {
            Opened();
            return;
        }
        if (m_state == State::Up) {
            const QString failure = m_channel.OpenFailure();
            platform::LogDiagnostic(failure);
            if (m_pPublisher) {
                emit m_pPublisher->PortFailed(m_nPort, failure);
            }
            Feed(IStationFeed::PortState::Failed, failure);
            m_state = State::NotOpened;
        }
        // Opened but not set up: the next attempt starts from the open again.
        m_channel.Close();
    }

    // After a cycle (and before the next), under the channel's lock: a device that went away
    // under the cycle or a recorder copy.
    void NoteLoss() {
        if (!m_channel.TakeLineLost()) {
            return;
        }
        m_state = State::Lost;
        m_nextAttempt = Clock::now() + kReopenPeriod;
        Tell(m_channel.LineLostText(), actions::LineLost(m_nPort), &CPollRowsPublisher::PortFailed);
    }

    // After a cycle that found the line away (not opened, or its device gone), under the
    // channel's lock: its units' "Нет связи" rows, at once when the line went and then once a
    // second, the first of an outage with the window raised and a beep. True when rows were
    // made.
    bool MarkUnitsAway() {
        const auto now = Clock::now();
        if (m_bAwayMarked && now < m_nextAwayRows) {
            return false;
        }
        m_nextAwayRows = now + kAwayRowsPeriod;
        m_channel.MarkLineAway(!m_bAwayMarked);
        m_bAwayMarked = true;
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kReopenPeriod = std::chrono::seconds(1);
    static constexpr auto kAwayRowsPeriod = std::chrono::seconds(1);
    enum class State { Up, NotOpened, Lost };

    void Opened() {
        // Events the units recorded while the line was away are copied on the first replies.
        m_channel.ResetFirstPollFlags();
        m_bAwayMarked = false;
        if (m_state == State::Lost) {
            Tell(m_channel.LineBackText(), actions::LineBack(m_nPort),
                 &CPollRowsPublisher::PortRecovered);
        } else if (m_state == State::NotOpened) {
            Tell(QStringLiteral("Порт COM%1 (%2) открыт, опрос идет.")
                     .arg(QString::number(m_nPort),
                          platform::PortMap::Current().DevicePath(m_nPort)),
                 {}, &CPollRowsPublisher::PortRecovered);
        } else {
            Feed(IStationFeed::PortState::Polling, QString());
        }
        m_state = State::Up;
    }

    void Tell(const QString& text, const QString& action,
              void (CPollRowsPublisher::*signal)(int, const QString&)) {
        platform::LogDiagnostic(text);
        if (!action.isEmpty()) {
            m_app.LogUserAction(action);
        }
        if (m_pPublisher) {
            emit(m_pPublisher->*signal)(m_nPort, text);
        }
        Feed(signal == &CPollRowsPublisher::PortFailed ? IStationFeed::PortState::Failed
                                                       : IStationFeed::PortState::Polling,
             text);
    }

    void Feed(IStationFeed::PortState state, const QString& text) {
        if (IStationFeed* feed = m_app.StationFeed()) {
            feed->PortStatus(m_nPort, state, text);
        }
    }

    CMainApp& m_app;
    CPortChannel& m_channel;
    int m_nPort;
    CPollRowsPublisher* m_pPublisher;
    State m_state = State::Up;
    Clock::time_point m_nextAttempt{};
    // The units' rows of this outage of the line were made; when they are due again.
    bool m_bAwayMarked = false;
    Clock::time_point m_nextAwayRows{};
};

}  // namespace

bool StartCommandWorker(CMainApp& app, int port, PortOperation operation) {
    if (!app.EnsurePortChannel(port)) {
        return false;
    }
    app.IncrementActiveThreads();
    app.PortIdle(port).Reset();
    auto body = [&app, port, operation = std::move(operation)] {
        RunCommandWorker(app, port, operation);
    };
    if (!StartThread(std::move(body), &app.PortThread(port))) {
        // An earlier worker's entry would pass its old results off as this command's.
        app.PortThread(port) = std::thread::id();
        app.DecrementActiveThreads();
        app.PortIdle(port).Set();
        return false;
    }
    return true;
}

QList<int> StartCommandWorkers(CMainApp& app, const PortOperation& operation) {
    QList<int> started;
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        const CPortChannel* channel = app.Channel(port);
        if (channel && channel->ObservedCount() > 0 && StartCommandWorker(app, port, operation)) {
            started.append(port);
        }
    }
    return started;
}

bool WaitForPortsIdle(CMainApp& app, std::optional<int> limitMinutes,
                      const std::function<void()>& betweenWaits) {
    std::array<const platform::ManualResetEvent*, CMainApp::kPortSlots> events;
    for (int port = 0; port < CMainApp::kPortSlots; ++port) {
        events[port] = &app.PortIdle(port);
    }
    const qint64 start = CommandClockSecs();
    while (!platform::WaitForAll(events, kWaitSliceMs)) {
        if (CommandTimeLimitPassed(start, CommandClockSecs(), limitMinutes)) {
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
    CPortChannel& channel = *app.Channel(port);
    channel.BeginPolling();
    app.IncrementActiveThreads();
    if (!StartThread([&app, port, publisher] { PollThread(app, port, publisher); },
                     &app.PortThread(port))) {
        channel.PollThreadEnded();
        app.DecrementActiveThreads();
        return false;
    }
    return true;
}

void PollThread(CMainApp& app, int port, CPollRowsPublisher* publisher) {
    CPortChannel& channel = *app.Channel(port);
    PolledLine line(app, port, publisher);
    {
        platform::CriticalSectionLock lock(channel.LineLock());
        channel.StaggerPolling();
        // Each row reaches the window and the feed as soon as its reply is decoded.
        channel.SetRowReady([&app, publisher, port](int index, const StateRow& row) {
            if (publisher) {
                emit publisher->RowReady(port, index, row);
            }
            if (IStationFeed* feed = app.StationFeed()) {
                feed->UnitRow(port, app.ReportOf(row));
            }
        });
    }
    bool polling = true;
    while (polling) {
        bool addressedUnits = false;
        {
            platform::CriticalSectionLock lock(channel.LineLock());
            line.Keep();
            channel.PollCycle();
            line.NoteLoss();
            // A line that is away still gives rows: its units cannot be heard, and the window
            // and the feed must not go on showing their last good state.
            const bool rowsMade = channel.IsConfigured() || line.MarkUnitsAway();
            const QList<StateRow>& rows = channel.StateRows();
            addressedUnits = channel.IsConfigured() && !rows.isEmpty();
            if (publisher && rowsMade) {
                emit publisher->RowsReady(port, rows);
            }
            IStationFeed* feed = app.StationFeed();
            if (feed && rowsMade && !rows.isEmpty()) {
                QList<UnitReport> units;
                units.reserve(rows.size());
                for (const StateRow& row : rows) {
                    units.append(app.ReportOf(row));
                }
                feed->PollCycle(port, units);
            }
            polling = channel.IsPolling();
        }
        // A clock broadcast waiting for the line goes first, right after the cycle.
        channel.LetWaitersIn();
        {
            // One unit's recorder read at most between two cycles: a line with many units to
            // catch up keeps every unit's state fresh, and the catch-up takes longer instead.
            platform::CriticalSectionLock lock(channel.LineLock());
            if (channel.IsConfigured()) {
                channel.ServeOneRead();
            }
        }
        // A cycle that talked to nobody (port away, no observed units) would otherwise spin a
        // core; the pause also lets a recorder copy or a clock broadcast in.
        if (polling && !addressedUnits) {
            platform::SleepMs(kIdleCyclePauseMs);
        }
    }
    {
        platform::CriticalSectionLock lock(channel.LineLock());
        channel.SetRowReady(nullptr);
        channel.ResetFirstPollFlags();
        channel.Close();
    }
    channel.PollThreadEnded();
    // Nothing watches the port's units any more: their alarms no longer stand, in every view.
    app.Alarms().EndPolling(port);
    if (publisher) {
        emit publisher->PollingStopped(port);
    }
    if (IStationFeed* feed = app.StationFeed()) {
        feed->PortStatus(port, IStationFeed::PortState::Stopped, QString());
    }
    app.DecrementActiveThreads();
}

bool PollingIsStopping(const CMainApp& app) {
    bool stopping = false;
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        const CPortChannel* channel = app.Channel(port);
        if (!channel || !channel->IsPollThreadRunning()) {
            continue;
        }
        if (!channel->IsStopping()) {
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
    CPortChannel* channel = app.Channel(port);
    if (!channel || !channel->IsConfigured()) {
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
