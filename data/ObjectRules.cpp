/*
 * Checks an object's port, address and name and answers with the operator's message, or nullopt
 * when there is nothing to object to. RowProblem turns one typed row's texts into numbers, runs
 * the checks in a fixed order and stops at the first failure, so one message comes back at a time.
 */
#include "data/ObjectRules.h"

namespace object_rules {

std::optional<QString> PortProblem(int port) {
    return port < 1 || port > 9 ? std::optional<QString>(kBadPort) : std::nullopt;
}

std::optional<QString> AddressProblem(int address) {
    return address < 0 || address > 31 ? std::optional<QString>(kBadAddress) : std::nullopt;
}

std::optional<QString> NameProblem(const QString& name) {
    if (name.isEmpty()) {
        return kNoName;
    }
    return ObjectNameProblem(name);
}

// toInt fails on overflow and on stray characters: " 12 " gives 12, while "3a" and an empty text
// give nullopt.
std::optional<int> WholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> RowProblem(const ObjectRow& row, const QList<ObservationObject>& others) {
    if (row.nId < 1) {
        return QStringLiteral("Индекс объекта должен быть больше нуля !");
    }
    // A text that is no whole number is no port or address either.
    const std::optional<int> port = WholeNumber(row.strPort);
    // 0 lies outside 1..9, so a text without a number ends here, as -1 does for the address below;
    // *port and *address in the loop rely on that.
    if (std::optional<QString> problem = PortProblem(port.value_or(0))) {
        return problem;
    }
    const std::optional<int> address = WholeNumber(row.strAddress);
    if (std::optional<QString> problem = AddressProblem(address.value_or(-1))) {
        return problem;
    }
    if (std::optional<QString> problem = NameProblem(row.strName)) {
        return problem;
    }
    for (const ObservationObject& other : others) {
        if (other.nId == row.nId) {
            return QStringLiteral("Объект с индексом %1 уже есть !").arg(row.nId);
        }
        if (other.nPort == *port && other.nAddress == *address) {
            return QStringLiteral("Порт %1, адрес %2 уже занят объектом %3 !")
                .arg(*port)
                .arg(*address)
                .arg(other.nId);
        }
    }
    return std::nullopt;
}

}  // namespace object_rules
