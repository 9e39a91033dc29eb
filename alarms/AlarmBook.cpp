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

Alarm* AlarmBook::StandingAlarm(const UnitKey& key) {
    const auto unit = m_units.find(key);
    if (unit == m_units.end() || unit->second.nStanding == 0) {
        return nullptr;
    }
    return &m_alarms.at(unit->second.nStanding);
}

const Alarm* AlarmBook::StandingAlarm(const UnitKey& key) const {
    return const_cast<AlarmBook*>(this)->StandingAlarm(key);
}

void AlarmBook::Clear(const UnitKey& key, std::vector<Alarm>* dropped) {
    const auto unit = m_units.find(key);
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
    const auto unit = m_units.find({alarm->second.nPort, alarm->second.nId});
    unit->second.cleared.erase(serial);
    if (unit->second.nStanding == 0 && unit->second.cleared.empty()) {
        m_units.erase(unit);
    }
    m_cleared.erase(serial);
    m_alarms.erase(alarm);
    ++m_nVersion;
}

AlarmAttention AlarmBook::Observe(int port, const StateRow& row, qint64 nowMs, bool fresh,
                                  std::vector<Alarm>* dropped) {
    if (!fresh) {
        return AlarmAttention::None;
    }
    const UnitKey key{port, row.nId};
    const std::optional<Condition> condition = ConditionOf(row);
    Alarm* standing = StandingAlarm(key);
    if (standing && (!condition || standing->condition != *condition)) {
        // Cleared, or replaced by another alarm: an acknowledged one is done with, an
        // unacknowledged one stays listed until someone has seen it.
        Clear(key, dropped);
        standing = nullptr;
    }
    if (!condition) {
        return AlarmAttention::None;
    }
    if (!standing) {
        Alarm alarm;
        alarm.nSerial = m_nNextSerial++;
        alarm.nPort = port;
        alarm.nId = row.nId;
        alarm.condition = *condition;
        alarm.nStartedMs = nowMs;
        standing = &m_alarms.emplace(alarm.nSerial, alarm).first->second;
        m_units[key].nStanding = alarm.nSerial;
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
    if (standing->bAcknowledged || m_shelves.contains(row.nId)) {
        return AlarmAttention::None;
    }
    if (standing->bAnnounced) {
        return AlarmAttention::Remind;
    }
    standing->bAnnounced = true;
    return AlarmAttention::Announce;
}

std::optional<Alarm> AlarmBook::StandingAlarmOf(int port, int id) const {
    const Alarm* standing = StandingAlarm({port, id});
    return standing ? std::optional<Alarm>(*standing) : std::nullopt;
}

std::uint64_t AlarmBook::NewestSerialOf(int port, int id) const {
    const auto unit = m_units.find({port, id});
    if (unit == m_units.end()) {
        return 0;
    }
    std::uint64_t newest = unit->second.nStanding;
    if (!unit->second.cleared.empty()) {
        newest = std::max(newest, *unit->second.cleared.rbegin());
    }
    return newest;
}

RowMark AlarmBook::MarkOf(int port, int id) const {
    if (m_shelves.contains(id)) {
        return RowMark::Shelved;
    }
    if (const Alarm* standing = StandingAlarm({port, id})) {
        return standing->bAcknowledged ? RowMark::Acknowledged : RowMark::New;
    }
    return m_units.contains({port, id}) ? RowMark::ClearedUnacknowledged : RowMark::None;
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

Alarm AlarmBook::MarkAcknowledged(Alarm& alarm, const QString& by, qint64 nowMs) {
    alarm.bAcknowledged = true;
    alarm.strAcknowledgedBy = by;
    alarm.nAcknowledgedMs = nowMs;
    ++m_nVersion;
    // The history is in serial order.
    const std::uint64_t serial = alarm.nSerial;
    const auto record =
        std::lower_bound(m_history.begin(), m_history.end(), serial,
                         [](const AlarmRecord& r, std::uint64_t s) { return r.nSerial < s; });
    if (record != m_history.end() && record->nSerial == serial) {
        record->nAcknowledgedMs = nowMs;
    }
    const Alarm acknowledged = alarm;
    if (!alarm.bActive) {
        ForgetCleared(serial);
    }
    return acknowledged;
}

std::vector<Alarm> AlarmBook::Acknowledge(int port, int id, std::uint64_t seenUpTo,
                                          const QString& by, qint64 nowMs) {
    std::vector<Alarm> acknowledged;
    const auto unit = m_units.find({port, id});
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
        if (alarm.bAcknowledged || serial > seenUpTo) {
            continue;
        }
        acknowledged.push_back(MarkAcknowledged(alarm, by, nowMs));
    }
    return acknowledged;
}

std::optional<Alarm> AlarmBook::AcknowledgeAlarm(std::uint64_t serial, const QString& by,
                                                 qint64 nowMs) {
    const auto found = m_alarms.find(serial);
    if (found == m_alarms.end() || found->second.bAcknowledged) {
        return std::nullopt;
    }
    return MarkAcknowledged(found->second, by, nowMs);
}

std::vector<Alarm> AlarmBook::EndPolling(int port, std::optional<int> id,
                                         std::vector<Alarm>* dropped) {
    std::vector<Alarm> ended;
    std::vector<UnitKey> standing;
    for (const auto& [key, unit] : m_units) {
        if (key.first == port && (!id || key.second == *id) && unit.nStanding != 0) {
            standing.push_back(key);
        }
    }
    for (const UnitKey& key : standing) {
        Alarm* alarm = StandingAlarm(key);
        alarm->bEndedUnpolled = true;
        ended.push_back(*alarm);
        ended.back().bActive = false;
        Clear(key, dropped);
    }
    return ended;
}

std::optional<QString> AlarmBook::Shelve(Shelf shelf, qint64 nowMs, qint64 monotonicMs) {
    if (std::optional<QString> problem = ShelfProblem(shelf.nUntilMs, shelf.strReason, nowMs)) {
        return problem;
    }
    shelf.nUntilMs -= shelf.nUntilMs % 1000;
    m_shelves[shelf.nId] = {shelf, monotonicMs + (shelf.nUntilMs - nowMs)};
    ++m_nVersion;
    return std::nullopt;
}

std::optional<Shelf> AlarmBook::Unshelve(int id) {
    const auto found = m_shelves.find(id);
    if (found == m_shelves.end()) {
        return std::nullopt;
    }
    Shelf shelf = found->second.shelf;
    m_shelves.erase(found);
    ++m_nVersion;
    // Its alarm, if one stands unacknowledged, is brought up now.
    for (auto& [key, unit] : m_units) {
        if (key.second == id && unit.nStanding != 0) {
            m_alarms.at(unit.nStanding).bAnnounced = false;
        }
    }
    return shelf;
}

std::vector<Shelf> AlarmBook::ExpireShelves(qint64 monotonicMs) {
    std::vector<Shelf> expired;
    std::vector<int> ids;
    for (const auto& [id, entry] : m_shelves) {
        if (entry.nDeadlineMonotonicMs <= monotonicMs) {
            ids.push_back(id);
        }
    }
    for (int id : ids) {
        expired.push_back(*Unshelve(id));
    }
    return expired;
}

Shelf AlarmBook::ShelfAsOf(const ShelfEntry& entry, qint64 nowMs, qint64 monotonicMs) const {
    Shelf shelf = entry.shelf;
    const qint64 left = std::max<qint64>(entry.nDeadlineMonotonicMs - monotonicMs, 0);
    shelf.nUntilMs = nowMs + left;
    shelf.nUntilMs -= shelf.nUntilMs % 1000;
    return shelf;
}

std::vector<Shelf> AlarmBook::Shelves(qint64 nowMs, qint64 monotonicMs) const {
    std::vector<Shelf> shelves;
    for (const auto& [id, entry] : m_shelves) {
        shelves.push_back(ShelfAsOf(entry, nowMs, monotonicMs));
    }
    return shelves;
}

std::optional<Shelf> AlarmBook::ShelfOf(int id, qint64 nowMs, qint64 monotonicMs) const {
    const auto found = m_shelves.find(id);
    return found == m_shelves.end()
               ? std::nullopt
               : std::optional<Shelf>(ShelfAsOf(found->second, nowMs, monotonicMs));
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
