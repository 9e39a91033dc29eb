#pragma once

#include "platform/OperatorMessages.h"

#include <QString>
#include <optional>

// The action-log entries and the command messages of both front ends, each defined once.
namespace actions {
inline const QString kProgramStart = QStringLiteral("Запуск программы");
inline const QString kProgramExit = QStringLiteral("Выход из прог-мы");
inline const QString kStartPolling = QStringLiteral("Старт опроса");
inline const QString kStopPolling = QStringLiteral("Останов опроса");
inline const QString kSetClocks = QStringLiteral("Установка даты");
inline const QString kResetUnits = QStringLiteral("Сброс ЦБ");
// A polled port's device went away, and came back (no comma: the log's fields are comma-led).
inline QString LineLost(int port) {
    return QStringLiteral("Потеря связи с портом COM%1").arg(port);
}
inline QString LineBack(int port) {
    return QStringLiteral("Восстановление связи с портом COM%1").arg(port);
}
}  // namespace actions

namespace command_texts {
inline const QString kNoObjectSelected = QStringLiteral("Не выбран ни один объект наблюдения !");
inline const QString kTimeLimitExceeded =
    QStringLiteral("Превышен лимит времени при выполнении команды !");
}  // namespace command_texts

// The unit commands of the observation page (and of the command tool).
enum class UnitCommand {
    RequestDate,
    Recorder,
    SetDate,
    WriteByte,
    ResetUnits,
    Dump,
    ClearRecorder,
    Journal,
    // The command tool's alone: the current time to every unit of a line at once.
    SyncClock,
};

// How a command waits for its workers and what it tells the operator at its end.
struct UnitCommandRules {
    // Whole minutes the operator waits at most (the command gives up once more have
    // passed); none: as long as it takes.
    std::optional<int> limitMinutes;
    // Whether the progress bar steps while the command waits.
    bool bProgress = true;
    // Said when every worker has ended; empty: nothing is said.
    QString strSuccess;
    platform::MessageIcon successIcon = platform::MessageIcon::Information;
    // Said when the command could not run on every port it should have.
    QString strFailure;
    platform::MessageIcon failureIcon = platform::MessageIcon::None;
    // Said instead when it was done with no unit at all; empty: strFailure is said.
    QString strNothingDone = QString();
};

const UnitCommandRules& RulesOf(UnitCommand command);
