#pragma once

#include <QColor>

// The colours of a unit's state, shared by the alarm windows and the line overview so that
// one state looks the same everywhere.
namespace alarm_colours {

inline const QColor kAlarm(255, 0, 0);
inline const QColor kQuiet(0, 0, 0);
inline const QColor kDegradedLink(255, 200, 80);
// A unit that cannot be heard (or is heard garbled): an alarm of its own kind, told from a
// healthy row and from a degraded link without colour by its state text.
inline const QColor kLinkAlarm(150, 0, 170);

}  // namespace alarm_colours
