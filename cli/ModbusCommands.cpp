// tavolin-cli modbus-map: the Modbus server's register map, with the places of the station's
// objects.
#include "app/CMainApp.h"
#include "cli/CliCommon.h"
#include "modbus/RegisterMap.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace cli {
namespace {

using Options = QMap<QString, QString>;

// "1000 + место", "8000 + 2 × место", "30010 + порт", "30100".
QString Place(const modbus::Field& field) {
    // A two-word field takes two registers per place, so its step is doubled: base 8000 with two
    // words prints "8000 + 2 × место". Any other word count leaves the step empty.
    const QString step = field.nWords == 2 ? QStringLiteral("2 × ") : QString();
    switch (field.scope) {
        case modbus::Scope::Unit:
            return QStringLiteral("%1 + %2место").arg(field.nBase).arg(step);
        case modbus::Scope::Port:
            return QStringLiteral("%1 + %2порт").arg(field.nBase).arg(step);
        // A station-wide field has nothing to add to its base, so it leaves the switch and the
        // bare number is returned.
        case modbus::Scope::Station:
            break;
    }
    return QString::number(field.nBase);
}

int PrintModbusMap(Context& context, const QStringList&, const Options&) {
    // A failed load does not stop the command: the map is printed with the objects the application
    // holds, and the failure is told by the exit code at the end.
    const bool loaded = context.app.LoadObjects();
    QList<QStringList> rows;
    QJsonArray fields;
    for (const modbus::Field& field : modbus::Fields()) {
        rows.append({Place(field), QString::fromLatin1(field.name),
                     QString::number(field.nWords * 16), QString::fromUtf8(field.description)});
        fields.append(
            QJsonObject{{QStringLiteral("name"), QString::fromLatin1(field.name)},
                        {QStringLiteral("base"), field.nBase},
                        {QStringLiteral("bits"), field.nWords * 16},
                        {QStringLiteral("description"), QString::fromUtf8(field.description)}});
    }
    QList<QStringList> objects;
    QJsonArray objectItems;
    for (const ObservationObject& object : context.app.Objects()) {
        // An object whose port and address have no place gets nullopt here: "-" in the table, null
        // for its slot in the JSON. By the formula printed below, port 2 with address 5 is (2 - 1)
        // × 32 + 5 = 37, so a one-word unit field at base 1000 is at 1037.
        const std::optional<int> slot = modbus::UnitSlot(object.nPort, object.nAddress);
        QStringList row{QString::number(object.nId), QString::number(object.nPort),
                        QString::number(object.nAddress), object.Name(),
                        slot ? QString::number(*slot) : QStringLiteral("-")};
        QJsonObject registers;
        // Port and station fields are left out because they do not belong to one object. Without a
        // slot the set of registers stays empty.
        for (const modbus::Field& field : modbus::Fields()) {
            if (field.scope == modbus::Scope::Unit && slot) {
                registers.insert(QString::fromLatin1(field.name), field.Register(*slot));
            }
        }
        // These names must match names in modbus::Fields() and stand in the order of the last four
        // table headings. A name that is not found would read as register 0 instead of failing.
        for (const char* name : {"state", "event_code", "alarm_active", "no_connection"}) {
            row.append(slot ? QString::number(registers.value(QLatin1String(name)).toInt())
                            : QStringLiteral("-"));
        }
        objects.append(row);
        objectItems.append(
            QJsonObject{{QStringLiteral("id"), object.nId},
                        {QStringLiteral("port"), object.nPort},
                        {QStringLiteral("address"), object.nAddress},
                        {QStringLiteral("name"), object.Name()},
                        {QStringLiteral("slot"), slot ? QJsonValue(*slot) : QJsonValue()},
                        {QStringLiteral("registers"), registers}});
    }
    // JSON mode returns before any of the text below, so the output stays one document that a
    // script can parse.
    if (context.json) {
        const QJsonObject map{{QStringLiteral("registers"), fields},
                              {QStringLiteral("objects"), objectItems},
                              {QStringLiteral("size"), modbus::MapSize()}};
        context.out << QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Indented));
        return loaded ? kExitOk : kExitFailed;
    }
    // Registers count from 0, so the last one is the size less one: a map of 100 registers ends at
    // 99.
    context.out << "Регистры с 0 (у mbpoll -r на 1 больше): входные (04) и хранения (03) "
                   "одинаковы; дискретный вход (02) n равен 1, когда регистр n не 0.\n"
                   "место = (порт - 1) × 32 + адрес; 32-битные значения: старшее слово первым; "
                   "регистры между полями читаются как 0, за "
                << modbus::MapSize() - 1 << " - исключение 02.\n\n";
    PrintTable(context.out,
               {QStringLiteral("Регистр"), QStringLiteral("Поле"), QStringLiteral("Бит"),
                QStringLiteral("Значение")},
               rows);
    context.out << "\nОбъекты станции:\n";
    PrintTable(context.out,
               {QStringLiteral("Ид"), QStringLiteral("Порт"), QStringLiteral("Адрес"),
                QStringLiteral("Имя"), QStringLiteral("Место"), QStringLiteral("state"),
                QStringLiteral("event_code"), QStringLiteral("alarm_active"),
                QStringLiteral("no_connection")},
               objects);
    return loaded ? kExitOk : kExitFailed;
}

}  // namespace

// The handler takes no positional arguments, hence the two zeros; it learns of --json from the
// context, not from its options.
void AddModbusCommands(Dispatcher& dispatcher) {
    dispatcher.Add({{"modbus-map"},
                    QStringLiteral("[--json]"),
                    QStringLiteral("карта регистров сервера Modbus и места объектов "
                                   "ObjectsConfig.dat в ней"),
                    Access::None,
                    {},
                    0,
                    0,
                    PrintModbusMap},
                   FolderUse::Existing);
}

}  // namespace cli
