#pragma once

#include "sim/UnitBus.h"

#include <QString>
#include <QStringList>

namespace sim {

// What the control commands act on: the simulator, or a fake in tests.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    // A line by its name (letter case ignored) or its port number; nullptr when unknown.
    virtual UnitBus* Bus(const QString& line) = 0;
    virtual QStringList LineNames() const = 0;
    // Sends bytes on the line at once, as noise between frames.
    virtual bool SendNoise(const QString& line, const Frame& bytes) = 0;
    // Takes the line away as a pulled USB adapter does (its device disappears and an open one
    // fails), or brings it back at the same path. Empty on success, else why not.
    virtual QString SetPlugged(const QString& line, bool plugged) = 0;
    virtual void RequestQuit() = 0;
};

// The control commands, one per line of text, as --help lists them.
extern const char* const kControlCommandsHelp;

// Runs one command; the answer is one line beginning "ok" or "error:".
QString ExecuteControlCommand(ControlTarget& target, const QString& command);

}  // namespace sim
