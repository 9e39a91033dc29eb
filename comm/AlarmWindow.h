#pragma once

// What the communication code and the object list need of a port's alarm window. The window
// itself is a GUI class; it implements this so that comm/ and the context never include a
// widget header. Programs without windows (the command tool) simply have none.
class IAlarmWindow {
public:
    virtual ~IAlarmWindow() = default;

    // The window's m_nRowCount follows the number of observed objects of its port.
    virtual void ChangeRowCount(int delta) = 0;
};
