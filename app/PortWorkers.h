#pragma once

#include "comm/ResultRecords.h"

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

class CMainApp;
class CPortChannel;
class ClockSetting;

// The workers that talk to units, outside any window. A command worker runs one operation on
// one port under the channel's lock: Open, Configure, the operation, Close; then it lowers the
// busy counter and sets the port's idle event. The operation is handed the channel whether or
// not it opened (a port left closed is not configured) so that it can note why. Its starter
// has reset that event and raised the counter before the worker could run, and takes both
// back when the thread cannot be started.

using PortOperation = std::function<void(CPortChannel&)>;

bool StartCommandWorker(CMainApp& app, int port, PortOperation operation);

// One worker per port, in ascending port order, on every port whose channel exists and has
// observed objects. Returns the ports whose worker started.
QList<int> StartCommandWorkers(CMainApp& app, const PortOperation& operation);

// Waits until all ten idle events are set, in 5 ms slices, calling betweenWaits after each
// slice (the GUI keeps its progress bar and events going there). With a limit of N whole
// minutes it gives up once more than N minutes have passed. True when every port is idle.
bool WaitForPortsIdle(CMainApp& app, std::optional<int> limitMinutes,
                      const std::function<void()>& betweenWaits = {});

// Hands each poll cycle's rows to whoever listens; connections to objects of the GUI thread
// are queued, so the poll thread never waits for the interface.
class CPollRowsPublisher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void RowsReady(int port, const QList<StateRow>& rows);
    // One row of the cycle under way, as soon as its unit's reply is decoded (or missed).
    void RowReady(int port, int index, const StateRow& row);
    // The port could not be opened or set up when polling started, or its device went away
    // (an adapter pulled out); text says which device and why. The poll thread opens the port
    // anew once a second until it is stopped.
    void PortFailed(int port, const QString& text);
    // The port opened after all, or its device that had gone away is back and polling goes
    // on; text says so. The device going away comes as PortFailed.
    void PortRecovered(int port, const QString& text);
    // The poll thread has closed the port; polling of the port has stopped.
    void PollingStopped(int port);
};

// Sets the port's run flag, raises the busy counter and starts PollThread; takes both back
// when the thread cannot be started.
bool StartPolling(CMainApp& app, int port, CPollRowsPublisher* publisher);

// Opens and configures the port, runs poll cycles under the channel's lock until the run flag
// is clear at the end of one, publishing each cycle's rows (while the line is away, its units'
// "Нет связи" rows once a second); then resets the first-poll flags, closes the port and
// lowers the busy counter.
void PollThread(CMainApp& app, int port, CPollRowsPublisher* publisher);

// True while some port's poll thread is finishing its last cycle after its run flag was
// cleared, and no port is polled any more.
bool PollingIsStopping(const CMainApp& app);

// One clock broadcast on a polled port, under the channel's lock. 1 when the port has no
// configured channel, else 0. Not counted as busy.
int TimeSyncThread(CMainApp& app, int port, ClockSetting& clock);
bool StartTimeSync(CMainApp& app, int port, ClockSetting& clock);
