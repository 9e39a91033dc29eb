#pragma once

#include "data/ObservationObject.h"

#include <QList>
#include <QString>
#include <optional>

// What an observation object's port, address and name may be: the rules of the objects page
// and of `tavolin-cli objects`, with the operator's messages.
namespace object_rules {

inline const QString kBadPort = QStringLiteral("Неправильный номер порта !");
inline const QString kBadAddress = QStringLiteral("Неправильный адрес объекта !");
inline const QString kNoName = QStringLiteral("Незадано название объекта !");

std::optional<QString> PortProblem(int port);        // 1..9
std::optional<QString> AddressProblem(int address);  // 0..31
// Not empty, no control characters, at most 27 bytes of Windows-1251.
std::optional<QString> NameProblem(const QString& name);

// The number a text holds as a whole (blanks around it allowed), or nullopt.
std::optional<int> WholeNumber(const QString& text);

// One object as a command gives it, checked against the objects it joins (others, the object
// itself left out): the page's rules, an identifier above zero and not taken, and a port and
// address no other object answers on.
struct ObjectRow {
    int nId = 0;
    QString strPort;
    QString strAddress;
    QString strName;
};
std::optional<QString> RowProblem(const ObjectRow& row, const QList<ObservationObject>& others);

}  // namespace object_rules
