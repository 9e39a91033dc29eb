/*
 * Turns the per-unit outcomes of a command into what the operator is told. VerdictOf combines the
 * outcomes with the command's rules into a CommandVerdict, and Message then picks the final text
 * from that verdict alone. The functions keep no state and only read the outcomes, so they can be
 * called in any order.
 */
#include "app/CommandOutcome.h"

#include "app/OperatorTexts.h"

#include <QSet>
#include <algorithm>

QString UnitOutcomeSubject(const UnitOutcome& outcome) {
    return QStringLiteral("\"%1\" (порт %2, адрес %3)")
        .arg(outcome.strName, QString::number(outcome.nPort), QString::number(outcome.nAddress));
}

QStringList UntoldFailures(const QList<UnitOutcome>& outcomes) {
    QStringList lines;
    QSet<int> portsTold;
    for (const UnitOutcome& outcome : outcomes) {
        switch (outcome.kind) {
            case UnitOutcome::Kind::Done:
            case UnitOutcome::Kind::Notice:
                break;
            case UnitOutcome::Kind::PortNotOpened:
                // Units on one port share the cause, so only the first adds its reason: three
                // marked units on a port that did not open give one line.
                if (!portsTold.contains(outcome.nPort)) {
                    portsTold.insert(outcome.nPort);
                    lines.append(outcome.strReason);
                }
                break;
            case UnitOutcome::Kind::Skipped:
                lines.append(QStringLiteral("Объект %1: не выполнено, команда прервана")
                                 .arg(UnitOutcomeSubject(outcome)));
                break;
            case UnitOutcome::Kind::NoResult:
                lines.append(QStringLiteral("Объект %1: %2")
                                 .arg(UnitOutcomeSubject(outcome),
                                      outcome.strReason.isEmpty() ? QStringLiteral("нет результата")
                                                                  : outcome.strReason));
                break;
        }
    }
    return lines;
}

// An empty list counts as all done, while AnyDone is false for it.
bool AllDone(const QList<UnitOutcome>& outcomes) {
    return std::all_of(outcomes.begin(), outcomes.end(),
                       [](const UnitOutcome& outcome) { return outcome.Done(); });
}

bool AnyDone(const QList<UnitOutcome>& outcomes) {
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const UnitOutcome& outcome) { return outcome.Done(); });
}

QList<ClockResult> ClockReadingsInPortOrder(const QList<UnitOutcome>& outcomes) {
    // These pointers go into outcomes, which outlives them; sorting them avoids moving whole
    // outcomes with their entries and dumps.
    QList<const UnitOutcome*> read;
    for (const UnitOutcome& outcome : outcomes) {
        if (outcome.Done() && outcome.clock) {
            read.append(&outcome);
        }
    }
    // The sort must be stable to keep list order within a port: ports 2, 1, 2 come out as the
    // second reading, then the first, then the third.
    std::stable_sort(read.begin(), read.end(), [](const UnitOutcome* a, const UnitOutcome* b) {
        return a->nPort < b->nPort;
    });
    QList<ClockResult> readings;
    for (const UnitOutcome* outcome : read) {
        readings.append(*outcome->clock);
    }
    return readings;
}

CommandVerdict VerdictOf(UnitCommand command, const QList<UnitOutcome>& outcomes) {
    const UnitCommandRules& rules = RulesOf(command);
    CommandVerdict verdict;
    verdict.bAllDone = AllDone(outcomes);
    verdict.bAnyDone = AnyDone(outcomes);
    verdict.untold = UntoldFailures(outcomes);
    verdict.strSuccess = rules.strSuccess;
    verdict.successIcon = rules.successIcon;
    verdict.strFailure = FailureTextOf(rules, outcomes);
    verdict.failureIcon = rules.failureIcon;
    if (command == UnitCommand::ResetUnits && verdict.bAnyDone) {
        verdict.actionLog.append(actions::kResetUnits);
    }
    return verdict;
}

QString CommandVerdict::Message() const {
    if (!strSuccess.isEmpty() && bAllDone) {
        return strSuccess;
    }
    // Silent when a command without a success text has nothing untold, for example when its only
    // failure was a Notice. With a success text the same case gives the failure text alone.
    if (untold.isEmpty() && (strSuccess.isEmpty() || bAllDone)) {
        return {};
    }
    return (QStringList{strFailure} + untold).join(u'\n');
}

QString FailureTextOf(const UnitCommandRules& rules, const QList<UnitOutcome>& outcomes) {
    return !rules.strNothingDone.isEmpty() && !AnyDone(outcomes) ? rules.strNothingDone
                                                                 : rules.strFailure;
}
