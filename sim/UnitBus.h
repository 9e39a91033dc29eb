#pragma once

#include "sim/SimUnit.h"

#include <map>
#include <optional>

namespace sim {

// The units on one line, by address. Pure logic: a recognised request goes in, the reply (if
// any unit sends one) comes out.
class UnitBus {
public:
    // Replaces a unit at the same address. False for an address outside 0..31.
    bool AddUnit(const SimUnit& unit);
    bool RemoveUnit(int address);
    SimUnit* Unit(int address);
    const std::map<int, SimUnit>& Units() const { return m_units; }

    struct Result {
        // What the request asked and who acted on it.
        QString strRequestMeaning;
        std::optional<Outgoing> reply;
    };
    // A set-clock to address 0 is applied by every unit that hears it and answered by none;
    // any other request goes to the unit at its address, if one is there and hears it.
    Result Handle(std::span<const Byte> request);

private:
    std::map<int, SimUnit> m_units;
};

}  // namespace sim
