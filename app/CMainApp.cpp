/*
 * Holds the list of observed objects and the port channels, and keeps the list, the objects file
 * and the journals in step. The live list is what pages and workers index; a second list remembers
 * what was last loaded or saved, so a save can tell edits from counts stored meanwhile. Workers'
 * store steps run under g_csObjectsFile and then lock the objects file, in that order. Journal
 * lines and the event count that covers them are written by one routine, which leaves a record on
 * disk so that an interrupted commit can be settled later. The remaining methods edit or read
 * single rows and check the index first.
 */
#include "app/CMainApp.h"

#include "comm/AlarmWindow.h"
#include "data/JournalFile.h"
#include "data/ObjectsFile.h"
#include "platform/OperatorMessages.h"
#include "platform/Sleep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

CMainApp theApp;

namespace {

// std::array of events cannot be brace-initialised with a non-copyable type in a loop, so
// each event is built signalled by this helper.
template <std::size_t... I>
std::array<platform::ManualResetEvent, sizeof...(I)> SignalledEvents(std::index_sequence<I...>) {
    // The index serves only to repeat the expression: for three slots the list holds three events,
    // each built in place with true, so no event is copied.
    return {((void)I, platform::ManualResetEvent(true))...};
}

// A failure of a worker's store step: told to the caller to pass on without holding its line,
// and kept in the diagnostic log.
void Report(QString* error, const QString& text) {
    // The log gets the text even when the caller passes no place for it.
    platform::LogDiagnostic(text);
    if (error) {
        *error = text;
    }
}

QString NoObjectText(int index) {
    return QStringLiteral("Нет объекта наблюдения номер %1 в списке").arg(index);
}

}  // namespace

// One event for each port slot, signalled from the start because no port is at work yet.
CMainApp::CMainApp() : m_hPortIdle(SignalledEvents(std::make_index_sequence<kPortSlots>())) {}

CMainApp::~CMainApp() {
    // Poll, copy and command threads work on this object and its channels: they are told to
    // stop and waited for, so that none goes on over freed memory. A program that ends by its
    // own exit has stopped them already; this is for every other way out.
    StopEveryPort();
    constexpr int kMostWaitMs = 30000;
    constexpr int kWaitSliceMs = 5;
    // At most 6000 slices of 5 ms. Sleeps can last longer than asked, so the 30 seconds are a
    // lower bound of the full wait; it ends early once nothing is busy.
    for (int waited = 0; IsBusy() && waited < kMostWaitMs; waited += kWaitSliceMs) {
        platform::SleepMs(kWaitSliceMs);
    }
    if (IsBusy()) {
        platform::LogDiagnostic(QStringLiteral("Потоки работы с портами не остановились за %1 с")
                                    .arg(kMostWaitMs / 1000));
    }
}

// An empty list is not written and counts as success. A failed save gives exit code 1, after
// SaveObjects has shown the reason.
int CMainApp::ExitInstance() {
    if (!m_arrObjects.isEmpty() && !SaveObjects()) {
        return 1;
    }
    return 0;
}

// Only asks the channels to stop; waiting for their threads is left to the caller, as the
// destructor does. Slots without a channel are skipped.
void CMainApp::StopEveryPort() {
    for (const auto& channel : m_pPortChannels) {
        if (channel) {
            channel->StopPolling();
            channel->RequestStop();
        }
    }
}

// Channels are made on first use and then kept. The warning threshold is read from the settings
// file only at creation, so a repeated call for the same port neither replaces the channel nor
// reads the file again. False means the port number is out of range.
bool CMainApp::EnsurePortChannel(int port) {
    if (port < kFirstPort || port > kLastPort) {
        return false;
    }
    if (!m_pPortChannels[port]) {
        m_pPortChannels[port] = std::make_unique<CPortChannel>(port, this);
        m_pPortChannels[port]->SetLinkThreshold(LinkWarningThreshold());
    }
    return true;
}

