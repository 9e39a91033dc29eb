#pragma once

#include "comm/LinkQuality.h"
#include "data/JournalRow.h"

#include <QList>
#include <QString>

// The records that carry what units answered, from the communication code to the journals
// and the windows. Plain values: a copy owns its texts.

struct StateRow {
    int nId = 0;
    QString strName;
    QString strState;
    int nEventCode = 0;
    QString strMessage;
    QString strTime;
    // The unit's link failed: "Нет связи" or "Ошиб.КС" stands in the state.
    bool bLinkFault = false;
    // How the unit's link has done, as of this row.
    LinkStats link;

    void Clear() { *this = StateRow(); }
    bool operator==(const StateRow&) const = default;
};

struct ClockResult {
    int nId = 0;
    QString strName;
    QString strDateTime;

    void Clear() { *this = ClockResult(); }
    bool operator==(const ClockResult&) const = default;
};

struct RecorderEntry {
    int nId = 0;
    QString strName;
    QString strState;
    QString strMessage;
    QString strTime;

    void Clear() { *this = RecorderEntry(); }
    bool operator==(const RecorderEntry&) const = default;
};

// The journal lines of a row met by polling or a reset and of a recorder entry.
inline JournalRow JournalRowOf(const StateRow& row) {
    return JournalRow::Event(row.nId, row.strName, row.strMessage, row.strState, row.strTime);
}
inline JournalRow JournalRowOf(const RecorderEntry& entry) {
    return JournalRow::Recorder(entry.nId, entry.strName, entry.strState, entry.strMessage,
                                entry.strTime);
}

struct DumpRow {
    int nId = 0;
    QString strOffset;
    QString strByte0;
    QString strByte1;
    QString strByte2;
    QString strByte3;

    void Clear() { *this = DumpRow(); }
    bool operator==(const DumpRow&) const = default;
};

struct CommErrorNotice {
    static constexpr int kBadCheckByte = 1;
    static constexpr int kNoReply = 10;

    int nAddress = 0;
    QString strName;
    int nCode = 0;
    int nPort = 0;

    void Clear() { *this = CommErrorNotice(); }
    bool operator==(const CommErrorNotice&) const = default;
    // What the operator is told of it.
    QString Text() const;
};
