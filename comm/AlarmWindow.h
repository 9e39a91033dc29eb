#pragma once

// What the communication code and the object list need of a port's alarm window. The window
// itself is a GUI class; it implements this so that comm/ and the context never include a
// widget header. Programs without windows (the command tool) simply have none.
class IAlarmWindow {
public:
    virtual ~IAlarmWindow() = default;

    // The window's m_nRowCount follows the number of observed objects of its port.
    virtual void ChangeRowCount(int delta) = 0;
    // Brings the window up on an alarm. Called from the poll thread: implementations hand it
    // to the GUI thread and never wait for it.
    virtual void Raise() = 0;
};
