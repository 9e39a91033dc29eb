#pragma once

#include "app/CMainApp.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QFile>

// An application context over the simulator's lines (the scenario given), with COM2 mapped to
// a device that does not exist, beeps silenced and operator messages collected.
struct WorkerBench {
    explicit WorkerBench(const QByteArray& scenario) : sim(dir.Path(), scenario) {
        QFile map(dir.FilePath("Tavolin_01.ports"));
        if (!map.open(QIODevice::Append)) {
            qFatal("cannot extend the port map");
        }
        map.write("COM2=" + dir.FilePath("missing").toLocal8Bit() + "\n");
        map.close();
        platform::PortMap::Reload();
        previousBeep = platform::SetBeepHandler([](int, int) {});
        app.SetDataDirectory(dir.Path());
    }
    ~WorkerBench() { platform::SetBeepHandler(previousBeep); }
    WorkerBench(const WorkerBench&) = delete;
    WorkerBench& operator=(const WorkerBench&) = delete;

    // Marks a new object at the port and address for observation, as the page does.
    void Observe(int port, int address) {
        const int index = app.AddObject(port, address, QStringLiteral("Объект %1").arg(address));
        app.SetObjectObserved(index, 1);
        app.EnsurePortChannel(port);
        app.Channel(port)->ChangeObservedCount(true);
    }

    TempWorkDir dir;
    MessageCollector messages;
    SimProcess sim;
    CMainApp app;
    platform::BeepHandler previousBeep;
};
