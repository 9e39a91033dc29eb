#pragma once

#include "comm/ResultRecords.h"

#include <QString>

namespace testing_rows {

// A unit's row as polling makes it, named "Ячейка <id>"; the time and message are the
// caller's to set where they matter.
inline StateRow UnitRow(int id, const QString& state, int eventCode = 0, bool linkFault = false,
                        const QString& time = QString(), const QString& message = QString()) {
    StateRow row;
    row.nId = id;
    row.strName = QStringLiteral("Ячейка %1").arg(id);
    row.strState = state;
    row.nEventCode = eventCode;
    row.bLinkFault = linkFault;
    row.strTime = time;
    row.strMessage = message;
    return row;
}

}  // namespace testing_rows
