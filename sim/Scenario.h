#pragma once

#include "sim/UnitBus.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace sim {

// One line of the simulator: its name (COM1..COM9 names give the port of the map), where the
// pseudo-terminal is published, or the real device used instead, and its units.
struct LineSetup {
    QString strName;
    // 1..9 for the workstation's port map; 0 keeps the line out of the map.
    int nPort = 0;
    // Symlink to the pseudo-terminal's slave, relative to the working directory unless absolute.
    QString strLink;
    // A real serial device to serve instead of a pseudo-terminal.
    QString strDevice;
    UnitBus bus;
};

// A control command to run at a time after start.
struct ScriptStep {
    int nAtMs = 0;
    QString strCommand;
};

struct Scenario {
    bool bWireTime = false;
    std::vector<LineSetup> lines;
    std::vector<ScriptStep> script;
};

// The port number of a line name "COM1".."COM9", else 0.
int PortOfLineName(const QString& name);
// A line with defaults for its name: port from the name, link "dev/<name>".
LineSetup DefaultLine(const QString& name);

// Reads a scenario (JSON, described in the simulator's --help); on failure error says where.
std::optional<Scenario> ParseScenario(const QByteArray& json, QString* error);

// A line from the command line: "COM1" (one unit at address 1) or "COM1:1-3,7".
std::optional<LineSetup> ParseLineSpec(const QString& spec, QString* error);
// "1-3,7" -> 1 2 3 7; empty on any address outside 0..31 or a malformed list.
std::vector<int> ParseAddressList(const QString& list);

// "2007-03-14T10:22:05" (seconds optional) as a unit's wall time.
std::optional<QDateTime> ParseWallTime(const QString& text);

}  // namespace sim