LinkThreshold CMainApp::LinkWarningThreshold() const {
    const QString path = DataFilePath(QString::fromLatin1(kLinkSettingsFileName));
    // The raw texts are collected beside the parsed result, so that the log can quote what was
    // written when the settings are refused. Both defaults then apply, even if just one value was
    // wrong.
    LinkSettingsText text;
    if (const std::optional<LinkThreshold> threshold = ReadLinkSettings(path, &text)) {
        return *threshold;
    }
    platform::LogDiagnostic(
        QStringLiteral("%1: warnFailurePercent must be a number above 0 and at most 100 "
                       "(it is \"%2\") and warnMinRequests a whole number of at least 1 (it "
                       "is \"%3\"); the defaults (10 %, 20 requests) hold")
            .arg(path, text.strPercent, text.strRequests));
    return LinkThreshold{};
}

void CMainApp::IncrementActiveThreads() {
    ++m_nActiveThreads;
}

void CMainApp::DecrementActiveThreads() {
    int count = m_nActiveThreads.load();
    // The count cannot fall below zero. A failed exchange reloads it, so the test is made again on
    // the fresh value: with the count at 1 and two threads here, one stores 0 and the other sees 0
    // and leaves.
    while (count > 0 && !m_nActiveThreads.compare_exchange_weak(count, count - 1)) {
    }
}

QString CMainApp::ObjectsFilePath() const {
    return QDir(m_strDataDirectory.isEmpty() ? QDir::currentPath() : m_strDataDirectory)
        .filePath(QString::fromLatin1(objects_file::kFileName));
}

bool CMainApp::LoadObjects() {
    QList<ObservationObject> loaded;
    // The file is read before the lock is taken, so workers are held up only for the two appends.
    const bool ok = objects_file::Load(ObjectsFilePath(), loaded, m_nMaxObjectId);
    platform::CriticalSectionLock lock(g_csObjectsFile);
    // Both lists get the same rows, which makes the loaded state the base for the next save. Rows
    // are added, not replaced, so a second call would double them; whatever was read is kept even
    // when the result is false.
    m_arrObjects += loaded;
    m_arrSavedObjects += loaded;
    return ok;
}

bool CMainApp::SaveObjects() {
    platform::CriticalSectionLock lock(g_csObjectsFile);
    QList<ObservationObject> stored;
    QString error;
    // The list as last saved and the list as it is now are both passed, since their difference is
    // what was edited here. The records the file ends up with come back in stored.
    if (!objects_file::SaveEdits(ObjectsFilePath(), m_arrSavedObjects, m_arrObjects, &stored,
                                 &error)) {
        platform::ShowOperatorMessage(objects_file::kWriteError + QStringLiteral("\n") + error,
                                      platform::MessageIcon::Error);
        return false;
    }
    // The list keeps its order and rows (the pages and workers index it); it takes the counts
    // the file has now, and the next save starts from here.
    for (ObservationObject& object : m_arrObjects) {
        for (const ObservationObject& record : stored) {
            if (record.nId == object.nId) {
                object.wEventCount = record.wEventCount;
                break;
            }
        }
    }
    for (const ObservationObject& record : stored) {
        // Raises the number AddObject counts on from, so new identifiers start above those found
        // in the file.
        m_nMaxObjectId = std::max(m_nMaxObjectId, record.nId);
    }
    // A buffer of its own: shared with the live list, it would be detached by the first
    // count each poll thread writes, by two ports' threads at the same moment.
    m_arrSavedObjects = QList<ObservationObject>(m_arrObjects.cbegin(), m_arrObjects.cend());
    return true;
}

// Keeps the saved list equal to the file after a worker has stored a count; otherwise the next
// save would start from an outdated count. The caller must hold g_csObjectsFile.
void CMainApp::NoteStoredEventCount(int id, std::uint16_t count) {
    for (ObservationObject& saved : m_arrSavedObjects) {
        if (saved.nId == id) {
            saved.wEventCount = count;
        }
    }
}

