/*
 * Keeps one alarm book behind a mutex and tells the rest of the program what changes in it. Poll
 * threads bring in rows and ended polling, the operator brings acknowledgements and shelves, and a
 * timer brings expiry. A step changes the book under the lock and collects copies of the alarms or
 * shelves touched; the action log, the station feed and the shelf file are served after the lock
 * is released. A shelf change counts only once its file is written, so a failed save by the
 * operator is undone in the book. Windows learn of changes through a queued signal and then ask
 * the desk for its current state.
 */
#include "app/AlarmDesk.h"

#include "alarms/ShelfFile.h"
#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"

#include <QDateTime>
#include <QFile>
#include <chrono>

namespace {

// Action-log texts: the fields of a line are split at ", ", so none holds one.
QString Subject(const alarms::Alarm& alarm) {
    return QStringLiteral("объект %1 (%2)").arg(alarm.nId).arg(alarm.strState);
}

StateRow RowOf(const alarms::Alarm& alarm) {
    StateRow row;
    row.nId = alarm.nId;
    row.strName = alarm.strName;
    row.strState = alarm.strState;
    row.strMessage = alarm.strMessage;
    row.nEventCode = alarm.condition.nCode;
    // A condition of a kind other than Event is reported as a link fault; the event code is copied
    // in either case.
    row.bLinkFault = alarm.condition.kind != alarms::Condition::Kind::Event;
    return row;
}

QString LocalTime(qint64 ms) {
    return journal_file::FormatLocalTime(QDateTime::fromMSecsSinceEpoch(ms));
}

}  // namespace

AlarmDesk::AlarmDesk(IAlarmDeskHost& app) : m_app(app) {}

qint64 AlarmDesk::Now() const {
    return m_fnNow ? m_fnNow() : QDateTime::currentMSecsSinceEpoch();
}

