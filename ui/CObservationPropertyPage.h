#pragma once

#include "app/CommandOutcome.h"
#include "app/OperatorTexts.h"
#include "app/PortWorkers.h"
#include "comm/ResultRecords.h"
#include "ui/AlarmWindowOwner.h"
#include "ui/CommandWait.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class CAlarmConsole;
class CAlarmDialog;
class CAlarmSummaryDialog;
class CDateTimeRqstResultatesBrowseDialog;
class CJournalBrowseDialog;
class CLineOverviewDialog;
class CLogFileBrowseDialog;
class CMainApp;
class CRgstrDumpBrowseDialog;
class CommandRun;
class QAction;
class QKeySequence;
class QLabel;
class IAlarmWindow;
class QProgressBar;
class QPushButton;
class QTableWidget;

// One line of the observation list, as read from the objects file.
struct ObservationRow {
    int nId = 0;
    QString strName;
};

// "Объекты наблюдения": the objects of the objects file, in which the operator marks ("V")
// the objects to observe, and the buttons of the unit commands. The list is read from the
// file each time the page is shown; a row is tied to the object of the context list by its
// identifier, so unsaved edits on the objects page never make a mark land on another object.
class CObservationPropertyPage : public QWidget, public IAlarmWindowOwner {
    Q_OBJECT

public:
    static constexpr int kMarkColumn = 2;
    static inline const QString kMark = QStringLiteral("V");
    static inline const QString kCommandStillRuns = QStringLiteral(
        "Команда превысила лимит времени и ещё выполняется: новые команды недоступны до её "
        "завершения.");
    static inline const QString kCommandEndedLate =
        QStringLiteral("Команда, превысившая лимит времени, завершилась.");
    static constexpr int kCascadeStep = 20;
    // A command that would open more windows than this (one per marked unit) asks first.
    static constexpr int kWindowsWithoutAsking = 20;

    explicit CObservationPropertyPage(CMainApp& app, QWidget* parent = nullptr);
    // Takes the alarm windows along; no poll thread runs by then (the main window closes only
    // while nothing runs).
    ~CObservationPropertyPage() override;
    QWidget* OwnerWidget() override { return this; }

    // Reads the rows from the objects file; false when it is missing (the list is emptied)
    // or unreadable (reported).
    bool LoadRows();
    void FillList();
    // The object of the context list that a row shows, or -1 when it is not in the list (it
    // was deleted on the objects page and not saved yet).
    int ObjectIndexOfRow(int row) const;
    // The port's alarm window object: the one its channel holds.
    IAlarmWindow* AlarmWindow(int port) const;
    // The port's alarm window object, made on first use and kept as long as the page; the
    // factory of alarm windows that the workstation installs in the context.
    CAlarmDialog* CreateAlarmWindow(int port);
    // Hides the port's alarm window, if the port has one.
    void HideAlarmWindow(int port) override;
    // "Сводка тревог": one window for the whole station, made when first asked for.
    void ShowAlarmSummary() override;
    std::unique_ptr<CAlarmSummaryDialog> m_pAlarmSummary;
    QPushButton* m_pAlarmSummaryButton = nullptr;
    // "Обзор линий": every polled port's units in one window. It exists as long as the page
    // and follows every alarm window from its start, so it is complete whenever it is shown.
    void ShowLineOverview();
    std::unique_ptr<CLineOverviewDialog> m_pLineOverview;
    QPushButton* m_pLineOverviewButton = nullptr;
    // Brings up the port's alarm window, restored and raised, with the unit's row selected.
    void ShowUnitRow(int port, int id) override;
    // The newest alarm nobody has acknowledged: its port's window with its row selected;
    // false when there is none.
    bool ShowNewestUnacknowledged();

    // "Пульт тревог": the overview, the summary and the port windows docked in one window
    // that nothing covers; closing it gives them back as windows.
    void ShowAlarmConsole();
    void CloseAlarmConsole();
    CAlarmConsole* Console() const { return m_pConsole.get(); }
    // A new alarm of a port docked in the console; true when a window was brought up.
    bool AnnounceDockedPort(int port) override;
    QPushButton* m_pConsoleButton = nullptr;
    // From any window of the program: F2 the summary, F3 the overview, F4 the newest alarm
    // nobody has acknowledged, F6 the console.
    static constexpr Qt::Key kSummaryKey = Qt::Key_F2;
    static constexpr Qt::Key kOverviewKey = Qt::Key_F3;
    static constexpr Qt::Key kNewestAlarmKey = Qt::Key_F4;
    static constexpr Qt::Key kConsoleKey = Qt::Key_F6;

    // Marks (mark true) or unmarks every object of the list, each as its double-click would;
    // nothing while busy.
    void MarkAllRows(bool mark);
    // Marks every object on the port of the row's object; when all of them are marked
    // already, unmarks them.
    void MarkPortOfRow(int row);
    QAction* m_pMarkAllAction;
    QAction* m_pUnmarkAllAction;
    QAction* m_pMarkPortAction;
    QPushButton* m_pMarkAll;
    QPushButton* m_pUnmarkAll;
    QPushButton* m_pMarkPort;

