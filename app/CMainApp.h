#pragma once

#include "app/AlarmDesk.h"
#include "app/StationFeed.h"
#include "app/UserAccount.h"
#include "comm/CPortChannel.h"
#include "comm/CommContext.h"
#include "comm/ResultRecords.h"
#include "data/EventRule.h"
#include "data/ObjectsFile.h"
#include "data/ObservationObject.h"
#include "platform/Events.h"
#include "platform/Locks.h"

#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class IAlarmWindow;

// The application context: what was loaded from the stores, who is logged in, and per COM
// port (1..9; entry 0 unused) the channel, the last worker thread and the idle event.
// The front ends read the lists through const views and change them only through the
// operations below, which keep the saved copies, the identifiers and the locks right.
class CMainApp : public ICommContext, public IAlarmDeskHost {
public:
    static constexpr int kPortSlots = 10;
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 9;

    CMainApp();
    ~CMainApp() override;
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    // Saves the objects when the list holds any; an empty list leaves the file alone. 1 when
    // the save failed (reported to the operator), else 0.
    int ExitInstance();

    // False for a port outside 1..9; otherwise makes sure the port has its channel.
    bool EnsurePortChannel(int port);
    // The port's channel; null for a port outside 1..9 or one that has none yet.
    CPortChannel* Channel(int port) const {
        return port >= kFirstPort && port <= kLastPort ? m_pPortChannels[size_t(port)].get()
                                                       : nullptr;
    }
    // Every poll thread ends after its current cycle and every command before its next unit.
    void StopEveryPort();
    // The port's idle event and the id of the worker last started on it (a default id: none);
    // for the workers that start, end and wait for each other on a port (1..9).
    platform::ManualResetEvent& PortIdle(int port) { return m_hPortIdle[size_t(port)]; }
    std::thread::id& PortThread(int port) { return m_pPortThreads[size_t(port)]; }
    // When a unit's link is marked as degraded: Tavolin_link.ini of the working directory
    // ([link] warnFailurePercent, warnMinRequests), else 10 % of at least 20 requests an hour.
    static constexpr const char* kLinkSettingsFileName = "Tavolin_link.ini";
    LinkThreshold LinkWarningThreshold() const;
    // The file's threshold; nullopt when it is not usable (the defaults then hold), with the
    // two values as the file has them. An absent file is the defaults, and usable.
    struct LinkSettingsText {
        QString strPercent;
        QString strRequests;
    };
    static std::optional<LinkThreshold> ReadLinkSettings(const QString& path,
                                                         LinkSettingsText* text = nullptr);

    // The busy counter: raised by whoever starts a worker, lowered by the worker, never < 0.
    void IncrementActiveThreads();
    void DecrementActiveThreads();
    int ActiveThreads() const { return m_nActiveThreads.load(); }
    // Busy: a worker or poll thread runs, or a unit command has not yet been told to the
    // operator (its workers may have ended a moment ago).
    bool IsBusy() const { return m_nActiveThreads.load() > 0 || m_nRunningCommands.load() > 0; }
    // A unit command from its start until its front end has told its outcome (CommandRun).
    void BeginCommand() { ++m_nRunningCommands; }
    void EndCommand() { --m_nRunningCommands; }

    // Observation objects and their file. Reading touches no journal: a commit that another
    // program left unfinished is settled by the next commit or line on its journal, under the
    // locks that commit held.
    bool LoadObjects();
    // Applies this program's edits of the list since it was loaded or last saved (objects
    // added, changed or deleted, event counts moved) to the file as it is now, by identifier;
    // the list then takes the file's event counts. Failures are reported.
    bool SaveObjects();
    // The commits and the count save of the workers: nothing is shown from them, the reason of
    // a failure lands in *error (and the diagnostic log). A commit first settles one that a
    // killed program left on the object's journal, under the same locks.
    CopyOutcome CommitRecorderCopy(
        int objectIndex, std::uint16_t newCount,
        const std::function<QList<JournalRow>(std::uint16_t storedCount)>& linesAfter,
        QString* error = nullptr) override;
    CopyOutcome CommitJournalEvent(int objectIndex, const StateRow& row, std::uint16_t newCount,
                                   QString* error = nullptr) override;
    bool SaveEventCount(int objectIndex, QString* error = nullptr) override;
    void SetEventOwed(int objectIndex, bool owed) override;
    bool EventOwed(int objectIndex) const override;
    // Tests stand in for a crash inside a commit: returning false at a step leaves the files as
    // a process killed there would (the next commit on that journal then settles them).
    enum class CommitStep { IntentWritten, JournalAppended, CountStored };
    void SetCommitStepHook(std::function<bool(CommitStep)> hook) {
        m_fnCommitStepHook = std::move(hook);
    }
    // The next positive identifier after last that used does not hold (from 1 again after the
    // top of the int range); -1 when none is left.
    static int NextFreeId(int last, const QSet<int>& used);
    // Gives the object the next free identifier (-1, and the operator told, when none is left).
    int AddObject(int port, int address, const QString& name);
    int DeleteObject(int index);
    void SetObjectPort(int port, int index);
    void SetObjectAddress(int address, int index);
    // False (and the reason shown to the operator) when the name does not fit the record.
    bool SetObjectName(const QString& name, int index);
    int IsObjectObserved(int index) const;
    int SetObjectObserved(int index, int flag);
    int GetObjectId(int index) const;
    int GetObjectAddress(int index) const;
    int GetObjectPort(int index) const;
    QString GetObjectName(int index) const;
    QString GetObjectNameById(int id) const override;
    // Gives the object the identifier and raises the highest one given to it (an object taken
    // over with the identifier it has elsewhere).
    void SetObjectId(int id, int index);
    // For a caller that reads the objects file under its own hold of the file's lock and saves
    // its edits itself: appends what it read, the highest identifier becomes maxId, and the
    // list this program saved stays as it is.
    void AppendReadObjects(const QList<ObservationObject>& objects, int maxId);
    // The list as this program last loaded or saved it.
    const QList<ObservationObject>& SavedObjects() const { return m_arrSavedObjects; }
    // The highest identifier given to an object so far (identifiers are not reused).
    int MaxObjectId() const { return m_nMaxObjectId; }
    // How many objects carry the observation mark.
    int SelectedObjects() const { return m_nSelectedObjects; }