bool CMainApp::SaveEventCount(int objectIndex, QString* error) {
    platform::CriticalSectionLock lock(g_csObjectsFile);
    if (!IsObjectIndex(objectIndex)) {
        Report(error, NoObjectText(objectIndex));
        return false;
    }
    const ObservationObject& object = m_arrObjects[objectIndex];
    // The file stays locked until the method returns, so the check that the record exists and the
    // store that follows see the same file.
    objects_file::LockedFile file(ObjectsFilePath());
    if (file.IsReady() && !file.EventCount(object.nId)) {
        // Not in the file (yet, or any more): the next save of the list decides.
        return true;
    }
    // Holds the reason when the file could not be locked or read; a failing store gets the same
    // variable for its own reason.
    QString reason = file.ErrorText();
    bool replaced = false;
    if (file.IsReady() &&
        file.StoreEventCount(object.nId, object.wEventCount, &reason, &replaced)) {
        NoteStoredEventCount(object.nId, object.wEventCount);
        return true;
    }
    if (replaced) {
        // The file holds the count; only a step after the rename failed.
        NoteStoredEventCount(object.nId, object.wEventCount);
        platform::LogDiagnostic(objects_file::kWriteError + QStringLiteral("\n") + reason);
        return true;
    }
    Report(error, objects_file::kWriteError + QStringLiteral("\n") + reason);
    return false;
}

// Only the identifier is taken under the lock. The mark is a file beside the journal and is set
// after the lock is released, so its disk access does not hold up other workers.
void CMainApp::SetEventOwed(int objectIndex, bool owed) {
    int id = 0;
    {
        platform::CriticalSectionLock lock(g_csObjectsFile);
        if (!IsObjectIndex(objectIndex)) {
            return;
        }
        id = m_arrObjects[objectIndex].nId;
    }
    const QString journal = DataFilePath(journal_file::JournalFileName(id));
    if (!journal_file::SetEventOwedMark(journal, owed)) {
        // Only the catch-up after a kill depends on it: said, not shown.
        platform::LogDiagnostic(QStringLiteral("%1: %2").arg(
            journal_file::OwedEventPath(journal), QString::fromLocal8Bit(std::strerror(errno))));
    }
}

bool CMainApp::EventOwed(int objectIndex) const {
    int id = 0;
    {
        platform::CriticalSectionLock lock(g_csObjectsFile);
        if (!IsObjectIndex(objectIndex)) {
            return false;
        }
        id = m_arrObjects[objectIndex].nId;
    }
    return journal_file::EventOwedMark(DataFilePath(journal_file::JournalFileName(id)));
}

// Changes the live list only. The file follows with SaveEventCount, a commit or the next save of
// the list.
void CMainApp::SetEventCount(int objectIndex, std::uint16_t count) {
    platform::CriticalSectionLock lock(g_csObjectsFile);
    if (IsObjectIndex(objectIndex)) {
        m_arrObjects[objectIndex].wEventCount = count;
    }
}

