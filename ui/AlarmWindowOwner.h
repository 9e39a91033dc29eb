#pragma once

#include <QPointer>
#include <QWidget>

// What the alarm windows (a port's window, the summary, the line overview) ask of the page
// that keeps them. They know it by this face alone, so that they need not name the page that
// names them.
class IAlarmWindowOwner {
public:
    // The widget of the owner: its window is brought up with an alarm window, and its end
    // ends the windows' calls to it.
    virtual QWidget* OwnerWidget() = 0;
    // Brings up the port's alarm window, restored and raised, with the unit's row selected.
    virtual void ShowUnitRow(int port, int id) = 0;
    virtual void ShowAlarmSummary() = 0;
    virtual void HideAlarmWindow(int port) = 0;
    // A new alarm of a port docked in the console; true when a window was brought up.
    virtual bool AnnounceDockedPort(int port) = 0;
    // Clears the port's run flag and logs the stop when one was set; true when it was.
    virtual bool StopPolling(int port) = 0;
    // A poll thread has ended.
    virtual void OnPollingEnded() = 0;

protected:
    ~IAlarmWindowOwner() = default;
};

// The owner while its widget lives; null (false) before one is given and once it is gone.
class AlarmWindowOwnerRef {
public:
    AlarmWindowOwnerRef(IAlarmWindowOwner* owner = nullptr)  // NOLINT: converts like a pointer
        : m_pOwner(owner), m_pWidget(owner ? owner->OwnerWidget() : nullptr) {}
    IAlarmWindowOwner* get() const { return m_pWidget ? m_pOwner : nullptr; }
    IAlarmWindowOwner* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    IAlarmWindowOwner* m_pOwner;
    QPointer<QWidget> m_pWidget;
};
