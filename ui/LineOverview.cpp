#include "ui/LineOverview.h"

#include "app/CMainApp.h"
#include "ui/AlarmColours.h"
#include "ui/AlarmViews.h"
#include "ui/CAlarmDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/ReportList.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace line_overview {

namespace {

const QColor kWaitingBackground(235, 235, 235);
const QColor kWaitingText(130, 130, 130);
const QColor kQuietBackground(214, 240, 214);
const QColor kShelvedBackground(190, 190, 190);
const QColor kWhite(255, 255, 255);
// As the alarm windows fade the rows of a stopped poll.
const QColor kStaleBackground(232, 232, 232);
const QColor kStaleText(120, 120, 120);
const QColor kStaleAlarmText(175, 95, 95);

QString MarkLine(alarms::RowMark mark) {
    switch (mark) {
        case alarms::RowMark::New:
            return QStringLiteral("● новая");
        case alarms::RowMark::Acknowledged:
            return QStringLiteral("квит.");
        case alarms::RowMark::ClearedUnacknowledged:
            return QStringLiteral("снята");
        case alarms::RowMark::Shelved:
            return QStringLiteral("отлож.");
        case alarms::RowMark::None:
            break;
    }
    return {};
}

}  // namespace

CellKind KindOf(const StateRow& row) {
    if (row.nId == 0 && row.strState.isEmpty()) {
        return CellKind::Waiting;
    }
    if (row.bLinkFault) {
        return CellKind::LinkAlarm;
    }
    if (row.nEventCode >= 1) {
        return CellKind::Alarm;
    }
    return row.link.bDegraded ? CellKind::Degraded : CellKind::Quiet;
}

Cell CellOf(const StateRow& row, alarms::RowMark mark) {
    Cell cell;
    cell.kind = KindOf(row);
    cell.bDemandsAttention = mark == alarms::RowMark::New;
    switch (cell.kind) {
        case CellKind::Waiting:
            cell.text = QStringLiteral("·");
            cell.background = kWaitingBackground;
            cell.foreground = kWaitingText;
            return cell;
        case CellKind::Quiet:
            cell.background = kQuietBackground;
            cell.foreground = alarm_colours::kQuiet;
            break;
        case CellKind::Degraded:
            cell.background = alarm_colours::kDegradedLink;
            cell.foreground = alarm_colours::kQuiet;
            break;
        case CellKind::Alarm:
            cell.background = alarm_colours::kAlarm;
            cell.foreground = kWhite;
            break;
        case CellKind::LinkAlarm:
            cell.background = alarm_colours::kLinkAlarm;
            cell.foreground = kWhite;
            break;
    }
    // A shelved unit is still polled and its state still shown, on grey: it asks for nothing.
    if (mark == alarms::RowMark::Shelved) {
        cell.foreground = cell.kind == CellKind::Quiet || cell.kind == CellKind::Degraded
                              ? alarm_colours::kQuiet
                              : cell.background;
        cell.background = kShelvedBackground;
    }
    cell.text = QString::number(row.nId) + u'\n' + row.strState + u'\n' + MarkLine(mark);
    return cell;
}

Cell Faded(Cell cell) {
    const bool alarm = cell.kind == CellKind::Alarm || cell.kind == CellKind::LinkAlarm;
    cell.background = kStaleBackground;
    cell.foreground = alarm ? kStaleAlarmText : kStaleText;
    cell.bDemandsAttention = false;
    return cell;
}

}  // namespace line_overview

WindowLayoutStore::WindowLayoutStore(QString path) : m_strPath(std::move(path)) {}

bool WindowLayoutStore::OverviewOpen() const {
    return QSettings(m_strPath, QSettings::IniFormat)
        .value(QStringLiteral("overview/open"), false)
        .toBool();
}

QByteArray WindowLayoutStore::OverviewGeometry() const {
    return QSettings(m_strPath, QSettings::IniFormat)
        .value(QStringLiteral("overview/geometry"))
        .toByteArray();
}

void WindowLayoutStore::SaveOverview(bool open, const QByteArray& geometry) {
    QSettings settings(m_strPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("overview/open"), open);
    settings.setValue(QStringLiteral("overview/geometry"), geometry);
}

QByteArray WindowLayoutStore::AlarmWindowGeometry(int port) const {
    return QSettings(m_strPath, QSettings::IniFormat)
        .value(QStringLiteral("alarmWindows/COM%1").arg(port))
        .toByteArray();
}

void WindowLayoutStore::SaveAlarmWindow(int port, const QByteArray& geometry) {
    QSettings(m_strPath, QSettings::IniFormat)
        .setValue(QStringLiteral("alarmWindows/COM%1").arg(port), geometry);
}