// Adds journal lines and stores the count that covers them as one step. The order is: lock the
// file, settle an earlier commit, write the record, append, store the count, remove the record,
// update the list. Say the journal has 400 bytes and the count goes from 7 to 8: the record holds
// 400 and 8. After a kill, a file still at 7 shows that the lines past 400 were not counted, while
// 8 shows that they were. The caller must hold g_csObjectsFile.
ICommContext::CopyOutcome CMainApp::CommitLines(
    int objectIndex, std::uint16_t newCount,
    const std::function<QList<JournalRow>(std::uint16_t storedCount)>& linesAfter, bool recorder,
    QList<JournalRow>& lines, QString* error) {
    if (!IsObjectIndex(objectIndex)) {
        Report(error, NoObjectText(objectIndex));
        return CopyOutcome::CountFailed;
    }
    ObservationObject& object = m_arrObjects[objectIndex];
    const QString journal = DataFilePath(journal_file::JournalFileName(object.nId));
    objects_file::LockedFile file(ObjectsFilePath());
    if (!file.IsReady()) {
        Report(error, objects_file::kWriteError + QStringLiteral("\n") + file.ErrorText());
        return CopyOutcome::CountFailed;
    }
    // An object not saved yet has its count in the list alone.
    const std::optional<std::uint16_t> stored = file.EventCount(object.nId);
    // A commit killed on this journal is settled before anything is added to it: its record
    // would be overwritten by this one's, and its lines written a second time.
    QString reason;
    if (!journal_file::RecoverCommit(journal, stored, &reason)) {
        Report(error, journal_file::JournalWriteError(journal, reason));
        return CopyOutcome::JournalFailed;
    }
    // The lines are chosen only now, from the count in the file after any earlier commit is
    // settled, so that a copy does not repeat what is already counted. An object without a record
    // uses the count in the list.
    lines = linesAfter(stored.value_or(object.wEventCount));
    // A hook that returns false stands for a kill at that step: the method returns at once and
    // cleans up nothing, leaving the disk as a real kill would. Without a hook this is always
    // false.
    const auto crashed = [this](CommitStep step) {
        return m_fnCommitStepHook && !m_fnCommitStepHook(step);
    };
    // Lines whose count is stored in the file need a record of the commit until both are
    // done; the record is removed once they are.
    const QString intent = journal_file::CommitIntentPath(journal);
    // No record is needed without lines, as the journal then stays as it is, nor for an unsaved
    // object, which has no count in the file to compare with.
    const bool recorded = stored && !lines.isEmpty();
    if (recorded &&
        !journal_file::WriteCommitIntent(journal, QFileInfo(journal).size(), newCount, &reason)) {
        Report(error, journal_file::JournalWriteError(journal, reason));
        return CopyOutcome::JournalFailed;
    }
    if (crashed(CommitStep::IntentWritten)) {
        return CopyOutcome::CountFailed;
    }
    QStringList texts;
    for (const JournalRow& line : lines) {
        texts.append(line.Format());
    }
    // The range of the appended lines is kept so that exactly these can be taken back if the count
    // cannot be stored.
    const std::optional<journal_file::AppendedRange> appended =
        journal_file::AppendLinesTakeable(journal, texts);
    if (!appended) {
        Report(error, journal_file::JournalWriteError(journal, journal_file::LastAppendFailure()));
        QFile::remove(intent);
        return CopyOutcome::JournalFailed;
    }
    if (crashed(CommitStep::JournalAppended)) {
        return CopyOutcome::CountFailed;
    }
    // An object missing from the file skips this block; its count changes in the list below and
    // reaches the file with the next save.
    if (stored) {
        bool replaced = false;
        if (!file.StoreEventCount(object.nId, newCount, &reason, &replaced)) {
            const QString failure = objects_file::kWriteError + QStringLiteral("\n") + reason;
            // The count did not reach the file, so the lines must go too, or a retry would write
            // them twice. The record is removed only if they were really taken back. The recorder
            // flag merely picks the wording of the message.
            if (!replaced) {
                const QString id = QString::number(object.nId);
                if (journal_file::TakeBack(journal, *appended)) {
                    QFile::remove(intent);
                    Report(error, failure + QStringLiteral("\n") +
                                      (recorder ? QStringLiteral("Записи регистратора объекта "
                                                                 "%1 в журнал не добавлены")
                                                : QStringLiteral("Событие объекта %1 в журнал "
                                                                 "не записано"))
                                          .arg(id));
                } else {
                    // The record stays: the next commit or line on this journal cuts them.
                    Report(error, failure + QStringLiteral("\n") +
                                      (recorder ? QStringLiteral("Записи регистратора объекта "
                                                                 "%1 добавлены в журнал, но "
                                                                 "счетчик событий не сохранен")
                                                : QStringLiteral("Событие объекта %1 записано в "
                                                                 "журнал, но счетчик событий не "
                                                                 "сохранен"))
                                          .arg(id));
                }
                return CopyOutcome::CountFailed;
            }
            // The file holds the count; only a step after the rename failed.
            platform::LogDiagnostic(failure);
        }
        NoteStoredEventCount(object.nId, newCount);
        if (crashed(CommitStep::CountStored)) {
            return CopyOutcome::CountFailed;
        }
        if (recorded) {
            QFile::remove(intent);
        }
    }
    // Last on purpose: the failing returns above leave the list's count untouched, so the caller
    // can try again from the old value.
    object.wEventCount = newCount;
    return CopyOutcome::Done;
}

// The lock is held through the commit and the publishing, so the index still names the same row
// afterwards. The feed gets the lines only when they are stored and there are some; a failed copy
// tells it nothing, as the lines can be copied again.
ICommContext::CopyOutcome CMainApp::CommitRecorderCopy(
    int objectIndex, std::uint16_t newCount,
    const std::function<QList<JournalRow>(std::uint16_t storedCount)>& linesAfter, QString* error) {
    platform::CriticalSectionLock lock(g_csObjectsFile);
    QList<JournalRow> lines;
    const CopyOutcome outcome = CommitLines(objectIndex, newCount, linesAfter, true, lines, error);
    if (IStationFeed* feed = m_pStationFeed.load();
        feed && outcome == CopyOutcome::Done && !lines.isEmpty()) {
        const ObservationObject& object = m_arrObjects[objectIndex];
        StateRow row;
        row.nId = object.nId;
        row.strName = object.Name();
        feed->RecorderLines({row, object.nPort, object.nAddress}, lines);
    }
    return outcome;
}

