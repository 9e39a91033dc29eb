// objects add|edit|del|import: the objects page's edits from the command line, with its rules
// and messages, saved the way the page saves (only this run's edits). The file is read,
// checked and saved under one hold of its lock: two commands at once take turns, so neither
// checks a list the other is changing.
#include "app/CMainApp.h"
#include "cli/CliCommon.h"
#include "data/ObjectRules.h"
#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

namespace cli {
namespace {

using Options = QMap<QString, QString>;
using object_rules::ObjectRow;

// The objects file held for one command, and the list as it was read under the hold.
struct HeldObjects {
    explicit HeldObjects(Context& context) : file(context.app.ObjectsFilePath()) {}

    objects_file::LockedFile file;
    QList<ObservationObject> baseline;
};

void TellSaveFailure(Context& context, const QString& error) {
    context.err << objects_file::kWriteError << '\n' << error << '\n';
}

// The objects as the file holds them now, read under the hold; a missing file is a station
// without objects yet.
bool LoadObjects(Context& context, HeldObjects& held) {
    if (!held.file.IsReady()) {
        TellSaveFailure(context, held.file.ErrorText());
        return false;
    }
    // Read here rather than by CMainApp::LoadObjects: nothing on the way may take the file's
    // lock a second time, which would wait for this hold forever.
    const QString path = context.app.ObjectsFilePath();
    if (QFile::exists(path) &&
        !objects_file::Load(path, context.app.m_arrObjects, context.app.m_nMaxObjectId)) {
        return false;
    }
    held.baseline = context.app.m_arrObjects;
    return true;
}

int NextId(const CMainApp& app) {
    QSet<int> used;
    for (const ObservationObject& object : app.m_arrObjects) {
        used.insert(object.nId);
    }
    return CMainApp::NextFreeId(app.m_nMaxObjectId, used);
}

int IndexOf(const CMainApp& app, int id) {
    for (int index = 0; index < app.m_arrObjects.size(); ++index) {
        if (app.m_arrObjects[index].nId == id) {
            return index;
        }
    }
    return -1;
}

QList<ObservationObject> AllBut(const QList<ObservationObject>& objects, int index) {
    QList<ObservationObject> others = objects;
    if (index >= 0) {
        others.removeAt(index);
    }
    return others;
}

QString Describe(const ObservationObject& object) {
    return QStringLiteral("%1 (COM%2, адрес %3, \"%4\")")
        .arg(object.nId)
        .arg(object.nPort)
        .arg(object.nAddress)
        .arg(object.Name());
}

// Appends the checked row and stores it with the page's setters.
void AppendRow(CMainApp& app, const ObjectRow& row) {
    const int index =
        app.AddObject(row.strPort.trimmed().toInt(), row.strAddress.trimmed().toInt(), row.strName);
    app.m_arrObjects[index].nId = row.nId;
    app.m_nMaxObjectId = std::max(app.m_nMaxObjectId, row.nId);
}

std::optional<int> IdArgument(Context& context, const QString& text) {
    const std::optional<int> id = object_rules::WholeNumber(text);
    if (!id || *id < 1) {
        context.err
            << QStringLiteral("Индекс объекта - целое число больше нуля, а не \"%1\"\n").arg(text);
        return std::nullopt;
    }
    return id;
}

int Save(Context& context, HeldObjects& held, const QString& done) {
    QString error;
    if (!held.file.SaveEdits(held.baseline, context.app.m_arrObjects, nullptr, &error)) {
        TellSaveFailure(context, error);
        return kExitFailed;
    }
    context.out << done << '\n';
    return kExitOk;
}

int AddObject(Context& context, const QStringList& arguments, const Options& options) {
    ObjectRow row{0, arguments[0], arguments[1], arguments[2]};
    if (options.contains(QStringLiteral("--id"))) {
        const std::optional<int> id = IdArgument(context, options.value(QStringLiteral("--id")));
        if (!id) {
            return kExitUsage;
        }
        row.nId = *id;
    }
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    if (row.nId == 0) {
        row.nId = NextId(context.app);
        if (row.nId < 0) {
            context.err << QStringLiteral("Свободных идентификаторов объектов не осталось !\n");
            return kExitFailed;
        }
    }
    if (std::optional<QString> problem = object_rules::RowProblem(row, context.app.m_arrObjects)) {
        context.err << *problem << '\n';
        return kExitFailed;
    }
    AppendRow(context.app, row);
    return Save(
        context, held,
        QStringLiteral("Объект %1 добавлен").arg(Describe(context.app.m_arrObjects.last())));
}

int EditObject(Context& context, const QStringList& arguments, const Options& options) {
    const std::optional<int> id = IdArgument(context, arguments[0]);
    if (!id) {
        return kExitUsage;
    }
    if (options.isEmpty()) {
        context.err << QStringLiteral("Укажите, что изменить: --port, --address или --name\n");
        return kExitUsage;
    }
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    CMainApp& app = context.app;
    const int index = IndexOf(app, *id);
    if (index < 0) {
        context.err << QStringLiteral("Объекта с индексом %1 нет\n").arg(*id);
        return kExitFailed;
    }
    const ObservationObject& object = app.m_arrObjects[index];
    const ObjectRow row{
        *id, options.value(QStringLiteral("--port"), QString::number(object.nPort)),
        options.value(QStringLiteral("--address"), QString::number(object.nAddress)),
        options.value(QStringLiteral("--name"), object.Name())};
    if (std::optional<QString> problem =
            object_rules::RowProblem(row, AllBut(app.m_arrObjects, index))) {
        context.err << *problem << '\n';
        return kExitFailed;
    }
    app.SetObjectPort(row.strPort.trimmed().toInt(), index);
    app.SetObjectAddress(row.strAddress.trimmed().toInt(), index);
    if (!app.SetObjectName(row.strName, index)) {
        return kExitFailed;
    }
    return Save(context, held,
                QStringLiteral("Объект %1 изменен").arg(Describe(app.m_arrObjects[index])));
}

int DeleteObject(Context& context, const QStringList& arguments, const Options&) {
    const std::optional<int> id = IdArgument(context, arguments[0]);
    if (!id) {
        return kExitUsage;
    }
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    const int index = IndexOf(context.app, *id);
    if (index < 0) {
        context.err << QStringLiteral("Объекта с индексом %1 нет\n").arg(*id);
        return kExitFailed;
    }
    const QString described = Describe(context.app.m_arrObjects[index]);
    context.app.DeleteObject(index);
    return Save(context, held, QStringLiteral("Объект %1 удален").arg(described));
}

// A CSV file as scripts and spreadsheets write it: UTF-8 (a byte-order mark allowed), else
// Windows-1251.
QString DecodeCsv(const QByteArray& bytes) {
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? platform::DecodeCp1251(bytes) : text;
}

// "id,port,address,name": the name is the rest of the line (it may hold commas), taken out
// of its quotes when it is quoted.
ObjectRow CsvRow(const QString& line) {
    const QStringList fields = line.split(QChar(','));
    QString name = fields.mid(3).join(QChar(',')).trimmed();
    if (name.size() >= 2 && name.startsWith(QChar('"')) && name.endsWith(QChar('"'))) {
        name = name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    }
    return {object_rules::WholeNumber(fields.value(0)).value_or(0), fields.value(1),
            fields.value(2), name};
}

int ImportObjects(Context& context, const QStringList& arguments, const Options&) {
    QFile file(arguments[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        context.err << arguments[0] << QStringLiteral(": ") << file.errorString() << '\n';
        return kExitFailed;
    }
    const QStringList lines = DecodeCsv(file.readAll()).split(QChar('\n'));
    HeldObjects held(context);
    if (!LoadObjects(context, held)) {
        return kExitFailed;
    }
    CMainApp& app = context.app;
    QList<ObservationObject> joined = app.m_arrObjects;
    QList<QPair<int, ObjectRow>> accepted;
    QStringList refused;
    for (int number = 1; number <= lines.size(); ++number) {
        QString line = lines[number - 1];
        line.remove(QChar(0xFEFF));
        if (line.endsWith(QChar('\r'))) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty() ||
            (number == 1 && line.trimmed().startsWith(QLatin1String("id"), Qt::CaseInsensitive))) {
            continue;
        }
        const ObjectRow row = CsvRow(line);
        std::optional<QString> problem =
            row.nId < 1 && !object_rules::WholeNumber(line.section(QChar(','), 0, 0))
                ? std::optional<QString>(QStringLiteral("индекс \"%1\" - не целое число")
                                             .arg(line.section(QChar(','), 0, 0).trimmed()))
                : object_rules::RowProblem(row, joined);
        if (problem) {
            refused.append(QStringLiteral("строка %1 (%2): %3").arg(number).arg(line, *problem));
            continue;
        }
        ObservationObject placed;
        placed.nId = row.nId;
        placed.nPort = row.strPort.trimmed().toInt();
        placed.nAddress = row.strAddress.trimmed().toInt();
        joined.append(placed);
        accepted.append({number, row});
    }
    if (!refused.isEmpty()) {
        context.err
            << QStringLiteral("Ничего не импортировано: отклонено строк %1\n").arg(refused.size());
        for (const QString& line : refused) {
            context.err << QStringLiteral("  ") << line << '\n';
        }
        return kExitFailed;
    }
    if (accepted.isEmpty()) {
        context.err << QStringLiteral("В файле %1 нет объектов\n").arg(arguments[0]);
        return kExitFailed;
    }
    for (const auto& [number, row] : accepted) {
        AppendRow(app, row);
    }
    return Save(context, held, QStringLiteral("Импортировано объектов: %1").arg(accepted.size()));
}

}  // namespace

void AddObjectCommands(Dispatcher& dispatcher) {
    dispatcher.Add({{"objects", "add"},
                    QStringLiteral("ПОРТ АДРЕС НАЗВАНИЕ [--id ИНДЕКС]"),
                    QStringLiteral("добавить объект наблюдения (индекс - следующий свободный, "
                                   "если не задан)"),
                    Access::Administrator,
                    {QStringLiteral("--id")},
                    3,
                    3,
                    AddObject});
    dispatcher.Add(
        {{"objects", "edit"},
         QStringLiteral("ИНДЕКС [--port ПОРТ] [--address АДРЕС] [--name НАЗВАНИЕ]"),
         QStringLiteral("изменить порт, адрес или название объекта"),
         Access::Administrator,
         {QStringLiteral("--port"), QStringLiteral("--address"), QStringLiteral("--name")},
         1,
         1,
         EditObject});
    dispatcher.Add({{"objects", "del"},
                    QStringLiteral("ИНДЕКС"),
                    QStringLiteral("удалить объект"),
                    Access::Administrator,
                    {},
                    1,
                    1,
                    DeleteObject});
    dispatcher.Add({{"objects", "import"},
                    QStringLiteral("ФАЙЛ.csv"),
                    QStringLiteral("добавить объекты из CSV (индекс,порт,адрес,название; UTF-8 или "
                                   "Windows-1251): все строки или ни одной, каждая отклоненная "
                                   "строка названа; код 1, если что-то отклонено"),
                    Access::Administrator,
                    {},
                    1,
                    1,
                    ImportObjects});
}

}  // namespace cli
