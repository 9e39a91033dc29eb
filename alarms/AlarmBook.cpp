#include "alarms/AlarmBook.h"

#include "platform/TextCodec.h"

#include <algorithm>

namespace alarms {

namespace {

const QString kNoConnection = QStringLiteral("Нет связи");
const QString kBadCheckByte = QStringLiteral("Ошиб.КС");
// A reason goes into one field of an action-log line.
constexpr int kMaxReasonBytes = 120;

}  // namespace

std::optional<Condition> ConditionOf(const StateRow& row) {
    if (row.nId == 0) {
        return std::nullopt;
    }
    if (row.bLinkFault) {
        if (row.strState == kBadCheckByte) {
            return Condition{Condition::Kind::BadCheckByte, 0};
        }
        if (row.strState == kNoConnection) {
            return Condition{Condition::Kind::NoConnection, 0};
        }
    }
    if (row.nEventCode > 0) {
        return Condition{Condition::Kind::Event, row.nEventCode};
    }
    return std::nullopt;
}

std::optional<QString> ShelfProblem(qint64 untilMs, const QString& reason, qint64 nowMs) {
    if (untilMs <= nowMs) {
        return QStringLiteral("Время окончания отложения уже прошло !");
    }
    if (untilMs - nowMs > kMaxShelfMs) {
        return QStringLiteral("Отложить тревоги можно не более чем на 8 часов !");
    }
    if (reason.trimmed().isEmpty()) {
        return QStringLiteral("Укажите причину отложения !");
    }
    // A comma would split the reason's field of the action-log line.
    if (reason.contains(u',')) {
        return QStringLiteral("Причина не может содержать запятую !");
    }
    if (platform::HasControlCharacter(reason)) {
        return QStringLiteral("Причина не может содержать управляющие символы !");
    }
    if (std::optional<QString> problem = platform::Cp1251FieldProblem(reason, kMaxReasonBytes)) {
        return QStringLiteral("Причина: ") + *problem;
    }
    return std::nullopt;
}

Alarm* AlarmBook::StandingAlarm(int id) {
    const auto unit = m_units.find(id);
    if (unit == m_units.end() || unit->second.nStanding == 0) {
        return nullptr;
    }
    return &m_alarms.at(unit->second.nStanding);
}

const Alarm* AlarmBook::StandingAlarm(int id) const {
    return const_cast<AlarmBook*>(this)->StandingAlarm(id);
}

void AlarmBook::Clear(int id, std::vector<Alarm>* dropped) {
    const auto unit = m_units.find(id);
    const std::uint64_t serial = unit->second.nStanding;
    unit->second.nStanding = 0;
    Alarm& alarm = m_alarms.at(serial);
    alarm.bActive = false;
    ++m_nVersion;
    if (alarm.bAcknowledged) {
        m_alarms.erase(serial);
        if (unit->second.cleared.empty()) {
            m_units.erase(unit);
        }
        return;
    }
    unit->second.cleared.insert(serial);
    m_cleared.insert(serial);
    while (m_cleared.size() > m_nMaxCleared) {
        const auto oldest = m_alarms.find(*m_cleared.begin());
        if (dropped) {
            dropped->push_back(oldest->second);
        }
        ForgetCleared(oldest->first);
    }
}

void AlarmBook::ForgetCleared(std::uint64_t serial) {
    const auto alarm = m_alarms.find(serial);
    const auto unit = m_units.find(alarm->second.nId);
    unit->second.cleared.erase(serial);
    if (unit->second.nStanding == 0 && unit->second.cleared.empty()) {
        m_units.erase(unit);
    }
    m_cleared.erase(serial);
    m_alarms.erase(alarm);
    ++m_nVersion;
}

bool AlarmBook::Observe(int port, const StateRow& row, qint64 nowMs, bool fresh,
                        std::vector<Alarm>* dropped) {
    if (!fresh) {
        return false;
    }
    const std::optional<Condition> condition = ConditionOf(row);
    Alarm* standing = StandingAlarm(row.nId);
    if (standing && (!condition || standing->condition != *condition)) {
        // Cleared, or replaced by another alarm: an acknowledged one is done with, an
        // unacknowledged one stays listed until someone has seen it.
        Clear(row.nId, dropped);
        standing = nullptr;
    }
    if (!condition) {
        return false;
    }
    if (!standing) {
        Alarm alarm;
        alarm.nSerial = m_nNextSerial++;
        alarm.nPort = port;
        alarm.nId = row.nId;
        alarm.condition = *condition;
        alarm.nStartedMs = nowMs;
        standing = &m_alarms.emplace(alarm.nSerial, alarm).first->second;
        m_units[row.nId].nStanding = alarm.nSerial;
        // A start from before a clock set back counts no more (StartedWithin skips it too).
        while (!m_recentStarts.empty() && (nowMs - m_recentStarts.front() > kFloodWindowMs ||
                                           m_recentStarts.front() > nowMs)) {
            m_recentStarts.pop_front();
        }
        m_recentStarts.push_back(nowMs);
        if (m_history.size() >= kHistoryLimit) {
            m_history.erase(m_history.begin(), m_history.begin() + kHistoryLimit / 10);
        }
        m_history.push_back({alarm.nSerial, alarm.nId, nowMs, 0});
        ++m_nVersion;
    }
    standing->strName = row.strName;
    standing->strState = row.strState;
    standing->strMessage = row.strMessage;
    return !standing->bAcknowledged && !m_shelves.contains(row.nId);
}

std::optional<Alarm> AlarmBook::StandingAlarmOf(int id) const {
    const Alarm* standing = StandingAlarm(id);
    return standing ? std::optional<Alarm>(*standing) : std::nullopt;
}

RowMark AlarmBook::MarkOf(int id) const {
    if (m_shelves.contains(id)) {
        return RowMark::Shelved;
    }
    if (const Alarm* standing = StandingAlarm(id)) {
        return standing->bAcknowledged ? RowMark::Acknowledged : RowMark::New;
    }
    return m_units.contains(id) ? RowMark::ClearedUnacknowledged : RowMark::None;
}

std::vector<Alarm> AlarmBook::Summary() const {
    std::vector<Alarm> alarms;
    alarms.reserve(m_alarms.size());
    for (const auto& [serial, alarm] : m_alarms) {
        alarms.push_back(alarm);
    }
    std::stable_sort(alarms.begin(), alarms.end(),
                     [](const Alarm& a, const Alarm& b) { return a.nStartedMs < b.nStartedMs; });
    for (size_t i = 0; i < alarms.size(); ++i) {
        const bool afterGap =
            i == 0 || alarms[i].nStartedMs - alarms[i - 1].nStartedMs > kBurstGapMs;
        const bool followed =
            i + 1 < alarms.size() && alarms[i + 1].nStartedMs - alarms[i].nStartedMs <= kBurstGapMs;
        alarms[i].bFirstOfBurst = afterGap && followed;
    }
    std::reverse(alarms.begin(), alarms.end());
    return alarms;
}

Counts AlarmBook::Tally() const {
    Counts counts;
    for (const auto& [serial, alarm] : m_alarms) {
        counts.nActive += alarm.bActive ? 1 : 0;
        counts.nUnacknowledged += alarm.bAcknowledged ? 0 : 1;
    }
    counts.nShelved = static_cast<int>(m_shelves.size());
    return counts;
}

int AlarmBook::StartedWithin(qint64 nowMs, qint64 windowMs) const {
    return static_cast<int>(std::count_if(
        m_recentStarts.begin(), m_recentStarts.end(),
        [&](qint64 started) { return started <= nowMs && nowMs - started <= windowMs; }));
}

std::vector<Alarm> AlarmBook::Acknowledge(int id, const QString& by, qint64 nowMs) {
    std::vector<Alarm> acknowledged;
    const auto unit = m_units.find(id);
    if (unit == m_units.end()) {
        return acknowledged;
    }
    // Oldest first: the cleared ones started before the one standing now.
    std::vector<std::uint64_t> serials(unit->second.cleared.begin(), unit->second.cleared.end());
    if (unit->second.nStanding != 0) {
        serials.push_back(unit->second.nStanding);
    }
    for (std::uint64_t serial : serials) {
        Alarm& alarm = m_alarms.at(serial);
        if (alarm.bAcknowledged) {
            continue;
        }
        alarm.bAcknowledged = true;
        alarm.strAcknowledgedBy = by;
        alarm.nAcknowledgedMs = nowMs;
        acknowledged.push_back(alarm);
        ++m_nVersion;
        // The history is in serial order.
        const auto record =
            std::lower_bound(m_history.begin(), m_history.end(), serial,
                             [](const AlarmRecord& r, std::uint64_t s) { return r.nSerial < s; });
        if (record != m_history.end() && record->nSerial == serial) {
            record->nAcknowledgedMs = nowMs;
        }
        if (!alarm.bActive) {
            ForgetCleared(serial);
        }
    }
    return acknowledged;
}

std::optional<QString> AlarmBook::Shelve(const Shelf& shelf, qint64 nowMs) {
    if (std::optional<QString> problem = ShelfProblem(shelf.nUntilMs, shelf.strReason, nowMs)) {
        return problem;
    }
    m_shelves[shelf.nId] = shelf;
    ++m_nVersion;
    return std::nullopt;
}

std::optional<Shelf> AlarmBook::Unshelve(int id) {
    const auto found = m_shelves.find(id);
    if (found == m_shelves.end()) {
        return std::nullopt;
    }
    Shelf shelf = found->second;
    m_shelves.erase(found);
    ++m_nVersion;
    return shelf;
}

std::vector<Shelf> AlarmBook::ExpireShelves(qint64 nowMs) {
    std::vector<Shelf> expired;
    for (auto it = m_shelves.begin(); it != m_shelves.end();) {
        if (it->second.nUntilMs <= nowMs) {
            expired.push_back(it->second);
            it = m_shelves.erase(it);
            ++m_nVersion;
        } else {
            ++it;
        }
    }
    return expired;
}

std::vector<Shelf> AlarmBook::Shelves() const {
    std::vector<Shelf> shelves;
    for (const auto& [id, shelf] : m_shelves) {
        shelves.push_back(shelf);
    }
    return shelves;
}

std::optional<Shelf> AlarmBook::ShelfOf(int id) const {
    const auto found = m_shelves.find(id);
    return found == m_shelves.end() ? std::nullopt : std::optional<Shelf>(found->second);
}

Figures AlarmBook::ReviewFigures(qint64 nowMs) const {
    std::vector<qint64> standing;
    for (const auto& [serial, alarm] : m_alarms) {
        if (alarm.bActive) {
            standing.push_back(alarm.nStartedMs);
        }
    }
    return ComputeFigures(m_history, standing, nowMs);
}

Figures ComputeFigures(const std::vector<AlarmRecord>& history,
                       const std::vector<qint64>& standingStarts, qint64 nowMs) {
    Figures figures;
    figures.nAlarms = static_cast<int>(history.size());
    if (history.empty()) {
        return figures;
    }
    std::vector<qint64> starts;
    std::vector<qint64> delays;
    std::map<int, int> perUnit;
    for (const AlarmRecord& record : history) {
        starts.push_back(record.nStartedMs);
        if (record.nAcknowledgedMs > 0) {
            delays.push_back(record.nAcknowledgedMs - record.nStartedMs);
        }
        ++perUnit[record.nId];
    }
    std::sort(starts.begin(), starts.end());
    const qint64 span = std::max<qint64>(nowMs - starts.front(), kFloodWindowMs);
    figures.dPerTenMinutes = double(starts.size()) * double(kFloodWindowMs) / double(span);
    for (size_t first = 0, last = 0; last < starts.size(); ++last) {
        while (starts[last] - starts[first] >= kFloodWindowMs) {
            ++first;
        }
        figures.nPeakTenMinutes = std::max(figures.nPeakTenMinutes, int(last - first + 1));
    }
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        const size_t middle = delays.size() / 2;
        figures.nMedianAcknowledgeMs =
            delays.size() % 2 ? delays[middle] : (delays[middle - 1] + delays[middle]) / 2;
        figures.nWorstAcknowledgeMs = delays.back();
    }
    constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
    figures.nStandingOverADay = static_cast<int>(
        std::count_if(standingStarts.begin(), standingStarts.end(),
                      [nowMs](qint64 started) { return nowMs - started > kDayMs; }));
    std::vector<std::pair<int, int>> units(perUnit.begin(), perUnit.end());
    std::stable_sort(units.begin(), units.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    units.resize(std::min<size_t>(units.size(), 3));
    figures.mostFrequent = units;
    return figures;
}

}  // namespace alarms