ICommContext::CopyOutcome CMainApp::CommitJournalEvent(int objectIndex, const StateRow& row,
                                                       std::uint16_t newCount, QString* error) {
    // The line is built once, before the lock, so the journal and the feed get the same one.
    const JournalRow line = JournalRowOf(row);
    CopyOutcome outcome = CopyOutcome::CountFailed;
    {
        platform::CriticalSectionLock lock(g_csObjectsFile);
        // An unknown index returns here, before the feed is told; other failures of the commit
        // still reach the publishing below.
        if (!IsObjectIndex(objectIndex)) {
            Report(error, NoObjectText(objectIndex));
            return outcome;
        }
        QList<JournalRow> lines;
        // The stored count is ignored: one event gives one line whatever the file says. The inner
        // block ends the lock before the feed is called.
        outcome = CommitLines(
            objectIndex, newCount, [&line](std::uint16_t) { return QList<JournalRow>{line}; },
            false, lines, error);
    }
    // Published whatever became of the line, as WriteJournal does: a full disk must not also
    // keep the event from the dispatch centre.
    if (IStationFeed* feed = m_pStationFeed.load()) {
        feed->JournalLine(ReportOf(row), line);
    }
    return outcome;
}

// Settles an interrupted commit without adding anything. The file's own count is handed over,
// because it decides whether the lines were counted. A failure is only logged, so the caller
// cannot tell.
void CMainApp::SettleJournal(int id, const QString& journal) {
    platform::CriticalSectionLock lock(g_csObjectsFile);
    objects_file::LockedFile file(ObjectsFilePath());
    QString reason = file.ErrorText();
    if (!file.IsReady() || !journal_file::RecoverCommit(journal, file.EventCount(id), &reason)) {
        platform::LogDiagnostic(journal + QStringLiteral(": ") + reason);
    }
}

int CMainApp::NextFreeId(int last, const QSet<int>& used) {
    // The loop below ends only if some positive identifier is free, so that is checked first. Zero
    // and negative identifiers are not counted, as the loop does not produce them.
    const auto positive = std::count_if(used.begin(), used.end(), [](int id) { return id > 0; });
    if (positive >= std::numeric_limits<int>::max()) {
        return -1;
    }
    int candidate = last;
    do {
        // Counts up and wraps to 1 after the largest int; a start of zero or below also leads to
        // 1. With last 7 and 8 and 9 in use, the candidates are 8, 9 and 10, and 10 is returned.
        candidate =
            candidate < std::numeric_limits<int>::max() && candidate > 0 ? candidate + 1 : 1;
    } while (used.contains(candidate));
    return candidate;
}

// A refused name is shown but does not stop the adding. The new object is in the live list only,
// so until SaveObjects runs its commits find no count in the file. Returns the new row's index, or
// -1 when no identifier is left.
int CMainApp::AddObject(int port, int address, const QString& name) {
    ObservationObject object;
    object.nPort = port;
    object.nAddress = address;
    if (std::optional<QString> problem = object.SetName(name)) {
        platform::ShowOperatorMessage(*problem);
    }
    QSet<int> used;
    for (const ObservationObject& other : m_arrObjects) {
        used.insert(other.nId);
    }
    // Starting from the highest identifier so far, not from the first gap, a deleted object's
    // number is not reused until the numbering wraps. That matters because the journal's file name
    // is made from the identifier.
    object.nId = NextFreeId(m_nMaxObjectId, used);
    if (object.nId < 0) {
        platform::ShowOperatorMessage(
            QStringLiteral("Свободных идентификаторов объектов не осталось !"));
        return -1;
    }
    m_nMaxObjectId = object.nId;
    m_arrObjects.append(object);
    return static_cast<int>(m_arrObjects.size() - 1);
}