// The steady clock does not jump when the system time is set, so a shelf's remaining time is
// unaffected by clock corrections. Its zero point is arbitrary: the value is good for differences
// only and must not be stored or shown as a date.
qint64 AlarmDesk::MonotonicNow() const {
    if (m_fnMonotonicNow) {
        return m_fnMonotonicNow();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AlarmDesk::NoteChange() {
    // Queued, the signal is emitted from the event loop of the thread the desk lives in. A poll
    // thread therefore does not run window code, and a slot that asks the desk for data cannot
    // meet a mutex its own caller still holds.
    QMetaObject::invokeMethod(this, &AlarmDesk::Changed, Qt::QueuedConnection);
}

AlarmAttention AlarmDesk::Observe(int port, const StateRow& row) {
    AlarmAttention attention = AlarmAttention::None;
    bool changed = false;
    std::vector<alarms::Alarm> dropped;
    {
        std::lock_guard lock(m_mutex);
        // The version is compared within the same hold of the lock, so the difference comes from
        // this row and not from another port's thread. A row that leaves the version alone causes
        // no window refresh.
        const std::uint64_t before = m_book.Version();
        attention = m_book.Observe(port, row, Now(), true, &dropped);
        changed = m_book.Version() != before;
    }
    LogDropped(dropped);
    if (changed) {
        NoteChange();
    }
    return attention;
}

void AlarmDesk::LogDropped(const std::vector<alarms::Alarm>& dropped) {
    for (const alarms::Alarm& alarm : dropped) {
        m_app.LogUserAction(
            QStringLiteral("Снята неквитированная ушедшая тревога (хранится не более %1): ")
                .arg(alarms::kMaxClearedUnacknowledged) +
            Subject(alarm));
    }
}

// Without an id the whole port ends. Alarms ended here and alarms dropped past the limit come back
// separately, because the first go to the station feed and the second to the action log.
void AlarmDesk::EndPolling(int port, std::optional<int> id) {
    std::vector<alarms::Alarm> ended;
    std::vector<alarms::Alarm> dropped;
    {
        std::lock_guard lock(m_mutex);
        ended = m_book.EndPolling(port, id, &dropped);
    }
    LogDropped(dropped);
    // The copies returned by the book are used, so nothing has to be looked up again. The user
    // name stays empty because no operator took this step.
    for (const alarms::Alarm& alarm : ended) {
        Publish(RowOf(alarm), alarm.nPort,
                {AlarmHandling::Step::PollingEnded, QString(), Now(), 0, {}});
    }
    if (!ended.empty() || !dropped.empty()) {
        NoteChange();
    }
}

alarms::RowMark AlarmDesk::MarkOf(int port, int id) const {
    std::lock_guard lock(m_mutex);
    return m_book.MarkOf(port, id);
}

std::uint64_t AlarmDesk::NewestSerialOf(int port, int id) const {
    std::lock_guard lock(m_mutex);
    return m_book.NewestSerialOf(port, id);
}

std::optional<alarms::Shelf> AlarmDesk::ShelfOf(int id) const {
    std::lock_guard lock(m_mutex);
    return m_book.ShelfOf(id, Now(), MonotonicNow());
}

std::vector<alarms::Alarm> AlarmDesk::Summary() const {
    std::lock_guard lock(m_mutex);
    return m_book.Summary();
}

alarms::Counts AlarmDesk::Tally() const {
    std::lock_guard lock(m_mutex);
    return m_book.Tally();
}

int AlarmDesk::Flood() const {
    std::lock_guard lock(m_mutex);
    const int started = m_book.StartedWithin(Now());
    // The limit itself is not yet a flood: with exactly kFloodAlarms started the answer is 0, with
    // one more it is that number.
    return started > alarms::kFloodAlarms ? started : 0;
}

alarms::Figures AlarmDesk::ReviewFigures() const {
    std::lock_guard lock(m_mutex);
    return m_book.ReviewFigures(Now());
}

int AlarmDesk::Acknowledge(const QList<alarms::SeenUnit>& units) {
    std::vector<alarms::Alarm> acknowledged;
    // The host is asked for the name before the lock is taken; calls to the host stay outside the
    // mutex throughout, so a slow or locking host cannot block the poll threads here.
    const QString user = m_app.UserName();
    {
        // One hold of the lock covers the whole list, so a poll thread cannot add an alarm between
        // two units of the same acknowledgement.
        std::lock_guard lock(m_mutex);
        for (const alarms::SeenUnit& unit : units) {
            std::vector<alarms::Alarm> some =
                m_book.Acknowledge(unit.nPort, unit.nId, unit.nUpToSerial, user, Now());
            acknowledged.insert(acknowledged.end(), some.begin(), some.end());
        }
    }
    return TellAcknowledged(acknowledged);
}

int AlarmDesk::AcknowledgeAlarms(const QList<std::uint64_t>& serials) {
    std::vector<alarms::Alarm> acknowledged;
    const QString user = m_app.UserName();
    {
        std::lock_guard lock(m_mutex);
        for (std::uint64_t serial : serials) {
            // A serial for which the book returns no alarm is skipped, so the result can be
            // smaller than the list given.
            if (std::optional<alarms::Alarm> alarm = m_book.AcknowledgeAlarm(serial, user, Now())) {
                acknowledged.push_back(*alarm);
            }
        }
    }
    return TellAcknowledged(acknowledged);
}

// Common end of both ways to acknowledge. It must be called without the lock, since it logs and
// publishes; the name and time come from each alarm as the book recorded them.
int AlarmDesk::TellAcknowledged(const std::vector<alarms::Alarm>& acknowledged) {
    for (const alarms::Alarm& alarm : acknowledged) {
        m_app.LogUserAction(QStringLiteral("Квитирование: ") + Subject(alarm));
        Publish(RowOf(alarm), alarm.nPort,
                {AlarmHandling::Step::Acknowledged,
                 alarm.strAcknowledgedBy,
                 alarm.nAcknowledgedMs,
                 0,
                 {}});
    }
    if (!acknowledged.empty()) {
        NoteChange();
    }
    return static_cast<int>(acknowledged.size());
}

bool AlarmDesk::MayShelve() const {
    const int group = m_app.UserGroup();
    return group == 1 || group == 3;
}

// The right to shelve is checked first, then the book decides on the request, then the file is
// written. Only after all three succeed is the shelf logged, published and announced.
std::optional<QString> AlarmDesk::Shelve(int id, qint64 untilMs, const QString& reason) {
    if (!MayShelve()) {
        return QStringLiteral("Откладывать тревоги могут только инженеры и администраторы !");
    }
    std::optional<alarms::Shelf> previous;
    const QString user = m_app.UserName();
    {
        std::lock_guard lock(m_mutex);
        // The shelf being replaced is remembered, so that a failed save can bring it back instead
        // of leaving the unit with none.
        previous = m_book.ShelfOf(id, Now(), MonotonicNow());
        if (std::optional<QString> problem =
                m_book.Shelve({id, untilMs, reason.trimmed(), user}, Now(), MonotonicNow())) {
            return problem;
        }
    }
    // SaveShelves takes the mutex itself, and std::mutex cannot be locked twice by one thread, so
    // the block above has to end first.
    if (std::optional<QString> failure = SaveShelves()) {
        // Not kept across a restart is not shelved: the book goes back to what it had.
        std::lock_guard lock(m_mutex);
        m_book.Unshelve(id);
        if (previous) {
            m_book.Shelve(*previous, Now(), MonotonicNow());
        }
        return failure;
    }
    m_app.LogUserAction(QStringLiteral("Отложение тревог: объект %1 до %2 (причина: %3)")
                            .arg(id)
                            .arg(LocalTime(untilMs), reason.trimmed()));
    // Port 0 because a shelf belongs to the unit's identifier and not to one port.
    Publish(UnitRow(id), 0, {AlarmHandling::Step::Shelved, user, Now(), untilMs, reason.trimmed()});
    NoteChange();
    return std::nullopt;
}

bool AlarmDesk::Unshelve(int id) {
    std::optional<alarms::Shelf> shelf;
    {
        std::lock_guard lock(m_mutex);
        // The shelf taken off is kept here, as it is needed to restore the book if the file cannot
        // be written.
        shelf = m_book.Unshelve(id);
    }
    if (!shelf) {
        return false;
    }
    if (std::optional<QString> failure = SaveShelves()) {
        {
            std::lock_guard lock(m_mutex);
            m_book.Shelve(*shelf, Now(), MonotonicNow());
        }
        platform::ShowOperatorMessage(*failure, platform::MessageIcon::Error);
        return false;
    }
    m_app.LogUserAction(QStringLiteral("Снятие отложения: объект %1").arg(id));
    Publish(UnitRow(id), 0, {AlarmHandling::Step::Unshelved, m_app.UserName(), Now(), 0, {}});
    NoteChange();
    return true;
}

// Expiry is judged by the monotonic clock alone. A failed save is shown but does not bring the
// shelves back, unlike in Shelve and Unshelve: their time is over, so they are still logged and
// published as ended.
void AlarmDesk::ExpireShelves() {
    std::vector<alarms::Shelf> expired;
    {
        std::lock_guard lock(m_mutex);
        expired = m_book.ExpireShelves(MonotonicNow());
    }
    if (expired.empty()) {
        return;
    }
    if (std::optional<QString> failure = SaveShelves()) {
        // The file still names them: the next start finds their time passed and ends them.
        platform::ShowOperatorMessage(*failure, platform::MessageIcon::Error);
    }
    for (const alarms::Shelf& shelf : expired) {
        m_app.LogUserAction(QStringLiteral("Отложение истекло: объект %1").arg(shelf.nId));
        Publish(UnitRow(shelf.nId), 0,
                {AlarmHandling::Step::ShelfExpired, QString(), Now(), 0, {}});
    }
    NoteChange();
}

StateRow AlarmDesk::UnitRow(int id) const {
    std::optional<alarms::Alarm> standing;
    {
        std::lock_guard lock(m_mutex);
        // Ports are tried in ascending order and the search stops at the first standing alarm, so
        // the lowest port wins when an identifier stands on several.
        for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort && !standing; ++port) {
            standing = m_book.StandingAlarmOf(port, id);
        }
    }
    if (standing) {
        return RowOf(*standing);
    }
    // With no standing alarm the row carries the identifier and name only; its other fields keep
    // their defaults.
    StateRow row;
    row.nId = id;
    row.strName = m_app.GetObjectNameById(id);
    return row;
}

void AlarmDesk::Publish(const StateRow& row, int port, const AlarmHandling& handling) {
    // The feed is optional; without one the step is still logged by the caller.
    if (IStationFeed* feed = m_app.StationFeed()) {
        feed->AlarmHandled(m_app.ReportOf(row, port), handling);
    }
}

std::optional<QString> AlarmDesk::SaveShelves() {
    QByteArray content;
    {
        std::lock_guard lock(m_mutex);
        // The text is built under the lock and written after it, so poll threads do not wait for
        // the disk.
        content = shelf_file::Format(m_book.Shelves(Now(), MonotonicNow()));
    }
    QString error;
    if (!platform::WriteFileAtomically(
            m_app.DataFilePath(QString::fromLatin1(shelf_file::kFileName)), content, 0644,
            &error)) {
        return QStringLiteral("Ошибка записи файла %1 !\n%2")
            .arg(QString::fromLatin1(shelf_file::kFileName), error);
    }
    return std::nullopt;
}

QStringList AlarmDesk::LoadShelves() {
    QFile file(m_app.DataFilePath(QString::fromLatin1(shelf_file::kFileName)));
    // No file means that nothing was shelved, which is not a problem to report.
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("Файл %1 не читается: %2")
                    .arg(QString::fromLatin1(shelf_file::kFileName), file.errorString())};
    }
    // Parsing sorts the entries by the wall clock, since the monotonic clock does not carry over a
    // restart. Those still running go into the book; those that passed while the program was down
    // are only logged.
    const shelf_file::Parsed parsed = shelf_file::Parse(file.readAll(), Now());
    {
        std::lock_guard lock(m_mutex);
        for (const alarms::Shelf& shelf : parsed.shelves) {
            m_book.Shelve(shelf, Now(), MonotonicNow());
        }
    }
    for (const alarms::Shelf& shelf : parsed.expired) {
        m_app.LogUserAction(QStringLiteral("Отложение истекло: объект %1").arg(shelf.nId));
    }
    QStringList problems;
    for (const QString& problem : parsed.problems) {
        problems.append(QStringLiteral("Файл %1, %2: не учтено")
                            .arg(QString::fromLatin1(shelf_file::kFileName), problem));
    }
    NoteChange();
    return problems;
}
