#include "bench/BenchStation.h"

#include "data/ObjectsFile.h"
#include "data/ObservationObject.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <cstdio>

namespace bench_station {

QByteArray Scenario(int lines, bool alarmFlood, int pendingFlags) {
    QJsonArray lineList;
    for (int port = 1; port <= lines; ++port) {
        QJsonArray units;
        for (int address = 0; address < kUnitsPerLine; ++address) {
            QJsonObject unit{{"address", address}, {"recorder", QJsonObject{{"fill", 63}}}};
            if (alarmFlood) {
                unit.insert("event", 3);
            }
            if (pendingFlags > 0) {
                unit.insert("pendingFlags", pendingFlags);
            }
            units.append(unit);
        }
        lineList.append(QJsonObject{
            {"name", QStringLiteral("COM%1").arg(port)}, {"port", port}, {"units", units}});
    }
    return QJsonDocument(QJsonObject{{"wireTime", true}, {"lines", lineList}}).toJson();
}

bool WriteObjects(const QString& dir, int lines) {
    QList<ObservationObject> objects;
    for (int port = 1; port <= lines; ++port) {
        for (int address = 0; address < kUnitsPerLine; ++address) {
            ObservationObject object;
            object.nPort = port;
            object.nAddress = address;
            object.nId = port * 100 + address;
            if (object.SetName(QStringLiteral("Блок %1-%2").arg(port).arg(address))) {
                return false;
            }
            objects.append(object);
        }
    }
    QString error;
    return objects_file::SaveEdits(QDir(dir).filePath(objects_file::kFileName), {}, objects,
                                   nullptr, &error);
}

bool StartSimulator(QProcess& sim, const QString& program, const QStringList& arguments) {
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(program, arguments);
    QByteArray ready;
    while (!ready.contains("ready\n") && sim.waitForReadyRead(20000)) {
        ready += sim.readAllStandardOutput();
    }
    if (!ready.contains("ready\n")) {
        std::fprintf(stderr, "tavolin-sim did not get ready\n");
        return false;
    }
    return true;
}

}  // namespace bench_station
