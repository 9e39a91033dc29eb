#pragma once

// A port channel wired to tavolin-sim for one test: the simulator's lines are published in a
// temporary working directory, the channel opens COM1 through its port map, and the objects,
// rules and journal writes live in a FakeCommContext.

#include "comm/AlarmWindow.h"
#include "comm/CPortChannel.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "tests/support/FakeCommContext.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/PortChannelProbe.h"
#include "tests/support/RecordingAlarmWindow.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QPair>
#include <memory>
#include <mutex>

class BeepRecorder {
public:
    BeepRecorder() {
        m_previous = platform::SetBeepHandler([this](int hz, int ms) {
            std::lock_guard lock(m_mutex);
            m_beeps.append({hz, ms});
        });
    }
    ~BeepRecorder() { platform::SetBeepHandler(m_previous); }
    // The tones asked for so far: those still queued are played first.
    QList<QPair<int, int>> Take() {
        platform::WaitForQueuedTones();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_beeps, {});
    }

private:
    std::mutex m_mutex;
    QList<QPair<int, int>> m_beeps;
    platform::BeepHandler m_previous;
};

struct CommTestBench {
    // units: the JSON array of the scenario's COM1 units.
    explicit CommTestBench(const QByteArray& unitsJson, int port = 1)
        : sim(dir.Path(),
              R"({"lines": [{"name": "COM1", "port": 1, "units": )" + unitsJson + "}]}"),
          channel(port, &context) {
        platform::PortMap::Reload();
        channel.SetAlarmWindow(&window);
    }

    bool OpenLine() { return channel.Open() && channel.Configure(); }

    // The results of a new unit command: each operation of a test starts from none, as each
    // command of the program does.
    CommandResults& Fresh() {
        results = CommandResults();
        return results;
    }

    // One poll cycle as the poll thread runs it: under the channel's lock, with the read due
    // next (one at most) right after it.
    QList<StateRow> Cycle() {
        platform::CriticalSectionLock lock(channel.LineLock());
        channel.PollCycle();
        const QList<StateRow> rows = channel.StateRows();
        channel.ServeOneRead();
        return rows;
    }
    // The cycle alone, and the read between cycles alone.
    QList<StateRow> PollOnly() {
        platform::CriticalSectionLock lock(channel.LineLock());
        channel.PollCycle();
        return channel.StateRows();
    }
    bool ServeRead() {
        platform::CriticalSectionLock lock(channel.LineLock());
        return channel.ServeOneRead();
    }
    // The unit at the address as after a quiet spell: its counter read, and a reply without a
    // flag since, so that its next flag is exactly one new event.
    void Steady(int address) {
        CPortChannelProbe::FirstPoll(channel)[size_t(address)] = 0;
        CPortChannelProbe::UnitEvents(channel, address).trust = event_accounting::Trust::Synced;
    }

    QList<QByteArray> RequestBytes() const {
        QList<QByteArray> bytes;
        for (const SimProcess::Frame& frame : sim.Requests()) {
            bytes.append(frame.bytes);
        }
        return bytes;
    }

    TempWorkDir dir;
    MessageCollector messages;
    BeepRecorder beeps;
    SimProcess sim;
    FakeCommContext context;
    RecordingAlarmWindow window;
    CPortChannel channel;
    CommandResults results;
};