CLineOverviewDialog::CLineOverviewDialog(CMainApp& app, CObservationPropertyPage* page)
    : QDialog(nullptr),
      m_app(app),
      m_pPage(page),
      m_layout(app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName))) {
    setObjectName(QStringLiteral("lineOverview"));
    setWindowTitle(QStringLiteral("Обзор линий"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    m_pGrid = new QTableWidget(this);
    m_pGrid->setObjectName(QStringLiteral("grid"));
    m_pGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // A state too wide for its cell ("Нет связи" on a 1920-pixel screen) wraps onto a fourth
    // line that every cell has room for, rather than being cut.
    m_pGrid->setWordWrap(true);
    // A column per place on a line, whatever the station: a small station's overview would
    // otherwise be a window so small that it was left unpainted under a window manager.
    m_pGrid->setColumnCount(kMaxUnitsOnLine);
    QStringList positions;
    for (int i = 1; i <= kMaxUnitsOnLine; ++i) {
        positions.append(QString::number(i));
    }
    m_pGrid->setHorizontalHeaderLabels(positions);
    QFont cellFont = m_pGrid->font();
    cellFont.setPointSizeF(cellFont.pointSizeF() * 0.8);
    m_pGrid->setFont(cellFont);
    const QFontMetrics metrics(cellFont);
    // A line of 32 cells with the ports' names must fit the screen (1920 pixels at a control
    // desk): the one-word states and the marks always fit a cell, a longer state wraps.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1920;
    int oneWord = 0;
    for (const QString& text : {QStringLiteral("Несоотв"), QStringLiteral("Ошиб.КС"),
                                QStringLiteral("● новая"), QStringLiteral("Авария")}) {
        oneWord = std::max(oneWord, metrics.horizontalAdvance(text) + 6);
    }
    const int cellWidth = std::max(
        oneWord, std::min(metrics.horizontalAdvance(QStringLiteral("Нет связи")) + 6,
                          (screenWidth - metrics.horizontalAdvance(QStringLiteral("COM9")) - 48) /
                              kMaxUnitsOnLine));
    const int cellHeight = metrics.lineSpacing() * 4 + 6;
    m_pGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pGrid->horizontalHeader()->setDefaultSectionSize(cellWidth);
    m_pGrid->horizontalHeader()->setMinimumSectionSize(cellWidth);
    m_pGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pGrid->verticalHeader()->setDefaultSectionSize(cellHeight);
    connect(m_pGrid, &QTableWidget::cellActivated, this, &CLineOverviewDialog::OpenCell);

    m_pLegend = new QLabel(
        QStringLiteral("Красный - авария, лиловый - нет связи или ошибка КС, жёлтый - связь "
                       "ухудшилась, зелёный - норма, серый - отложена. Enter или двойной щелчок "
                       "открывает окно порта."),
        this);
    m_pLegend->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pGrid, 1);
    layout->addWidget(m_pLegend);

    // A flood changes the desk with every alarm: its changes are shown together, and only
    // while the overview is up (it is brought up to date when shown).
    m_pMarksSoon = new QTimer(this);
    m_pMarksSoon->setSingleShot(true);
    m_pMarksSoon->setInterval(kCoalesceMs);
    connect(m_pMarksSoon, &QTimer::timeout, this, &CLineOverviewDialog::RefreshMarks);
    connect(&m_app.m_alarmDesk, &AlarmDesk::Changed, this, [this] {
        if (isVisible() && !m_pMarksSoon->isActive()) {
            m_pMarksSoon->start();
        }
    });
}

void CLineOverviewDialog::Follow(CAlarmDialog* window) {
    if (!window) {
        return;
    }
    connect(window, &CAlarmDialog::RowsRebuilt, this, &CLineOverviewDialog::Rebuild,
            Qt::UniqueConnection);
    connect(window, &CAlarmDialog::RowShown, this, &CLineOverviewDialog::ShowRow,
            Qt::UniqueConnection);
    connect(window, &CAlarmDialog::PollingStoppedShown, this, &CLineOverviewDialog::ShowStopped,
            Qt::UniqueConnection);
}

void CLineOverviewDialog::RestoreLayout() {
    if (isVisible()) {
        return;
    }
    const QByteArray geometry = m_layout.OverviewGeometry();
    if (!geometry.isEmpty()) {
        restoreGeometry(geometry);
    }
    if (m_layout.OverviewOpen()) {
        m_bRestoring = true;
        showNormal();
        m_bRestoring = false;
    }
}

void CLineOverviewDialog::SaveLayout() {
    m_layout.SaveOverview(isVisible(), saveGeometry());
}

void CLineOverviewDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Minimised is still open; only a window put away is remembered closed.
    if (!isMinimized()) {
        m_layout.SaveOverview(false, saveGeometry());
    }
}

void CLineOverviewDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RefreshMarks();
    if (!m_bRestoring) {
        m_layout.SaveOverview(true, saveGeometry());
    }
}

