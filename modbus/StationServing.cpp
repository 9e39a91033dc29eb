#include "modbus/StationServing.h"

#include "app/CMainApp.h"
#include "platform/OperatorMessages.h"

namespace modbus {

CStationServing::CStationServing(CMainApp& app) : m_app(app) {
    const QString path = app.DataFilePath(QString::fromLatin1(kConfigFileName));
    ConfigResult result = LoadServerConfig(path);
    if (result.outcome == ConfigResult::Outcome::Absent) {
        return;
    }
    if (result.outcome == ConfigResult::Outcome::Invalid) {
        Refuse(QStringLiteral("Сервер Modbus выключен, файл %1:\n%2")
                   .arg(path, result.problems.join(QLatin1Char('\n'))));
        return;
    }
    auto server = std::make_unique<CModbusServer>(std::move(*result.config), m_snapshot);
    if (std::optional<QString> problem = server->Start()) {
        Refuse(*problem + QStringLiteral(" (файл %1). Опрос продолжается.").arg(path));
        return;
    }
    const ServerConfig& config = server->Config();
    platform::LogDiagnostic(
        QStringLiteral("Сервер Modbus слушает %1, адрес устройства %2, клиенты: %3")
            .arg(config.Address())
            .arg(config.nUnitId)
            .arg(config.strAllow));
    m_pServer = std::move(server);
    m_pFeed = std::make_unique<CSnapshotFeed>(m_snapshot, [&app](int port, int id) {
        return app.Alarms().MarkOf(port, id) == alarms::RowMark::Acknowledged;
    });
    m_pPrevious = app.StationFeed();
    m_pFeeds = std::make_unique<CStationFeedPair>(m_pPrevious, m_pFeed.get());
    app.SetStationFeed(m_pFeeds.get());
}

CStationServing::~CStationServing() {
    if (!m_pServer) {
        return;
    }
    m_app.SetStationFeed(m_pPrevious);
    m_pServer->Stop();
}

void CStationServing::Refuse(const QString& text) {
    platform::LogDiagnostic(text);
    platform::ShowOperatorMessage(text, platform::MessageIcon::Warning);
}

}  // namespace modbus
