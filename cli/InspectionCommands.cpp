// objects list, rules list: the stores as the workstation loads them.
#include "app/CMainApp.h"
#include "cli/CliCommon.h"

#include <QJsonObject>
#include <QMap>

namespace cli {
namespace {

using Options = QMap<QString, QString>;

int ListObjects(Context& context, const QStringList&, const Options&) {
    const bool loaded = context.app.LoadObjects();
    QList<QStringList> rows;
    QJsonArray items;
    for (const ObservationObject& object : context.app.m_arrObjects) {
        rows.append({QString::number(object.nId), QString::number(object.nPort),
                     QString::number(object.nAddress), object.Name(),
                     QString::number(object.wEventCount)});
        items.append(QJsonObject{{QStringLiteral("id"), object.nId},
                                 {QStringLiteral("port"), object.nPort},
                                 {QStringLiteral("address"), object.nAddress},
                                 {QStringLiteral("name"), object.Name()},
                                 {QStringLiteral("eventCount"), object.wEventCount}});
    }
    PrintList(context,
              {QStringLiteral("Ид"), QStringLiteral("Порт"), QStringLiteral("Адрес"),
               QStringLiteral("Имя"), QStringLiteral("События")},
              rows, items);
    return loaded ? kExitOk : kExitFailed;
}

int ListRules(Context& context, const QStringList&, const Options&) {
    const bool loaded = context.app.LoadRules();
    QList<QStringList> rows;
    QJsonArray items;
    for (const EventRule& rule : context.app.m_arrRules) {
        rows.append({QString::number(rule.nId), QString::number(rule.nLS),
                     QString::number(rule.nMTZ), rule.strMessage});
        items.append(QJsonObject{{QStringLiteral("id"), rule.nId},
                                 {QStringLiteral("ls"), rule.nLS},
                                 {QStringLiteral("mtz"), rule.nMTZ},
                                 {QStringLiteral("message"), rule.strMessage}});
    }
    PrintList(context,
              {QStringLiteral("Ид"), QStringLiteral("ЛС"), QStringLiteral("МТЗ"),
               QStringLiteral("Сообщение")},
              rows, items);
    return loaded ? kExitOk : kExitFailed;
}

}  // namespace

void AddInspectionCommands(Dispatcher& dispatcher) {
    dispatcher.Add({{"objects", "list"},
                    QStringLiteral("[--json]"),
                    QStringLiteral("объекты наблюдения из ObjectsConfig.dat"),
                    Access::None,
                    {},
                    0,
                    0,
                    ListObjects});
    dispatcher.Add({{"rules", "list"},
                    QStringLiteral("[--json]"),
                    QStringLiteral("правила событий из Rules.txt"),
                    Access::None,
                    {},
                    0,
                    0,
                    ListRules});
}

}  // namespace cli