void CLineOverviewDialog::Rebuild(int port, int count) {
    QList<StateRow>& rows = m_rowsByPort[port];
    rows = QList<StateRow>(std::clamp(count, 0, kMaxUnitsOnLine));
    m_stoppedByPort[port] = false;
    LayOutGrid();
}

void CLineOverviewDialog::ShowRow(int port, int index, const StateRow& row) {
    auto found = m_rowsByPort.find(port);
    if (found == m_rowsByPort.end() || index < 0 || index >= found->second.size()) {
        return;
    }
    found->second[index] = row;
    m_stoppedByPort[port] = false;
    PaintCell(port, index);
}

void CLineOverviewDialog::ShowStopped(int port) {
    m_stoppedByPort[port] = true;
    const int gridRow = static_cast<int>(m_arrGridPorts.indexOf(port));
    if (gridRow >= 0) {
        m_pGrid->setVerticalHeaderItem(
            gridRow, new QTableWidgetItem(QStringLiteral("COM%1\nостановлен").arg(port)));
    }
    for (int i = 0; i < m_rowsByPort[port].size(); ++i) {
        PaintCell(port, i);
    }
}

void CLineOverviewDialog::RefreshMarks() {
    for (const auto& [port, rows] : m_rowsByPort) {
        for (int i = 0; i < rows.size(); ++i) {
            PaintCell(port, i);
        }
    }
}

int CLineOverviewDialog::PortOfGridRow(int gridRow) const {
    return gridRow >= 0 && gridRow < m_arrGridPorts.size() ? m_arrGridPorts[gridRow] : 0;
}

QString CLineOverviewDialog::CellText(int port, int index) const {
    const int gridRow = static_cast<int>(m_arrGridPorts.indexOf(port));
    const QTableWidgetItem* item = gridRow >= 0 ? m_pGrid->item(gridRow, index) : nullptr;
    return item ? item->text() : QString();
}

void CLineOverviewDialog::OpenCell(int gridRow, int column) {
    const int port = PortOfGridRow(gridRow);
    const auto found = m_rowsByPort.find(port);
    if (found == m_rowsByPort.end() || column < 0 || column >= found->second.size() || !m_pPage) {
        return;
    }
    m_pPage->ShowUnitRow(port, found->second[column].nId);
}

void CLineOverviewDialog::LayOutGrid() {
    m_arrGridPorts.clear();
    for (const auto& [port, rows] : m_rowsByPort) {
        if (!rows.isEmpty()) {
            m_arrGridPorts.append(port);
        }
    }
    m_pGrid->clearContents();
    m_pGrid->setRowCount(static_cast<int>(m_arrGridPorts.size()));
    for (int gridRow = 0; gridRow < m_arrGridPorts.size(); ++gridRow) {
        const int port = m_arrGridPorts[gridRow];
        m_pGrid->setVerticalHeaderItem(gridRow,
                                       new QTableWidgetItem(QStringLiteral("COM%1").arg(port)));
        const QList<StateRow>& rows = m_rowsByPort[port];
        for (int i = 0; i < rows.size(); ++i) {
            PaintCell(port, i);
        }
    }
    FitToContents();
}

void CLineOverviewDialog::PaintCell(int port, int index) {
    const int gridRow = static_cast<int>(m_arrGridPorts.indexOf(port));
    if (gridRow < 0) {
        return;
    }
    const StateRow& row = m_rowsByPort[port][index];
    line_overview::Cell cell = line_overview::CellOf(
        row, row.nId != 0 ? m_app.m_alarmDesk.MarkOf(row.nId) : alarms::RowMark::None);
    if (m_stoppedByPort[port]) {
        cell = line_overview::Faded(cell);
    }
    QTableWidgetItem* item = m_pGrid->item(gridRow, index);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        m_pGrid->setItem(gridRow, index, item);
    }
    item->setText(cell.text);
    item->setBackground(cell.background);
    item->setForeground(cell.foreground);
    QFont font = m_pGrid->font();
    font.setBold(cell.bDemandsAttention);
    item->setFont(font);
    if (row.nId != 0) {
        item->setToolTip(QStringLiteral("%1 %2\n%3 %4\n%5")
                             .arg(QString::number(row.nId), row.strName, row.strState,
                                  row.strMessage, row.strTime));
    }
}

void CLineOverviewDialog::FitToContents() {
    // The headers' hints, not their sizes: before the window is first shown those are not
    // laid out yet.
    const int width = m_pGrid->verticalHeader()->sizeHint().width() +
                      m_pGrid->horizontalHeader()->length() + 2 * m_pGrid->frameWidth() + 4;
    const int height = m_pGrid->horizontalHeader()->sizeHint().height() +
                       m_pGrid->verticalHeader()->length() + 2 * m_pGrid->frameWidth() + 4;
    m_pGrid->setMinimumSize(0, 0);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(width, height);
    m_pGrid->setMinimumSize(std::min(width, available.width() - 40),
                            std::min(height, available.height() / 2));
    adjustSize();
}
