#pragma once

#include "alarms/AlarmBook.h"

#include <QDialog>
#include <QString>

class AlarmDesk;
class CMainApp;
class CObservationPropertyPage;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

// The mark of a unit's row in its alarm window, readable without colour.
QString AlarmMarkText(const AlarmDesk& desk, int id);

// The alarm-management figures of the run, one line for the summary's footer.
QString FiguresText(const alarms::Figures& figures);

// Asks how long and why to shelve the unit's alarms and shelves them; a refused shelf is said
// and asked again. True when the unit was shelved.
bool ShelveUnit(QWidget* parent, CMainApp& app, int id);

// "Сводка тревог": every active, unacknowledged or shelved alarm of all ports, newest first,
// with its counts in the title; alarms are acknowledged from here, and a double-click brings
// up the unit's alarm window with its row selected.
class CAlarmSummaryDialog : public QDialog {
    Q_OBJECT

public:
    enum Column { kFirst, kStarted, kPort, kId, kName, kState, kMessage, kAckBy, kAckTime };

    CAlarmSummaryDialog(CMainApp& app, CObservationPropertyPage* page);

    void Refresh();
    void RefreshIfShown();
    void AcknowledgeSelected();
    void AcknowledgeAll();
    // The unit of the row, or 0.
    int UnitAt(int row) const;

    QTableWidget* m_pList;
    QLabel* m_pFooter;
    QLabel* m_pFigures;
    QPushButton* m_pAcknowledge;
    QPushButton* m_pAcknowledgeAll;
    QPushButton* m_pClose;

private:
    void OpenUnitWindow(int row);

    CMainApp& m_app;
    CObservationPropertyPage* m_pPage;
    QTimer* m_pTimer;
    QTimer* m_pRefreshSoon;
    QList<int> m_arrIds;
    QList<int> m_arrPorts;
};