    // "Опрос КВЕРН": shows the alarm windows and starts one poll thread per port with
    // observed objects; refused without a mark or while anything runs.
    void OnStartPolling();
    // "Остановить опрос": after a confirming login, every polled port stops after its cycle.
    void OnStopPolling();

    // The action log closes each "Старт опроса" with an "Останов опроса" and writes no stop
    // where nothing was polled. StopPolling clears the run flag of the port (of every port
    // with kAllPorts) and logs the stop when a flag was set; true when one was.
    static constexpr int kAllPorts = 0;
    bool StopPolling(int port) override;
    // A poll thread has ended. When the last one ended by itself (a write error) while the
    // start is still owed its stop, the stop is logged now.
    void OnPollingEnded() override;

    // The unit commands: on every marked object of every port at once, one worker per port.
    // Each returns at once; the command's end (results, windows, messages) comes later,
    // when its workers have ended.
    void OnRequestDate();
    void OnRecorder();
    void OnSetDate();
    void OnWriteByte();
    void OnResetUnits();
    void OnDump();
    void OnClearRecorder();
    void OnJournal();
    // Whether a command is waiting for its workers (a time limit passed or not).
    bool IsCommandRunning() const { return m_nCommandsRunning > 0; }
    // The program ends after a termination signal: running commands leave the units not yet
    // begun, and their outcome goes to the diagnostic log instead of windows and boxes.
    void StopCommandsForExit();

    // A closed browser is deleted and its slot emptied; slots are never reused.
    void ForgetJournalBrowser(int slot);
    void ForgetDumpBrowser(int slot);
    void ForgetLogFileBrowser(int slot);
    void ForgetDateTimeBrowser();

    QTableWidget* m_pObjectList;
    QProgressBar* m_pProgress;
    // Says that a command that passed its time limit still runs, and when it has ended.
    QLabel* m_pCommandStatus;
    CDateTimeRqstResultatesBrowseDialog* m_pDateTimeBrowser = nullptr;
    QList<CJournalBrowseDialog*> m_arrJournalBrowsers;
    QList<CRgstrDumpBrowseDialog*> m_arrDumpBrowsers;
    QList<CLogFileBrowseDialog*> m_arrLogFileBrowsers;
    QList<ClockResult> m_arrAllClockResults;
    // The time the command waits measure their limit with; tests set one of their own.
    CCommandWait::Clock m_commandClock;
    int m_nCurrentRow = -1;
    QList<ObservationRow> m_arrRows;
    // Where the next window the page opens goes, in screen coordinates.
    int m_nCascadeX = 0;
    int m_nCascadeY = 0;
    // By COM port 1..9; entry 0 is never used.
    std::array<std::unique_ptr<CAlarmDialog>, 10> m_apAlarmWnds;

    // The unit commands; they are wired up together with polling.
    QPushButton* m_pStartPolling;
    QPushButton* m_pStopPolling;
    QPushButton* m_pRequestDate;
    QPushButton* m_pRecorder;
    QPushButton* m_pSetDate;
    QPushButton* m_pWriteByte;
    QPushButton* m_pResetUnits;
    QPushButton* m_pDump;
    QPushButton* m_pClearRecorder;
    QPushButton* m_pJournal;

protected:
    void showEvent(QShowEvent* event) override;
    // Space or Enter on the "Выбор" cell marks the row's object, as a double-click does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The selection check (when asked for), then the busy check; false: do nothing more.
    bool MayStartCommand(bool needsSelection);
    // Asks the operator before a command opens more than kWindowsWithoutAsking windows, one
    // per marked unit (upTo: per unit that answers); false when they decline.
    bool MayOpenWindows(bool upTo);
    // Starts the command's run and waits for it.
    void RunCommand(UnitCommand command);
    // Waits for a run started here or by an input dialog, then tells its outcome; after a
    // time limit, tells it when the late workers end.
    void WaitForCommand(std::shared_ptr<CommandRun> run);
    // What the operator sees at a command's end: windows, messages, log lines.
    void TellOutcome(CommandRun& run);
    void ShowClockResults(const QList<UnitOutcome>& outcomes, bool afterSetting);
    // One window per marked unit (with doneOnly, per unit that is done), cascaded from the
    // page's corner.
    template <typename Browser, typename Make>
    void OpenBrowsers(QList<Browser*>& windows, const QList<UnitOutcome>& outcomes, bool doneOnly,
                      void (CObservationPropertyPage::*forget)(int), Make make);
    void Cascade(QWidget* window);
    void MakeAlarmKeys();
    // The ports with an alarm nobody has acknowledged, for the console's tabs.
    void MarkConsoleTabs();
    std::unique_ptr<CAlarmConsole> m_pConsole;
    void OnListDoubleClick(int row, int column);
    // The row's object marked or unmarked as asked; false when the row shows no object.
    bool SetRowMark(int row, bool mark);
    QAction* MakeMarkAction(const QString& text, const QKeySequence& keys, const char* name);
    QPushButton* MakeButton(const QString& caption, const char* name);

    CMainApp& m_app;
    int m_nCommandsRunning = 0;
    QList<std::shared_ptr<CommandRun>> m_runningCommands;
    bool m_bEndingForExit = false;
    // "Старт опроса" was logged and no "Останов опроса" since.
    bool m_bStopOwed = false;
};
