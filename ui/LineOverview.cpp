#include "ui/LineOverview.h"

#include "app/CMainApp.h"
#include "ui/AlarmColours.h"
#include "ui/AlarmViews.h"
#include "ui/CAlarmDialog.h"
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
#include <utility>
#include <vector>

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
    cell.text = QString::number(row.nId) + u'\n' + row.strState + u'\n' + AlarmMarkBrief(mark);
    return cell;
}

QStringList CellWords() {
    return {QStringLiteral("Несоотв"), QStringLiteral("Ошиб.КС"), QStringLiteral("Неопр.зн."),
            QStringLiteral("● новая"), QStringLiteral("Авария"),  QStringLiteral("отложена"),
            QStringLiteral("000000")};
}

QStringList HeaderWords() {
    return {QStringLiteral("COM9"), QStringLiteral("остановлен")};
}

GridShape FitGrid(const QSize& area, int lines, int unitsOnLine, const QFont& font,
                  const QSize& extra) {
    // One row per line while its font stays readable, then two rows per line (units 17-32
    // under 1-16), then one row again with the smallest fonts.
    constexpr double kLargest = 0.8;
    constexpr double kReadable = 0.65;
    constexpr double kSmallest = 0.4;
    std::vector<std::pair<int, double>> tries;
    for (double scale = kLargest; scale >= kReadable - 1e-9; scale -= 0.05) {
        tries.emplace_back(1, scale);
    }
    for (double scale = kLargest; scale >= kSmallest - 1e-9; scale -= 0.05) {
        tries.emplace_back(2, scale);
    }
    for (double scale = kReadable - 0.05; scale >= kSmallest - 1e-9; scale -= 0.05) {
        tries.emplace_back(1, scale);
    }
    GridShape shape;
    for (const auto& [rowsPerLine, scale] : tries) {
        const int columns = (unitsOnLine + rowsPerLine - 1) / rowsPerLine;
        QFont scaled = font;
        scaled.setPointSizeF(font.pointSizeF() * scale);
        const QFontMetrics metrics(scaled);
        // A cell that demands attention is drawn bold, wider than the plain font: its words
        // are measured as drawn.
        QFont bold = scaled;
        bold.setBold(true);
        const QFontMetrics cellMetrics(bold);
        int word = 0;
        for (const QString& text : CellWords()) {
            word = std::max(word, cellMetrics.horizontalAdvance(text));
        }
        int header = 0;
        for (const QString& text : HeaderWords()) {
            header = std::max(header, metrics.horizontalAdvance(text));
        }
        shape.nRowsPerLine = rowsPerLine;
        shape.dFontScale = scale;
        shape.nCellWidth = word + 8;
        // "Нет связи" wraps onto a fourth line where a cell is narrower than it.
        const int textLines =
            cellMetrics.horizontalAdvance(QStringLiteral("Нет связи")) + 8 > shape.nCellWidth ? 4
                                                                                              : 3;
        shape.nCellHeight = cellMetrics.lineSpacing() * textLines + 6;
        shape.nHeaderWidth = header + 12;
        shape.nWidth = shape.nHeaderWidth + columns * shape.nCellWidth + extra.width();
        shape.nHeight = lines * rowsPerLine * shape.nCellHeight + extra.height();
        shape.bFits = shape.nWidth <= area.width() && shape.nHeight <= area.height();
        if (shape.bFits) {
            return shape;
        }
    }
    return shape;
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

QVariant WindowLayoutStore::Value(const QString& key, const QVariant& fallback) const {
    return QSettings(m_strPath, QSettings::IniFormat).value(key, fallback);
}

bool WindowLayoutStore::OverviewOpen() const {
    return Value(QStringLiteral("overview/open"), false).toBool();
}

QByteArray WindowLayoutStore::OverviewGeometry() const {
    return Value(QStringLiteral("overview/geometry")).toByteArray();
}

void WindowLayoutStore::SaveOverview(bool open, const QByteArray& geometry) {
    QSettings settings(m_strPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("overview/open"), open);
    settings.setValue(QStringLiteral("overview/geometry"), geometry);
}

QByteArray WindowLayoutStore::AlarmWindowGeometry(int port) const {
    return Value(QStringLiteral("alarmWindows/COM%1").arg(port)).toByteArray();
}

bool WindowLayoutStore::ConsoleOpen() const {
    return Value(QStringLiteral("console/open"), false).toBool();
}

QByteArray WindowLayoutStore::ConsoleGeometry() const {
    return Value(QStringLiteral("console/geometry")).toByteArray();
}

QByteArray WindowLayoutStore::ConsoleSplitters() const {
    return Value(QStringLiteral("console/splitters")).toByteArray();
}

void WindowLayoutStore::SaveConsole(bool open, const QByteArray& geometry,
                                    const QByteArray& splitters) {
    QSettings settings(m_strPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("console/open"), open);
    if (!geometry.isEmpty()) {
        settings.setValue(QStringLiteral("console/geometry"), geometry);
        settings.setValue(QStringLiteral("console/splitters"), splitters);
    }
}

void WindowLayoutStore::SaveAlarmWindow(int port, const QByteArray& geometry) {
    QSettings(m_strPath, QSettings::IniFormat)
        .setValue(QStringLiteral("alarmWindows/COM%1").arg(port), geometry);
}

CLineOverviewDialog::CLineOverviewDialog(CMainApp& app, IAlarmWindowOwner* page)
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
    // The cells show the unit's identifier; a column header would only give its place.
    m_pGrid->horizontalHeader()->hide();
    m_pGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_baseFont = m_pGrid->font();
    connect(m_pGrid, &QTableWidget::cellActivated, this, &CLineOverviewDialog::OpenCell);

    m_pLegend = new QLabel(
        QStringLiteral("Красный - авария, лиловый - нет связи или ошибка КС, жёлтый - связь "
                       "ухудшилась, зелёный - норма, серый - отложена. В клетке: объект, "
                       "состояние, тревога. Enter или двойной щелчок открывает окно порта."),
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
    connect(&m_app.Alarms(), &AlarmDesk::Changed, this, [this] {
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
    // Minimised is still open; only a window put away is remembered closed. In the console
    // it is the console's to remember.
    if (!isMinimized() && isWindow()) {
        m_layout.SaveOverview(false, saveGeometry());
    }
}

void CLineOverviewDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RefreshMarks();
    if (!m_bRestoring && isWindow()) {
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
    SetHeader(port);
    for (int i = 0; i < m_rowsByPort[port].size(); ++i) {
        PaintCell(port, i);
    }
}

void CLineOverviewDialog::SetHeader(int port) {
    const int first = static_cast<int>(m_arrGridPorts.indexOf(port)) * m_shape.nRowsPerLine;
    if (first < 0) {
        return;
    }
    const QString name = QStringLiteral("COM%1").arg(port);
    const QString stopped = m_stoppedByPort[port] ? QStringLiteral("\nостановлен") : QString();
    for (int half = 0; half < m_shape.nRowsPerLine; ++half) {
        // The second row of a line says its units go on; the stop is said on each.
        m_pGrid->setVerticalHeaderItem(
            first + half,
            new QTableWidgetItem((half == 0 ? name : name + QStringLiteral(" ›")) + stopped));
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
    const int line = gridRow >= 0 ? gridRow / m_shape.nRowsPerLine : -1;
    return line >= 0 && line < m_arrGridPorts.size() ? m_arrGridPorts[line] : 0;
}

QPoint CLineOverviewDialog::GridCellOf(int port, int index) const {
    const int line = static_cast<int>(m_arrGridPorts.indexOf(port));
    if (line < 0 || index < 0) {
        return {-1, -1};
    }
    const int columns = m_pGrid->columnCount();
    return {index % columns, line * m_shape.nRowsPerLine + index / columns};
}

int CLineOverviewDialog::UnitIndexOf(int gridRow, int column) const {
    if (gridRow < 0 || column < 0) {
        return -1;
    }
    return (gridRow % m_shape.nRowsPerLine) * m_pGrid->columnCount() + column;
}

QString CLineOverviewDialog::CellText(int port, int index) const {
    const QPoint cell = GridCellOf(port, index);
    const QTableWidgetItem* item = cell.y() >= 0 ? m_pGrid->item(cell.y(), cell.x()) : nullptr;
    return item ? item->text() : QString();
}

void CLineOverviewDialog::OpenCell(int gridRow, int column) {
    const int port = PortOfGridRow(gridRow);
    const int index = UnitIndexOf(gridRow, column);
    const auto found = m_rowsByPort.find(port);
    if (found == m_rowsByPort.end() || index < 0 || index >= found->second.size() || !m_pPage) {
        return;
    }
    m_pPage->ShowUnitRow(port, found->second[index].nId);
}

void CLineOverviewDialog::SetScreenArea(const QRect& area) {
    m_screenArea = area;
    LayOutGrid();
}

QRect CLineOverviewDialog::ScreenArea() const {
    if (m_screenArea.isValid()) {
        return m_screenArea;
    }
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

void CLineOverviewDialog::LayOutGrid() {
    m_arrGridPorts.clear();
    for (const auto& [port, rows] : m_rowsByPort) {
        if (!rows.isEmpty()) {
            m_arrGridPorts.append(port);
        }
    }
    // Room for the window manager's frame and caption, the legend and the margins.
    const QRect area = ScreenArea();
    // The legend as it wraps in a window no wider than a line's cells need.
    const int legend = m_pLegend->heightForWidth(std::clamp(area.width() - 60, 200, 900));
    const QSize extra(2 * m_pGrid->frameWidth() + 40,
                      2 * m_pGrid->frameWidth() + legend + 40 + kFrameAllowance);
    m_shape = line_overview::FitGrid(area.size(), static_cast<int>(m_arrGridPorts.size()),
                                     kMaxUnitsOnLine, m_baseFont, extra);
    QFont cellFont = m_baseFont;
    cellFont.setPointSizeF(m_baseFont.pointSizeF() * m_shape.dFontScale);
    m_pGrid->setFont(cellFont);
    m_pGrid->horizontalHeader()->setMinimumSectionSize(1);
    m_pGrid->horizontalHeader()->setDefaultSectionSize(m_shape.nCellWidth);
    m_pGrid->verticalHeader()->setMinimumSectionSize(1);
    m_pGrid->verticalHeader()->setDefaultSectionSize(m_shape.nCellHeight);
    m_pGrid->verticalHeader()->setFixedWidth(m_shape.nHeaderWidth);
    m_pGrid->clearContents();
    m_pGrid->setColumnCount((kMaxUnitsOnLine + m_shape.nRowsPerLine - 1) / m_shape.nRowsPerLine);
    m_pGrid->setRowCount(static_cast<int>(m_arrGridPorts.size()) * m_shape.nRowsPerLine);
    for (const int port : m_arrGridPorts) {
        SetHeader(port);
        const QList<StateRow>& rows = m_rowsByPort[port];
        for (int i = 0; i < rows.size(); ++i) {
            PaintCell(port, i);
        }
    }
    FitToContents();
}

void CLineOverviewDialog::PaintCell(int port, int index) {
    const QPoint place = GridCellOf(port, index);
    if (place.y() < 0) {
        return;
    }
    const int gridRow = place.y();
    const StateRow& row = m_rowsByPort[port][index];
    line_overview::Cell cell = line_overview::CellOf(
        row, row.nId != 0 ? m_app.Alarms().MarkOf(port, row.nId) : alarms::RowMark::None);
    if (m_stoppedByPort[port]) {
        cell = line_overview::Faded(cell);
    }
    QTableWidgetItem* item = m_pGrid->item(gridRow, place.x());
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        m_pGrid->setItem(gridRow, place.x(), item);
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
    const int width = m_shape.nHeaderWidth + m_pGrid->horizontalHeader()->length() +
                      2 * m_pGrid->frameWidth() + 2;
    const int height = m_pGrid->verticalHeader()->length() + 2 * m_pGrid->frameWidth() + 2;
    m_pGrid->setMinimumSize(width, height);
    // A window's layout counts a wrapped label as one line: the legend's lines under a grid
    // this wide are asked for, or the grid is laid over them.
    m_pLegend->setMinimumHeight(m_pLegend->heightForWidth(width));
    adjustSize();
}
