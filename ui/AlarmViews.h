#pragma once

#include "alarms/AlarmBook.h"
#include "ui/AlarmWindowOwner.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class AlarmDesk;
class CMainApp;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

// The mark of a unit's alarm, readable without colour, in the same words in every view: in
// full (the alarm window, the summary) or brief for a cell of the line overview.
QString AlarmMarkText(alarms::RowMark mark, const std::optional<alarms::Shelf>& shelf);
QString AlarmMarkBrief(alarms::RowMark mark);
// The mark of the unit on the port as the alarm desk has it now.
QString AlarmMarkText(const AlarmDesk& desk, int port, int id);

// The alarm-management figures of the run, one line for the summary's footer.
QString FiguresText(const alarms::Figures& figures);

// Asks how long and why to shelve the unit's alarms and shelves them; a refused shelf is said
// and asked again. True when the unit was shelved.
bool ShelveUnit(QWidget* parent, CMainApp& app, int id);

// "Сводка тревог": every active, unacknowledged or shelved alarm of all ports, newest first,
// with its counts in the title; alarms are acknowledged from here, and Enter or a
// double-click brings up the unit's alarm window with its row selected. The selection stays
// on the alarms the operator chose, whatever comes or goes around them, and an
// acknowledgement takes exactly the alarms of the rows chosen.
class CAlarmSummaryDialog : public QDialog {
    Q_OBJECT

public:
    enum Column { kFirst, kStarted, kPort, kId, kName, kState, kMessage, kAckBy, kAckTime };

    CAlarmSummaryDialog(CMainApp& app, IAlarmWindowOwner* page);

    void Refresh();
    void RefreshIfShown();
    // The alarms of the selected rows, or of the current row when none is selected; said when
    // there is neither.
    void AcknowledgeSelected();
    void AcknowledgeAll();
    // The unit of the row, or 0; the alarm of the row, or 0.
    int UnitAt(int row) const;
    std::uint64_t AlarmAt(int row) const;
    // Opens as wide as its columns, as far as the screen allows.
    void ShowWide();

    QTableWidget* m_pList;
    QLabel* m_pFooter;
    QLabel* m_pFigures;
    QPushButton* m_pAcknowledge;
    QPushButton* m_pAcknowledgeAll;
    QPushButton* m_pClose = nullptr;

protected:
    // Docked in the console, the summary has nothing of its own to close.
    void changeEvent(QEvent* event) override;

private:
    void OpenUnitWindow(int row);

    CMainApp& m_app;
    IAlarmWindowOwner* m_pPage;
    QTimer* m_pTimer;
    QTimer* m_pRefreshSoon;
    QList<int> m_arrIds;
    QList<int> m_arrPorts;
    QList<std::uint64_t> m_arrSerials;
};
