#pragma once

#include "alarms/AlarmBook.h"
#include "app/PortWorkers.h"
#include "comm/AlarmWindow.h"
#include "comm/ResultRecords.h"
#include "ui/AlarmWindowOwner.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <memory>

class CMainApp;
class CWireTraceDialog;
class ClockSetting;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

// "Порт : N": the states of a port's observed objects while the port is polled, one row per
// object, red while the object reports an event. It starts and stops the port's poll thread
// and every eight hours sends the computer's time to the units of the line. The object lives
// as long as the observation page; the window is only ever shown, minimised or hidden.
class CAlarmDialog : public QDialog, public IAlarmWindow {
    Q_OBJECT

public:
    static constexpr int kTimeSyncPeriodMs = 8 * 60 * 60 * 1000;

    // The object only: the page creates the window when polling first starts.
    CAlarmDialog(CMainApp& app, int port, IAlarmWindowOwner* page);
    ~CAlarmDialog() override;

    void ChangeRowCount(int delta) override;
    // From the poll thread: queued to the window, never waited for.
    void Raise() override;

    // The window comes into being: from now on the eight-hour timer runs.
    void Create();
    // One empty row per observed object of the port; "Трасса" shown to administrators.
    void RebuildRows();
    // "Трасса": the port's wire trace window, for administrators (groups 1 and 3) only.
    void OpenWireTrace();
    bool TraceAllowed() const;
    QPointer<CWireTraceDialog> m_pTraceWindow;
    // Starts the port's poll thread; false (nothing reported) when it could not be started.
    // A start takes back the word that polling stopped.
    bool StartPolling();
    // The poll thread has closed the port: the window says since when polling is stopped and
    // fades the rows, which stay as the last cycle left them, until polling starts again.
    void OnPollingStopped();
    // Row i shows rows[i]; rows past the list are dropped, items past the rows keep their texts.
    void RefreshStates(const QList<StateRow>& rows);
    // Row i shows the row, as soon as the poll made it.
    void ShowRow(int i, const StateRow& row);
    // Says under the list why the port could not be opened or went away (in red), or that it
    // is back (with the time); a new start of polling clears it.
    void ShowPortStatus(const QString& text, bool failure);
    // An alarm became new: the window (and its owner) come up, restored and on top, unless
    // that would cover the window the operator types in; then the window asks for attention
    // in the window manager's way instead (the tone and the row's mark go on regardless).
    void RaiseAlarmWindow();
    // How many times alarm windows were restacked (brought up or restored) for alarms since
    // the program started: one per new alarm at most.
    static int Restacks();
    // The eight-hour timer: a clock broadcast on the port when automatic sync is on.
    void OnTimer();

    void OnMinimize();
    void OnPause();
    void OnClose();

    // "Квитировать": the selected rows' alarms; "Квитировать все": every row's.
    void AcknowledgeSelected();
    void AcknowledgeAll();
    // "Отложить...": the selected row's unit shelved, for engineers and administrators;
    // "Вернуть": its shelf taken off.
    void ShelveSelected();
    void UnshelveSelected();
    // The marks of the rows as the alarm desk has them now.
    void RefreshMarks();
    // Selects the unit's row (the summary's double-click); false when the window has none.
    bool SelectUnit(int id);
    // The newest alarm of the unit shown in the row, 0 for none.
    std::uint64_t ShownAlarmOf(int row) const;

    static constexpr int kMarkColumn = 5;

    int m_nPort;
    int m_nRowCount = 0;
    bool m_bCreated = false;
    QTimer* m_pTimer;
    QTableWidget* m_pStateList;
    QLabel* m_pStatus;
    QLabel* m_pPollingStatus;
    QPushButton* m_pMinimize;
    QPushButton* m_pPause;
    QPushButton* m_pTrace;
    QPushButton* m_pClose;
    QPushButton* m_pAcknowledge;
    QPushButton* m_pAcknowledgeAll;
    QPushButton* m_pShelve;
    QPushButton* m_pUnshelve;
    QPushButton* m_pSummary;
    // The unit shown in each row, as the last rows gave them, and the newest of its alarms
    // when its mark was drawn: an acknowledgement takes what the operator saw.
    QList<int> m_arrRowIds;
    QList<std::uint64_t> m_arrRowAlarms;
    std::unique_ptr<ClockSetting> m_pClock;
    CPollRowsPublisher m_publisher;

signals:
    // Row index shows the row now (the line overview follows the window through these).
    void RowShown(int port, int index, const StateRow& row);
    // The rows were laid out afresh, count of them, all empty.
    void RowsRebuilt(int port, int count);
    // The window says that polling of its port has stopped.
    void PollingStoppedShown(int port);

protected:
    // Neither the caption's close box nor Esc closes the window.
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    void SetTabOrder();
    // Widens the window when its columns grew past it, as far as the screen allows.
    void ShowAllColumns();
    // The units of the selected rows, or of the current row when none is selected, as shown.
    QList<alarms::SeenUnit> SelectedUnits() const;
    alarms::SeenUnit SeenUnitOf(int row) const;
    void DrawMark(int row);
    // Clears the port's run flag after a confirming login; false when it was cancelled.
    bool ConfirmStopPolling();

    CMainApp& m_app;
    AlarmWindowOwnerRef m_pPage;
};
