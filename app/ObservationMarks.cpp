/*
 * Keeps the station's count of marked objects, the port's observed count and the alarm window's
 * rows in step with each mark. Nothing here checks whether an object is marked already, so each
 * call must be a real change, or the counts drift from the flags.
 */
#include "app/ObservationMarks.h"

#include "app/CMainApp.h"
#include "comm/AlarmWindow.h"

namespace {

bool IsPort(int port) {
    return port >= CMainApp::kFirstPort && port <= CMainApp::kLastPort;
}

}  // namespace

void MarkObjectObserved(CMainApp& app, int index) {
    const int port = app.SetObjectObserved(index, 1);
    ++app.m_nSelectedObjects;
    if (!IsPort(port)) {
        return;
    }
    app.EnsurePortChannel(port);
    CPortChannel& channel = *app.Channel(port);
    channel.ChangeObservedCount(true);
    // The window is created once per channel; with no factory set, the channel does without one.
    if (!channel.AlarmWindow() && app.m_fnCreateAlarmWindow) {
        channel.SetAlarmWindow(app.m_fnCreateAlarmWindow(port));
    }
    if (IAlarmWindow* window = channel.AlarmWindow()) {
        window->ChangeRowCount(+1);
    }
}

void UnmarkObjectObserved(CMainApp& app, int index) {
    const int port = app.SetObjectObserved(index, 0);
    // Not observed, its alarm stands no more.
    if (IsPort(port)) {
        // Comes before the channel check below, so the alarm ends even on a port without a
        // channel.
        app.Alarms().EndPolling(port, app.GetObjectId(index));
    }
    if (app.m_nSelectedObjects > 0) {
        --app.m_nSelectedObjects;
    }
    if (!IsPort(port) || !app.Channel(port)) {
        return;
    }
    CPortChannel& channel = *app.Channel(port);
    channel.ChangeObservedCount(false);
    if (IAlarmWindow* window = channel.AlarmWindow()) {
        window->ChangeRowCount(-1);
    }
}
