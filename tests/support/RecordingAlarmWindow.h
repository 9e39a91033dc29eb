#pragma once

#include "comm/AlarmWindow.h"

#include <atomic>

// An alarm window that only counts what the code asked of it.
class RecordingAlarmWindow : public IAlarmWindow {
public:
    explicit RecordingAlarmWindow(int port = 0) : m_nPort(port) {}
    void ChangeRowCount(int delta) override { m_nRowCount += delta; }
    void Raise() override { ++m_nRaised; }

    int m_nPort;
    int m_nRowCount = 0;
    std::atomic<int> m_nRaised{0};
};
