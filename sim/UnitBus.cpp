/*
 * Routes a request to the units on one line and collects at most one reply. Handle asks the
 * addressed unit whether it hears the request, lets it execute, then passes the reply through the
 * unit's faults. Broadcast clock setting visits every unit and yields no reply.
 */
#include "sim/UnitBus.h"

#include "sim/LineParser.h"

namespace sim {

using namespace protocol;

bool UnitBus::AddUnit(const SimUnit& unit) {
    if (unit.Address() < 0 || unit.Address() > kMaxAddress) {
        return false;
    }
    // The unit is copied in, so later changes must go through the pointer that Unit returns.
    m_units.insert_or_assign(unit.Address(), unit);
    return true;
}

bool UnitBus::RemoveUnit(int address) {
    return m_units.erase(address) > 0;
}

SimUnit* UnitBus::Unit(int address) {
    auto it = m_units.find(address);
    return it == m_units.end() ? nullptr : &it->second;
}

UnitBus::Result UnitBus::Handle(std::span<const Byte> request) {
    Result result;
    result.strRequestMeaning = DescribeRequest(request);
    // Command and address take the first two bytes; anything shorter is described but not
    // executed.
    if (request.size() < 2) {
        return result;
    }
    if (request[0] == kSetClock && request[1] == kBroadcastAddress) {
        int applied = 0;
        for (auto& [address, unit] : m_units) {
            if (unit.Hears()) {
                unit.Execute(request);
                ++applied;
            }
        }
        result.strRequestMeaning += QStringLiteral(" (applied by %1 units)").arg(applied);
        return result;
    }
    SimUnit* unit = Unit(request[1]);
    if (!unit) {
        result.strRequestMeaning += QStringLiteral(" (no such unit)");
        return result;
    }
    if (!unit->Hears()) {
        result.strRequestMeaning += QStringLiteral(" (not heard: fault)");
        return result;
    }
    std::optional<Frame> reply = unit->Execute(request);
    if (reply) {
        // Described before Disturb, while the bytes are still whole; a fault's own text follows in
        // brackets.
        const QString meaning = DescribeReply(request[0], *reply);
        Outgoing out = unit->Disturb(std::move(*reply));
        out.strMeaning = out.strMeaning.isEmpty()
                             ? meaning
                             : meaning + QStringLiteral(" (") + out.strMeaning + u')';
        result.reply = std::move(out);
    }
    return result;
}

}  // namespace sim
