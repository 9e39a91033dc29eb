#pragma once

#include "sim/Simulator.h"

#include <QStringList>
#include <optional>

namespace sim {

struct CommandLine {
    Scenario scenario;
    SimulatorOptions options;
    bool bHelp = false;
    // --send: one command to the running simulator at options.strControlPath; nothing is
    // simulated.
    QString strSend;
};

// Reads the options (argument 0 is the program) and the scenario file they name; on failure
// error says why.
std::optional<CommandLine> ParseCommandLine(const QStringList& arguments, QString* error);

// Everything --help prints: options, scenario format, control commands.
QString HelpText();

}  // namespace sim
