#include "app/CommandRun.h"

#include "app/CMainApp.h"
#include "comm/CPortChannel.h"
#include "platform/Events.h"

namespace {

bool IsPort(int port) {
    return port >= CMainApp::kFirstPort && port <= CMainApp::kLastPort;
}

int SlotOf(int address) {
    return address & (CPortChannel::kAddressCount - 1);
}

using Icon = platform::MessageIcon;

const UnitCommandRules kRequestDate{
    std::nullopt,
    true,
    {},
    Icon::Information,
    QStringLiteral("Процесс чтения даты/времени завершился неудачно !"),
    Icon::None};
const UnitCommandRules kRecorder{std::nullopt,
                                 true,
                                 {},
                                 Icon::Information,
                                 QStringLiteral("Процесс чтения журнала завершился неудачно !"),
                                 Icon::None};
const UnitCommandRules kSetDate{
    0,
    true,
    {},
    Icon::Information,
    QStringLiteral("Процесс установки даты/времени завершился неудачно !"),
    Icon::None};
const UnitCommandRules kWriteByte{
    0,
    true,
    QStringLiteral("Процесс записи значения в память регистратора успешно завершен !"),
    Icon::Information,
    QStringLiteral("Процесс записи значения в память регистратора завершился неудачно !"),
    Icon::Warning};
const UnitCommandRules kResetUnits{std::nullopt,
                                   false,
                                   QStringLiteral("Сброс выбранных ЦБ произведен !"),
                                   Icon::Information,
                                   QStringLiteral("Сброс выбранных ЦБ произведен не полностью !"),
                                   Icon::Warning};
const UnitCommandRules kDump{0,
                             true,
                             {},
                             Icon::Information,
                             QStringLiteral("Процесс чтения журнала завершился неудачно !"),
                             Icon::None};
const UnitCommandRules kClearRecorder{
    2,
    true,
    QStringLiteral("Процесс очистки памяти регистратора успешно завершен !"),
    Icon::Information,
    QStringLiteral("Процесс очистки памяти регистратора завершился неудачно !"),
    Icon::Warning};
const UnitCommandRules kJournal{
    0,
    true,
    {},
    Icon::Information,
    QStringLiteral("Процесс чтения памяти регистратора завершился неудачно !"),
    Icon::Warning};

}  // namespace

const UnitCommandRules& RulesOf(UnitCommand command) {
    switch (command) {
        case UnitCommand::RequestDate:
            return kRequestDate;
        case UnitCommand::Recorder:
            return kRecorder;
        case UnitCommand::SetDate:
            return kSetDate;
        case UnitCommand::WriteByte:
            return kWriteByte;
        case UnitCommand::ResetUnits:
            return kResetUnits;
        case UnitCommand::Dump:
            return kDump;
        case UnitCommand::ClearRecorder:
            return kClearRecorder;
        case UnitCommand::Journal:
            return kJournal;
    }
    return kRequestDate;
}

bool CommandTimeLimitPassed(qint64 startSecs, qint64 nowSecs, std::optional<int> limitMinutes) {
    return limitMinutes && (nowSecs - startSecs) / 60 > *limitMinutes;
}

CommandRun::CommandRun(CMainApp& app)
    : m_app(app), m_opened(std::make_shared<std::array<std::atomic<bool>, 10>>()) {}

bool CommandRun::Start(const PortOperation& operation) {
    int expected = 0;
    for (const auto& channel : m_app.m_pPortChannels) {
        if (channel) {
            // A stop asked of an earlier command must not cut this one short.
            channel->m_bStopRequested = false;
            channel->m_arrSkippedIds.clear();
            expected += channel->m_nObservedCount.load() > 0;
        }
    }
    m_ports = StartCommandWorkers(m_app, [opened = m_opened, operation](CPortChannel& channel) {
        (*opened)[size_t(channel.m_nPort)] = channel.m_bConfigured.load();
        operation(channel);
    });
    return m_ports.size() == expected;
}

bool CommandRun::Finished() const {
    std::array<const platform::ManualResetEvent*, CMainApp::kPortSlots> events;
    for (int port = 0; port < CMainApp::kPortSlots; ++port) {
        events[size_t(port)] = &m_app.m_hPortIdle[size_t(port)];
    }
    return platform::WaitForAll(events, 0);
}

bool CommandRun::PortOpened(int port) const {
    return IsPort(port) && m_ports.contains(port) && (*m_opened)[size_t(port)].load();
}

CPortChannel* CommandRun::ChannelOf(const ObservationObject& object) const {
    return PortOpened(object.nPort) ? m_app.m_pPortChannels[size_t(object.nPort)].get() : nullptr;
}

std::unique_ptr<CommErrorNotice> CommandRun::TakeNotice(const ObservationObject& object) const {
    if (!IsPort(object.nPort) || !m_app.m_pPortChannels[size_t(object.nPort)]) {
        return nullptr;
    }
    CPortChannel& channel = *m_app.m_pPortChannels[size_t(object.nPort)];
    return std::move(channel.m_apNotices[size_t(SlotOf(object.nAddress))]);
}

QList<ClockResult> CommandRun::TakeClockResults() {
    QList<ClockResult> results;
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        const CPortChannel* channel = m_app.m_pPortChannels[size_t(port)].get();
        if (m_app.m_pPortThreads[size_t(port)] == std::thread::id() || !channel ||
            channel->m_nObservedCount.load() < 1) {
            continue;
        }
        m_app.m_pPortThreads[size_t(port)] = std::thread::id();
        results += channel->m_arrClockResults;
    }
    return results;
}
