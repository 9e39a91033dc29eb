/*
 * Turns what the polling side reports into messages for the broker publisher, and ties publishing
 * to the application's run. Messages are built on the calling thread and queued; state rows and
 * new alarms first pass the throttle and the tracker, which share one mutex. The second class
 * loads the settings, then creates, starts and installs the feed, and takes it down in the
 * opposite order.
 */
#include "mqtt/StationPublisher.h"

#include "app/CMainApp.h"
#include "platform/OperatorMessages.h"

#include <QDateTime>

namespace mqtt {

// Members are initialised in the order of their declaration, so m_broker has to stay declared
// after the two that read config, because it moves from it.
CStationPublisher::CStationPublisher(BrokerConfig config)
    : m_strPrefix(config.strTopicPrefix),
      m_states(std::chrono::seconds(config.nStateIntervalSeconds)),
      m_broker(std::move(config)) {}

CStationPublisher::~CStationPublisher() = default;

void CStationPublisher::PollCycle(int, const QList<UnitReport>& units) {
    const QDateTime now = QDateTime::currentDateTime();
    // The throttle measures on the steady clock, so setting the system clock neither holds rows
    // back nor releases them early.
    const StateThrottle::Clock::time_point tick = StateThrottle::Clock::now();
    for (const UnitReport& unit : units) {
        std::optional<OutgoingMessage> state = StateMessage(m_strPrefix, unit, now);
        bool stateDue = false;
        bool newAlarm = false;
        if (state) {
            // Both are asked about each row, since each keeps its own record: an alarm can be new
            // while the state is not due. The lock ends before the publishing.
            std::lock_guard lock(m_rowsMutex);
            stateDue = m_states.Due(unit.row, tick);
            newAlarm = m_alarms.Update(unit.row);
        }
        if (stateDue) {
            m_broker.Publish(std::move(*state));
        }
        if (newAlarm) {
            m_broker.Publish(AlarmMessage(m_strPrefix, unit, now));
        }
    }
}

void CStationPublisher::AlarmHandled(const UnitReport& unit, const AlarmHandling& handling) {
    // Once forgotten, the same alarm is announced again if the unit returns to polling still
    // showing it.
    if (handling.step == AlarmHandling::Step::PollingEnded) {
        std::lock_guard lock(m_rowsMutex);
        m_alarms.Forget(unit.row.nId);
    }
    m_broker.Publish(AlarmHandlingMessage(m_strPrefix, unit, handling));
}

void CStationPublisher::JournalLine(const UnitReport& unit, const JournalRow& line) {
    m_broker.Publish(JournalMessage(m_strPrefix, unit, line, QDateTime::currentDateTime()));
}

void CStationPublisher::RecorderLines(const UnitReport& unit, const QList<JournalRow>& lines) {
    const QDateTime now = QDateTime::currentDateTime();
    for (const JournalRow& line : lines) {
        m_broker.Publish(JournalMessage(m_strPrefix, unit, line, now));
    }
}

void CStationPublisher::PortStatus(int port, PortState state, const QString& text) {
    m_broker.Publish(
        PortStatusMessage(m_strPrefix, port, state, text, QDateTime::currentDateTime()));
}

CStationPublishing::CStationPublishing(CMainApp& app) : m_app(app) {
    const QString path = app.DataFilePath(QString::fromLatin1(kConfigFileName));
    ConfigResult result = LoadBrokerConfig(path);
    switch (result.outcome) {
        case ConfigResult::Outcome::Absent:
            // The publisher stays null, which the destructor takes as nothing to undo.
            return;
        case ConfigResult::Outcome::Disabled:
            platform::LogDiagnostic(
                QStringLiteral("MQTT: публикация выключена в %1 (broker/enabled)").arg(path));
            return;
        case ConfigResult::Outcome::Invalid: {
            const QString text = QStringLiteral("Публикация в MQTT выключена, файл %1:\n%2")
                                     .arg(path, result.problems.join(QLatin1Char('\n')));
            platform::LogDiagnostic(text);
            platform::ShowOperatorMessage(text, platform::MessageIcon::Warning);
            return;
        }
        case ConfigResult::Outcome::Ready:
            break;
    }
    m_pPublisher = std::make_unique<CStationPublisher>(std::move(*result.config));
    m_pPublisher->Start();
    m_app.SetStationFeed(m_pPublisher.get());
}

CStationPublishing::~CStationPublishing() {
    if (!m_pPublisher) {
        return;
    }
    // The application must let go of the pointer first, as the publisher is stopped next and
    // destroyed with this object.
    m_app.SetStationFeed(nullptr);
    m_pPublisher->Stop();
}

}  // namespace mqtt