void CMainApp::SetObjectId(int id, int index) {
    if (!IsObjectIndex(index)) {
        return;
    }
    m_arrObjects[index].nId = id;
    // The highest identifier is only raised here; a smaller new one leaves it as it is.
    m_nMaxObjectId = std::max(m_nMaxObjectId, id);
}

// Unlike LoadObjects, this leaves the saved list alone, so the next save sees these rows as
// additions. The highest identifier is replaced by the one given, even by a lower one; AddObject
// still skips numbers in use.
void CMainApp::AppendReadObjects(const QList<ObservationObject>& objects, int maxId) {
    m_arrObjects += objects;
    m_nMaxObjectId = maxId;
}

// Rows behind the removed one move down, so indexes held elsewhere must be renewed: of five rows,
// deleting index 2 turns row 3 into row 2 and returns 4. The file keeps its record until the list
// is saved.
int CMainApp::DeleteObject(int index) {
    if (IsObjectIndex(index)) {
        m_arrObjects.removeAt(index);
    }
    return static_cast<int>(m_arrObjects.size());
}

// Moves an object to another port together with its share in the ports' counts. An observed object
// going from port 3 to port 5 adds one to the observed count and alarm window rows of 5 and takes
// one from those of 3; an unobserved one changes only its number.
void CMainApp::SetObjectPort(int port, int index) {
    if (!IsObjectIndex(index)) {
        return;
    }
    ObservationObject& object = m_arrObjects[index];
    const int oldPort = object.nPort;
    if (port == oldPort) {
        return;
    }
    // The channel has to exist before the counts move, or the new port would miss this object. The
    // alarm window is made only along with a new channel, and only if a factory is set.
    if (port >= kFirstPort && port <= kLastPort && !m_pPortChannels[port]) {
        EnsurePortChannel(port);
        if (m_fnCreateAlarmWindow) {
            m_pPortChannels[port]->SetAlarmWindow(m_fnCreateAlarmWindow(port));
        }
    }
    if (object.bObserved == 1) {
        // The test against kPortSlots guards the array access; a port outside it has no channel,
        // so there is nothing to count.
        if (CPortChannel* to =
                port >= 0 && port < kPortSlots ? m_pPortChannels[port].get() : nullptr) {
            to->ChangeObservedCount(true);
            if (IAlarmWindow* window = to->AlarmWindow()) {
                window->ChangeRowCount(+1);
            }
        }
        if (CPortChannel* from =
                oldPort >= 0 && oldPort < kPortSlots ? m_pPortChannels[oldPort].get() : nullptr) {
            from->ChangeObservedCount(false);
            if (IAlarmWindow* window = from->AlarmWindow()) {
                window->ChangeRowCount(-1);
            }
        }
    }
    object.nPort = port;
}

void CMainApp::SetObjectAddress(int address, int index) {
    if (IsObjectIndex(index)) {
        m_arrObjects[index].nAddress = address;
    }
}

bool CMainApp::SetObjectName(const QString& name, int index) {
    if (!IsObjectIndex(index)) {
        return false;
    }
    if (std::optional<QString> problem = m_arrObjects[index].SetName(name)) {
        platform::ShowOperatorMessage(*problem);
        return false;
    }
    return true;
}

int CMainApp::IsObjectObserved(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].bObserved : 0;
}

// Sets the flag only; the channel's observed count and window rows stay as they are. The returned
// port tells the caller which channel is concerned, with 0 for an unknown index.
int CMainApp::SetObjectObserved(int index, int flag) {
    if (!IsObjectIndex(index)) {
        return 0;
    }
    m_arrObjects[index].bObserved = flag;
    return m_arrObjects[index].nPort;
}

// An unknown index gives 0, which AddObject does not hand out, since its numbering starts at 1.
// Address and port answer -1 instead.
int CMainApp::GetObjectId(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].nId : 0;
}

int CMainApp::GetObjectAddress(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].nAddress : -1;
}

int CMainApp::GetObjectPort(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].nPort : -1;
}

QString CMainApp::GetObjectName(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].Name() : QString();
}

// Searches from the front and takes the first match; an unknown identifier gives an empty name, so
// callers need no check beforehand.
QString CMainApp::GetObjectNameById(int id) const {
    for (const ObservationObject& object : m_arrObjects) {
        if (object.nId == id) {
            return object.Name();
        }
    }
    return QString();
}
