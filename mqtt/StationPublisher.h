#pragma once

#include "app/StationFeed.h"
#include "mqtt/BrokerConfig.h"
#include "mqtt/BrokerPublisher.h"
#include "mqtt/Messages.h"

#include <memory>
#include <mutex>

class CMainApp;

namespace mqtt {

// The station feed that publishes: each call turns what it is told into messages (Messages.h)
// and queues them on the broker publisher, so the poll thread that calls it pays for building
// a little JSON and nothing else.
class CStationPublisher : public IStationFeed {
public:
    explicit CStationPublisher(BrokerConfig config);
    ~CStationPublisher() override;

    void Start() { m_broker.Start(); }
    void Stop() { m_broker.Stop(); }
    CBrokerPublisher& Broker() { return m_broker; }

    void PollCycle(int port, const QList<UnitReport>& units) override;
    void JournalLine(const UnitReport& unit, const JournalRow& line) override;
    void RecorderLines(const UnitReport& unit, const QList<JournalRow>& lines) override;
    void PortStatus(int port, PortState state, const QString& text) override;
    void AlarmHandled(const UnitReport& unit, const AlarmHandling& handling) override;

private:
    QString m_strPrefix;
    // Poll threads of several ports report at once.
    std::mutex m_rowsMutex;
    AlarmTracker m_alarms;
    StateThrottle m_states;
    CBrokerPublisher m_broker;
};

// Publishing for the workstation's run: reads the broker settings (kConfigFileName) beside
// the other stores of the application; when a broker is configured, starts publishing and
// installs the publisher as the application's station feed until destroyed. No file: nothing
// happens. A file that cannot be used: the operator is told why and nothing is published.
class CStationPublishing {
public:
    explicit CStationPublishing(CMainApp& app);
    ~CStationPublishing();
    CStationPublishing(const CStationPublishing&) = delete;
    CStationPublishing& operator=(const CStationPublishing&) = delete;

    // Null while publishing is off.
    CStationPublisher* Publisher() const { return m_pPublisher.get(); }

private:
    CMainApp& m_app;
    std::unique_ptr<CStationPublisher> m_pPublisher;
};

}  // namespace mqtt
