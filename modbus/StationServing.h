#pragma once

#include "app/StationFeed.h"
#include "modbus/ModbusServer.h"
#include "modbus/StationSnapshot.h"

#include <memory>

class CMainApp;

namespace modbus {

// The Modbus server for the workstation's run: reads the settings (kConfigFileName) of the
// data folder; when they turn the server on, starts it and puts its feed beside the station
// feed already installed (the broker publisher, or none) until destroyed. No file: nothing
// happens. Settings that cannot be used, or an address that cannot be had: the operator and
// the diagnostic log are told why, the server stays off and the workstation runs on.
class CStationServing {
public:
    explicit CStationServing(CMainApp& app);
    ~CStationServing();
    CStationServing(const CStationServing&) = delete;
    CStationServing& operator=(const CStationServing&) = delete;

    // Null while the server is off.
    CModbusServer* Server() const { return m_pServer.get(); }
    const StationSnapshot& Snapshot() const { return m_snapshot; }

private:
    void Refuse(const QString& text);

    CMainApp& m_app;
    StationSnapshot m_snapshot;
    std::unique_ptr<CSnapshotFeed> m_pFeed;
    std::unique_ptr<CStationFeedPair> m_pFeeds;
    IStationFeed* m_pPrevious = nullptr;
    std::unique_ptr<CModbusServer> m_pServer;
};

}  // namespace modbus
