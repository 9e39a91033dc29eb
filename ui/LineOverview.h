#pragma once

#include "alarms/AlarmBook.h"
#include "comm/ResultRecords.h"
#include "ui/AlarmWindowOwner.h"

#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <map>

class CAlarmDialog;
class CMainApp;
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

// How the grid is cut to show every line and unit on the screen without scrolling: a grid row
// per line, or two (units 1-16 and 17-32) on a narrow screen, with the largest font that fits.
struct GridShape {
    int nRowsPerLine = 1;
    double dFontScale = 0.8;
    int nCellWidth = 0;
    int nCellHeight = 0;
    int nHeaderWidth = 0;
    int nWidth = 0;
    int nHeight = 0;
    bool bFits = false;
};
// The texts a cell must show whole, and the port header's.
QStringList CellWords();
QStringList HeaderWords();
// The shape for lines of units on an area of that size, the rest of the window (legend,
// margins, frame) taking extra; the font is the grid's at scale 1.
GridShape FitGrid(const QSize& area, int lines, int unitsOnLine, const QFont& font,
                  const QSize& extra);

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
    // "Пульт тревог": open or not, where, and how its parts share it.
    bool ConsoleOpen() const;
    QByteArray ConsoleGeometry() const;
    QByteArray ConsoleSplitters() const;
    void SaveConsole(bool open, const QByteArray& geometry, const QByteArray& splitters);

private:
    QVariant Value(const QString& key, const QVariant& fallback = {}) const;

    QString m_strPath;
};

// "Обзор линий": every polled port on one screen, a cell per unit coloured by its state and
// marked by its alarm, all of them in view on the screen it is on; Enter or a double-click
// brings up the unit's alarm window with its row selected. It follows the alarm windows, so
// it shows exactly what they show.
class CLineOverviewDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxUnitsOnLine = 32;
    // How long the alarm desk's changes are gathered before the marks are shown.
    static constexpr int kCoalesceMs = 100;
    // What a window manager takes for the caption and the frame, kept free on the screen.
    static constexpr int kFrameAllowance = 32;

    CLineOverviewDialog(CMainApp& app, IAlarmWindowOwner* page);

    // Follows the window's rows from now on.
    void Follow(CAlarmDialog* window);
    // The window, remembered open or not for the station, and where it was.
    void RestoreLayout();
    void SaveLayout();
    // The screen area the grid is fitted to; by default the screen's, tests give their own.
    void SetScreenArea(const QRect& area);
    const line_overview::GridShape& Shape() const { return m_shape; }

    void Rebuild(int port, int count);
    void ShowRow(int port, int index, const StateRow& row);
    void ShowStopped(int port);
    // The marks as the alarm desk has them now.
    void RefreshMarks();

    // The port shown in a grid row, 0 for none; the cell's text.
    int PortOfGridRow(int gridRow) const;
    QString CellText(int port, int index) const;
    // The grid's cell of the port's unit (row -1 when the port has none), and back.
    QPoint GridCellOf(int port, int index) const;
    int UnitIndexOf(int gridRow, int column) const;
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
    void SetHeader(int port);
    QRect ScreenArea() const;

    CMainApp& m_app;
    AlarmWindowOwnerRef m_pPage;
    WindowLayoutStore m_layout;
    // The rows each followed port showed last, by port.
    std::map<int, QList<StateRow>> m_rowsByPort;
    std::map<int, bool> m_stoppedByPort;
    QList<int> m_arrGridPorts;
    bool m_bRestoring = false;
    QTimer* m_pMarksSoon;
    QFont m_baseFont;
    line_overview::GridShape m_shape;
    QRect m_screenArea;
};