    // Where the stores live; the program runs in its working directory.
    QString ObjectsFilePath() const;
    // Any store file by its name, in m_strDataDirectory or else the working directory.
    QString DataFilePath(const QString& fileName) const override;
    QString DataDirectory() const { return m_strDataDirectory; }
    void SetDataDirectory(const QString& folder) { m_strDataDirectory = folder; }

    // The settings file: the automatic time synchronisation byte.
    bool LoadSettings();
    bool SaveSettings();
    // Sets the automatic time synchronisation and saves it; when the save fails (reported)
    // the setting goes back to the stored value and false is returned.
    bool SetAutoTimeSync(bool on);
    bool AutoTimeSync() const { return m_bAutoTimeSync != 0; }

    // Event rules and their file.
    const QList<EventRule>& Rules() const { return m_arrRules; }
    int MaxRuleId() const { return m_nMaxRuleId; }
    bool LoadRules();
    bool SaveRules();
    // Gives the rule the next free identifier (-1, and the operator told, when none is left).
    int AddRule(int ls, int mtz, const QString& message);
    int AppendRule(const EventRule& rule);
    int DeleteRule(int index);
    void SetRuleLS(int value, int index);
    void SetRuleMTZ(int value, int index);
    // False (and the reason shown) for a text that cannot be stored in the rules file.
    bool SetRuleMessage(const QString& message, int index);
    bool IsRuleSavable(int index) const;
    QString GetRuleMessage(int id) const override;

    // Journals and the action log; failures are posted as notices (never a box that waits:
    // workers write them holding their line), and WriteJournal also tells its caller whether
    // the line was stored.
    bool WriteJournal(const StateRow& row) override;
    const QList<ObservationObject>& Objects() const override { return m_arrObjects; }
    AlarmAttention ObserveAlarm(int port, const StateRow& row) override {
        return m_alarmDesk.Observe(port, row);
    }
    // Acknowledgements and shelves of every port's alarms.
    AlarmDesk& Alarms() { return m_alarmDesk; }
    const AlarmDesk& Alarms() const { return m_alarmDesk; }
    void SetEventCount(int objectIndex, std::uint16_t count) override;
    // Safe from any thread: poll threads log a port's device going away and coming back.
    void LogUserAction(const QString& action) override;
    // The row with its object's port and address (0 and 0 when no object has its identifier;
    // with a port, the object on that port), for the station feed.
    UnitReport ReportOf(const StateRow& row, int port = 0) const override;
    // Told of every poll cycle, journal line and port status while installed; null when
    // nothing listens. Installed before polling starts and taken away once no worker runs.
    IStationFeed* StationFeed() const override { return m_pStationFeed.load(); }
    void SetStationFeed(IStationFeed* feed) { m_pStationFeed.store(feed); }
    // The GUI installs this to create a port's alarm window when an object first moves to
    // the port; without it (the command tool, tests) ports get no window.
    using AlarmWindowFactory = std::function<IAlarmWindow*(int port)>;
    void SetAlarmWindowFactory(AlarmWindowFactory factory) {
        m_fnCreateAlarmWindow = std::move(factory);
    }
    bool HasAlarmWindowFactory() const { return bool(m_fnCreateAlarmWindow); }

