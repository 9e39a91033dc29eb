#pragma once

#include "alarms/AlarmBook.h"
#include "comm/ResultRecords.h"

#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <map>

class CAlarmDialog;
class CMainApp;
class CObservationPropertyPage;
class QLabel;
class QTableWidget;
class QTimer;

namespace line_overview {

// What a unit's cell says at a glance.
enum class CellKind { Waiting, Quiet, Degraded, Alarm, LinkAlarm };

struct Cell {
    CellKind kind = CellKind::Waiting;
    // Three lines: the identifier, the state, the alarm's mark; readable without colour.
    QString text;
    QColor background;
    QColor foreground;
    // A new alarm that nobody has acknowledged yet.
    bool bDemandsAttention = false;
};

CellKind KindOf(const StateRow& row);
// The cell of a row as the alarm window shows it, with the unit's alarm mark.
Cell CellOf(const StateRow& row, alarms::RowMark mark);
// The cell of a port no longer polled: greyed, so that a last "Норм" never reads as heard
// now; an alarm stays faintly red.
Cell Faded(Cell cell);

}  // namespace line_overview

// Where the observation windows were on this station's screen, kept in the data folder so
// that each station comes up as its operators arranged it.
class WindowLayoutStore {
public:
    static constexpr char kFileName[] = "WindowLayout.ini";

    explicit WindowLayoutStore(QString path);

    bool OverviewOpen() const;
    QByteArray OverviewGeometry() const;
    void SaveOverview(bool open, const QByteArray& geometry);
    // Empty when the port's window was never placed.
    QByteArray AlarmWindowGeometry(int port) const;
    void SaveAlarmWindow(int port, const QByteArray& geometry);

private:
    QString m_strPath;
};

// "Обзор линий": every polled port on one screen, a cell per unit coloured by its state and
// marked by its alarm; Enter or a double-click brings up the unit's alarm window with its
// row selected. It follows the alarm windows, so it shows exactly what they show.
class CLineOverviewDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxUnitsOnLine = 32;
    // How long the alarm desk's changes are gathered before the marks are shown.
    static constexpr int kCoalesceMs = 100;

    CLineOverviewDialog(CMainApp& app, CObservationPropertyPage* page);

    // Follows the window's rows from now on.
    void Follow(CAlarmDialog* window);
    // The window, remembered open or not for the station, and where it was.
    void RestoreLayout();
    void SaveLayout();

    void Rebuild(int port, int count);
    void ShowRow(int port, int index, const StateRow& row);
    void ShowStopped(int port);
    // The marks as the alarm desk has them now.
    void RefreshMarks();

    // The port shown in a grid row, 0 for none; the cell's text.
    int PortOfGridRow(int gridRow) const;
    QString CellText(int port, int index) const;
    // Brings up the alarm window of the cell's unit.
    void OpenCell(int gridRow, int column);

    QTableWidget* m_pGrid;
    QLabel* m_pLegend;

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LayOutGrid();
    void PaintCell(int port, int index);
    void FitToContents();

    CMainApp& m_app;
    QPointer<CObservationPropertyPage> m_pPage;
    WindowLayoutStore m_layout;
    // The rows each followed port showed last, by port.
    std::map<int, QList<StateRow>> m_rowsByPort;
    std::map<int, bool> m_stoppedByPort;
    QList<int> m_arrGridPorts;
    bool m_bRestoring = false;
    QTimer* m_pMarksSoon;
};
