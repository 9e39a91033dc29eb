#pragma once

#include "app/OperatorTexts.h"
#include "comm/ResultRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// What a unit command came to for one marked unit. The page and the command tool both tell
// the operator from these, never from the channels' result lists.
struct UnitOutcome {
    enum class Kind {
        // The command got through with the unit; its results are below.
        Done,
        // The unit's port could not be used (held by another program, device missing, no
        // worker); strReason says which port and why.
        PortNotOpened,
        // The unit did not answer, or answered with a bad check byte; the operator was told
        // at the time by the failure notice, whose text is strReason.
        Notice,
        // A stop (a termination signal) came before the command reached the unit.
        Skipped,
        // The command went on the unit's port but brought nothing back for it (the line
        // failed under it, a reply could not be read).
        NoResult,
    };

    int nObjectIndex = -1;
    int nId = 0;
    QString strName;
    int nPort = 0;
    int nAddress = 0;
    Kind kind = Kind::NoResult;
    // PortNotOpened: the port and why; Notice: the notice's text; NoResult: what is missing.
    QString strReason;

    // Results of a unit that is done, each for the commands that have it.
    std::optional<ClockResult> clock;
    QList<RecorderEntry> entries;
    QList<DumpRow> dump;
    std::uint16_t wEventCountBefore = 0;
    std::uint16_t wEventCountAfter = 0;

    bool Done() const { return kind == Kind::Done; }
};

// "\"Name\" (порт 1, адрес 3)": how a unit is named in the lines below.
QString UnitOutcomeSubject(const UnitOutcome& outcome);

// The lines that tell what was not done and was not told at the time, in the outcomes' order:
// one line per port that could not be used (its reason, once however many of its units were
// marked), one per unit left out by a stop or without a result. A unit with a failure notice
// has been told already and gets no line.
QStringList UntoldFailures(const QList<UnitOutcome>& outcomes);

// Every unit done.
bool AllDone(const QList<UnitOutcome>& outcomes);
bool AnyDone(const QList<UnitOutcome>& outcomes);
// The failure text of a command that was not done with every unit: "not done" when it was done
// with none and the command has such a text (a partial failure told for nothing done read as
// if some units were reset).
QString FailureTextOf(const UnitCommandRules& rules, const QList<UnitOutcome>& outcomes);

// What a whole command came to, decided here once for both front ends: they only show it.
struct CommandVerdict {
    bool bAllDone = false;
    bool bAnyDone = false;
    // The lines of the units neither done nor told at the time (see UntoldFailures).
    QStringList untold;
    // The command's success text (empty: it says none) and its failure text (FailureTextOf),
    // with their icons.
    QString strSuccess;
    platform::MessageIcon successIcon = platform::MessageIcon::Information;
    QString strFailure;
    platform::MessageIcon failureIcon = platform::MessageIcon::None;
    // The action-log entries the command owes: "Сброс ЦБ" once some unit was reset, never for
    // a reset that reached none.
    QStringList actionLog;

    // The one message told at the end: the success text when every unit is done; otherwise
    // the failure text followed by the untold lines, when there is something to tell (an
    // untold line, or a command with a success text that was not done with every unit).
    // Empty: nothing is said.
    QString Message() const;
    platform::MessageIcon MessageIcon() const {
        return bAllDone && !strSuccess.isEmpty() ? successIcon : failureIcon;
    }
};

CommandVerdict VerdictOf(UnitCommand command, const QList<UnitOutcome>& outcomes);

// The clock readings of the units that are done, in port order and within a port in list
// order: the order in which the results window has always shown them.
QList<ClockResult> ClockReadingsInPortOrder(const QList<UnitOutcome>& outcomes);