    // User accounts: the list, its store and the login check.
    enum class DefaultAccount { AlreadyThere, Created, NoInitialPassword, StoreError };
    enum class LoginResult { Ok, EmptyName, UnknownUser, WrongPassword, NoAccounts, StoreError };
    QString AccountStorePath() const;
    const QList<UserAccount>& Users() const { return m_arrUsers; }
    int LoadUsers();
    // Applies this program's edits of the list (adds, changes, deletions by exact name) to the
    // store under its lock, then reloads the list from the store. 1 on success; 0 (and the
    // failure shown, naming what could not be done) otherwise. Refuses an added account or a
    // changed password without a password.
    int SaveUsers();
    bool StoreUsers(const QList<UserAccount>& list);
    // -1 (and the reason shown) when the name or the password cannot be stored.
    int AddUser(const QString& name, const QString& password, int group);
    // Appends the account as it is, its password in the stored form and unchecked; the next
    // SaveUsers stores it as added.
    void AppendAccount(const UserAccount& account);
    int DeleteUser(int index);
    bool SetUserName(const QString& name, int index);
    bool SetUserPassword(const QString& password, int index);
    void SetUserGroup(int group, int index);
    int FindUser(const QString& name) const;
    bool UserExists(const QString& name) const;
    // Before the first login: a store without accounts gets "Oper" (group 2) with the
    // installation's initial password, when the installation gives one.
    DefaultAccount EnsureDefaultAccount();
    // Reads the store itself, so saved changes count at once; group is set on Ok only.
    LoginResult CheckLogin(const QString& name, const QString& password, int& group) const;
    QString LoginMessage(LoginResult result) const;
    // CheckLogin; on success the user becomes the current user, otherwise the reason is shown.
    bool Login(const QString& name, const QString& password);
    // The current user; safe from any thread (workers log and acknowledge in the user's name).
    QString UserName() const override;
    int UserGroup() const override;
    // Makes the user current without a check: for a front end whose caller is already known.
    void SetCurrentUser(const QString& name, int group);

private:
    friend void MarkObjectObserved(CMainApp& app, int index);
    friend void UnmarkObjectObserved(CMainApp& app, int index);

    std::function<bool(CommitStep)> m_fnCommitStepHook;
    AlarmDesk m_alarmDesk{*this};
    std::atomic<int> m_nActiveThreads{0};
    std::atomic<int> m_nRunningCommands{0};
    int m_nMaxObjectId = 0;
    int m_nMaxRuleId = 0;
    // Written under m_userMutex; other threads read them under it.
    QString m_strUserName;
    int m_nUserGroup = 0;
    mutable std::mutex m_userMutex;
    std::uint8_t m_bAutoTimeSync = 0;
    // Counted by the observation marks (ObservationMarks.h).
    int m_nSelectedObjects = 0;
    std::array<std::unique_ptr<CPortChannel>, kPortSlots> m_pPortChannels;
    // The worker last started on each port; a default id means none.
    std::array<std::thread::id, kPortSlots> m_pPortThreads;
    std::array<platform::ManualResetEvent, kPortSlots> m_hPortIdle;
    QList<ObservationObject> m_arrObjects;
    // The list as this program last loaded or saved it: what SaveObjects compares with to find
    // its own edits. Guarded by g_csObjectsFile.
    QList<ObservationObject> m_arrSavedObjects;
    QList<EventRule> m_arrRules;
    QList<UserAccount> m_arrUsers;
    // The accounts as this program last loaded or saved them: SaveUsers applies only the
    // differences (its own adds, changes and deletions) to the store as it is then.
    QList<UserAccount> m_arrSavedUsers;

    AlarmWindowFactory m_fnCreateAlarmWindow;
    // Directory of the stores; empty means the working directory.
    QString m_strDataDirectory;
    std::atomic<IStationFeed*> m_pStationFeed{nullptr};

    void NoteStoredEventCount(int id, std::uint16_t count);
    // The commit of both kinds, under g_csObjectsFile held by the caller; recorder tells which
    // entries the texts name. lines receives the rows whose lines were appended.
    CopyOutcome CommitLines(
        int objectIndex, std::uint16_t newCount,
        const std::function<QList<JournalRow>(std::uint16_t storedCount)>& linesAfter,
        bool recorder, QList<JournalRow>& lines, QString* error);
    // Settles an unfinished commit on the object's journal under the commits' locks, for a line
    // written outside them.
    void SettleJournal(int id, const QString& journal);
    bool IsObjectIndex(int index) const { return index >= 0 && index < m_arrObjects.size(); }
    bool IsRuleIndex(int index) const { return index >= 0 && index < m_arrRules.size(); }
    bool IsUserIndex(int index) const { return index >= 0 && index < m_arrUsers.size(); }
};

extern CMainApp theApp;
