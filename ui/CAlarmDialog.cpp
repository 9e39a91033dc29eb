/*
 * Shows the polled states of one port in a table, one row per unit, and lets the operator
 * acknowledge or shelve alarms and stop the poll. Rows come from the poll thread through
 * m_publisher: its signals arrive queued in the window's thread, and ShowRow stores the unit's id,
 * writes the texts, has DrawMark add the alarm mark, then emits RowShown. RebuildRows must size
 * the table before rows can land, since ShowRow drops an index past its end. The ids and alarm
 * serials kept per row are what the acknowledge and shelve actions work from. A stopped poll
 * leaves the rows in place, faded.
 */
#include "ui/CAlarmDialog.h"

#include "app/CMainApp.h"
#include "comm/ClockSetting.h"
#include "comm/WireTrace.h"
#include "data/JournalFile.h"
#include "platform/OperatorMessages.h"
#include "ui/AlarmColours.h"
#include "ui/AlarmViews.h"
#include "ui/CAutorizationDialog.h"
#include "ui/DialogUnits.h"
#include "ui/ReportList.h"
#include "ui/WireTraceDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

namespace {

// OnPollingStopped tells an alarm row by comparing its text colour with these same objects, so
// ShowRow has to paint with them and not with a near shade.
const QColor& kAlarmColour = alarm_colours::kAlarm;
const QColor& kQuietColour = alarm_colours::kQuiet;
const QColor& kDegradedLinkColour = alarm_colours::kDegradedLink;
const QColor& kLinkAlarmColour = alarm_colours::kLinkAlarm;
// Rows left from a stopped poll: faded, an alarm still told from a quiet unit.
const QColor kStaleQuietColour(120, 120, 120);
const QColor kStaleAlarmColour(175, 95, 95);
const QColor kStaleBackground(232, 232, 232);

}  // namespace

// Builds the widgets and connections only: nothing is shown, the table has no rows and the timer
// stands still until Create. With no parent widget the dialog is a top-level window, and it may be
// put into the console later, which is why several methods ask isWindow().
CAlarmDialog::CAlarmDialog(CMainApp& app, int port, IAlarmWindowOwner* page)
    : QDialog(nullptr),
      m_nPort(port),
      m_pClock(std::make_unique<ClockSetting>()),
      m_app(app),
      m_pPage(page) {
    setObjectName(QStringLiteral("alarmWindow%1").arg(port));
    setWindowTitle(QStringLiteral("Порт : %1").arg(port));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);

    // The order of the columns is fixed: ShowRow fills them by position, and DrawMark writes the
    // last one through kMarkColumn, which is 5 counted from 0.
    m_pStateList = MakeReportList(
        this,
        {{QStringLiteral("Индекс"), Qt::AlignHCenter, 50},
         {QStringLiteral("Название"), Qt::AlignLeft, 165},
         {QStringLiteral("Сообщение"), Qt::AlignHCenter, 255},
         {QStringLiteral("Состояние"), Qt::AlignHCenter, 70, QStringLiteral("Неопр.зн.")},
         {QStringLiteral("Время"), Qt::AlignHCenter, 118, QStringLiteral("00/00/0000 00:00:00")},
         {QStringLiteral("Тревога"), Qt::AlignHCenter, 90, QStringLiteral("отложена до 00:00")}});
    // Several rows may be acknowledged at once.
    m_pStateList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Opens at its form's size with every column, but shrinks to share the screen with the
    // other windows of a flood: the list scrolls.
    const QSize formSize = dlu::Size(this, 457, 223);
    // This large minimum is temporary. It makes adjustSize() below arrive at a size that shows
    // every column, and it is lowered once that size has been taken.
    m_pStateList->setMinimumSize(std::max(formSize.width(), ReportListFullWidth(m_pStateList)),
                                 formSize.height());

    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pStatus->setWordWrap(true);
    m_pStatus->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
    m_pStatus->hide();

    m_pPollingStatus = new QLabel(this);
    m_pPollingStatus->setObjectName(QStringLiteral("pollingStatus"));
    m_pPollingStatus->setWordWrap(true);
    m_pPollingStatus->hide();
    // The list gives way to the lines under it, never the other way round.
    for (QLabel* label : {m_pStatus, m_pPollingStatus}) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }

    m_pMinimize = new QPushButton(QStringLiteral("Свернуть"), this);
    m_pPause = new QPushButton(QStringLiteral("Пауза"), this);
    // The wire trace is for administrators: it shows every byte on the line.
    m_pTrace = new QPushButton(QStringLiteral("Трасса"), this);
    m_pTrace->setObjectName(QStringLiteral("trace"));
    m_pClose = new QPushButton(QStringLiteral("Закрыть"), this);
    m_pAcknowledge = new QPushButton(QStringLiteral("Квитировать"), this);
    m_pAcknowledge->setObjectName(QStringLiteral("acknowledge"));
    SetLocalShortcut(m_pAcknowledge, this, QKeySequence(Qt::CTRL | Qt::Key_K));
    m_pAcknowledge->setToolTip(QStringLiteral("Квитировать выбранные строки (Ctrl+K)"));
    m_pAcknowledgeAll = new QPushButton(QStringLiteral("Квитировать все"), this);
    m_pAcknowledgeAll->setObjectName(QStringLiteral("acknowledgeAll"));
    SetLocalShortcut(m_pAcknowledgeAll, this, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    m_pAcknowledgeAll->setToolTip(QStringLiteral("Квитировать все строки окна (Ctrl+Shift+K)"));
    m_pShelve = new QPushButton(QStringLiteral("Отложить..."), this);
    m_pShelve->setObjectName(QStringLiteral("shelve"));
    m_pUnshelve = new QPushButton(QStringLiteral("Вернуть"), this);
    m_pUnshelve->setObjectName(QStringLiteral("unshelve"));
    m_pSummary = new QPushButton(QStringLiteral("Сводка тревог"), this);
    m_pSummary->setObjectName(QStringLiteral("summary"));
    auto* alarmButtons = new QHBoxLayout;
    for (QPushButton* button :
         {m_pAcknowledge, m_pAcknowledgeAll, m_pShelve, m_pUnshelve, m_pSummary}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, so Enter pressed in
        // the list could acknowledge or shelve by accident.
        button->setAutoDefault(false);
        button->setMinimumHeight(dlu::Y(this, 19));
        alarmButtons->addWidget(button);
    }
    alarmButtons->addStretch();
    connect(m_pAcknowledge, &QPushButton::clicked, this, &CAlarmDialog::AcknowledgeSelected);
    connect(m_pAcknowledgeAll, &QPushButton::clicked, this, &CAlarmDialog::AcknowledgeAll);
    connect(m_pShelve, &QPushButton::clicked, this, &CAlarmDialog::ShelveSelected);
    connect(m_pUnshelve, &QPushButton::clicked, this, &CAlarmDialog::UnshelveSelected);
    // The page reference turns null when the owner's widget is destroyed, so it is tested at the
    // moment of the click and not once here.
    connect(m_pSummary, &QPushButton::clicked, this, [this] {
        if (m_pPage) {
            m_pPage->ShowAlarmSummary();
        }
    });
    connect(&m_app.Alarms(), &AlarmDesk::Changed, this, &CAlarmDialog::RefreshMarks);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {m_pTrace, m_pMinimize, m_pPause, m_pClose}) {
        button->setAutoDefault(false);
        button->setMinimumSize(dlu::Size(this, 72, 19));
        buttons->addWidget(button);
    }
    connect(m_pMinimize, &QPushButton::clicked, this, &CAlarmDialog::OnMinimize);
    connect(m_pPause, &QPushButton::clicked, this, &CAlarmDialog::OnPause);
    connect(m_pTrace, &QPushButton::clicked, this, &CAlarmDialog::OpenWireTrace);
    connect(m_pClose, &QPushButton::clicked, this, &CAlarmDialog::OnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(dlu::X(this, 7), dlu::Y(this, 7), dlu::X(this, 7), dlu::Y(this, 7));
    layout->addWidget(m_pStateList, 1);
    layout->addWidget(m_pPollingStatus);
    layout->addWidget(m_pStatus);
    layout->addLayout(alarmButtons);
    layout->addLayout(buttons);

    adjustSize();
    const QSize opened = size();
    // Lowering the minimum after measuring lets the operator shrink the window, while the resize
    // to the remembered size keeps the opening size as it was.
    m_pStateList->setMinimumSize(dlu::Size(this, 150, 40));
    resize(opened);
    SetTabOrder();

    // Only configured here; Create starts it.
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kTimeSyncPeriodMs);
    connect(m_pTimer, &QTimer::timeout, this, &CAlarmDialog::OnTimer);

    // The poll thread emits from its own thread: the rows arrive here queued.
    connect(&m_publisher, &CPollRowsPublisher::RowsReady, this,
            [this](int, const QList<StateRow>& rows) { RefreshStates(rows); });
    // A single row is drawn without fitting the columns; that happens in RefreshStates, when a
    // whole set arrives. The port argument is ignored because this publisher belongs to this
    // window alone.
    connect(&m_publisher, &CPollRowsPublisher::RowReady, this,
            [this](int, int index, const StateRow& row) { ShowRow(index, row); });
    connect(&m_publisher, &CPollRowsPublisher::PortFailed, this,
            [this](int, const QString& text) { ShowPortStatus(text, true); });
    connect(&m_publisher, &CPollRowsPublisher::PortRecovered, this,
            [this](int, const QString& text) { ShowPortStatus(text, false); });
    connect(&m_publisher, &CPollRowsPublisher::PollingStopped, this,
            &CAlarmDialog::OnPollingStopped);
}

// Defined here and not in the header because unique_ptr needs the complete ClockSetting to delete
// it, and the header only declares that class.
CAlarmDialog::~CAlarmDialog() = default;

// Changes the count alone. The table follows at the next RebuildRows, which treats a negative
// total as 0.
void CAlarmDialog::ChangeRowCount(int delta) {
    m_nRowCount += delta;
}

// Queued even when the caller is already in the window's thread, so the window comes up only after
// control is back in the event loop.
void CAlarmDialog::Raise() {
    QMetaObject::invokeMethod(this, &CAlarmDialog::RaiseAlarmWindow, Qt::QueuedConnection);
}

// Repeated calls do nothing, so the running period is not restarted. The first tick comes a full
// period after this call, 28,800,000 ms, not at once.
void CAlarmDialog::Create() {
    if (m_bCreated) {
        return;
    }
    m_pStateList->setFocus();
    m_bCreated = true;
    m_pTimer->start();
}

bool CAlarmDialog::TraceAllowed() const {
    return WireTraceAllowed(m_app.UserGroup());
}

void CAlarmDialog::OpenWireTrace() {
    // The button's visibility dates from the last RebuildRows and another user may have logged in
    // since, so the right is checked again here. The channel must exist before it is dereferenced
    // below.
    if (!TraceAllowed() || !m_app.EnsurePortChannel(m_nPort)) {
        return;
    }
    // One trace window is kept and brought up again. The QPointer turns null if that window is
    // destroyed, and then a new one is made; as a child of this dialog it cannot outlive it.
    if (!m_pTraceWindow) {
        m_pTraceWindow = new CWireTraceDialog(*m_app.Channel(m_nPort), this);
    }
    m_pTraceWindow->show();
    m_pTraceWindow->raise();
    m_pTraceWindow->activateWindow();
}

void CAlarmDialog::RebuildRows() {
    m_pTrace->setVisible(TraceAllowed());
    m_pShelve->setVisible(m_app.Alarms().MayShelve());
    m_pUnshelve->setVisible(m_app.Alarms().MayShelve());
    m_arrRowIds.clear();
    m_arrRowAlarms.clear();
    m_pStatus->clear();
    m_pStatus->hide();
    // Going through 0 discards the old items with their colours and tooltips; setting the new
    // count directly would keep those of the rows that remain.
    m_pStateList->setRowCount(0);
    m_pStateList->setRowCount(std::max(m_nRowCount, 0));
    for (int row = 0; row < m_pStateList->rowCount(); ++row) {
        SetReportRow(m_pStateList, row, QStringList(m_pStateList->columnCount(), QString()));
    }
    emit RowsRebuilt(m_nPort, m_pStateList->rowCount());
}

// The global StartPolling does the work, and the leading :: keeps the name from resolving to this
// method. On failure the notice that polling stopped stays, since it is still true. The rows are
// not touched here: faded ones regain their colours as ShowRow draws them.
bool CAlarmDialog::StartPolling() {
    if (!::StartPolling(m_app, m_nPort, &m_publisher)) {
        return false;
    }
    m_pPollingStatus->clear();
    m_pPollingStatus->hide();
    return true;
}

void CAlarmDialog::OnPollingStopped() {
    // A new run may have started before the end of the last one came through.
    const CPortChannel* channel = m_app.Channel(m_nPort);
    // Taking a late end for a current one would fade the rows of the new run and tell the page
    // that polling has ended. A port without a channel counts as stopped.
    if (channel && channel->IsPollThreadRunning()) {
        return;
    }
    m_pPollingStatus->setText(
        QStringLiteral("Опрос порта COM%1 остановлен в %2. Состояния в таблице не обновляются.")
            .arg(m_nPort)
            .arg(journal_file::FormatLocalTime(QDateTime::currentDateTime())));
    m_pPollingStatus->show();
    for (int row = 0; row < m_pStateList->rowCount(); ++row) {
        for (int column = 0; column < m_pStateList->columnCount(); ++column) {
            QTableWidgetItem* item = m_pStateList->item(row, column);
            if (!item) {
                continue;
            }
            // The event code is not kept after a row is drawn, so the alarm is read back from the
            // text colour. A unit's alarm and a link alarm fade to the same shade.
            const bool alarm = item->foreground().color() == kAlarmColour ||
                               item->foreground().color() == kLinkAlarmColour;
            item->setForeground(alarm ? kStaleAlarmColour : kStaleQuietColour);
            item->setBackground(kStaleBackground);
        }
    }
    emit PollingStoppedShown(m_nPort);
    // The page is told last, when the notice and the faded rows are already in place.
    if (m_pPage) {
        m_pPage->OnPollingEnded();
    }
}

// The smaller count wins: with 5 rows for a table of 3 the last two are dropped, and with 2 rows
// the third line keeps its contents.
void CAlarmDialog::RefreshStates(const QList<StateRow>& rows) {
    const int count = std::min(static_cast<int>(rows.size()), m_pStateList->rowCount());
    for (int i = 0; i < count; ++i) {
        ShowRow(i, rows[i]);
    }
    if (FitReportColumns(m_pStateList)) {
        ShowAllColumns();
    }
}

void CAlarmDialog::ShowRow(int i, const StateRow& row) {
    // Rows are queued, so one sent before RebuildRows shortened the table can still arrive after
    // it.
    if (i < 0 || i >= m_pStateList->rowCount()) {
        return;
    }
    // Rows may come out of order. If row 2 is the first to arrive, the list grows to 3 entries,
    // the first two 0, and 0 is read everywhere here as a row without a unit.
    if (m_arrRowIds.size() <= i) {
        m_arrRowIds.resize(i + 1);
    }
    m_arrRowIds[i] = row.nId;
    SetReportRow(m_pStateList, i,
                 {QString::number(row.nId), row.strName, row.strMessage, row.strState, row.strTime,
                  QString()});
    // Has to follow the storing of the id, which DrawMark looks up, and the row's texts, whose
    // empty last entry would wipe the mark.
    DrawMark(i);
    // A link fault outranks the event code: a row with both gets the link colour. Codes of 0 and
    // below are quiet.
    const QColor& colour = row.bLinkFault        ? kLinkAlarmColour
                           : row.nEventCode >= 1 ? kAlarmColour
                                                 : kQuietColour;
    // A link going bad is marked before the unit is lost: the row on amber, the counts in
    // its tooltip.
    const bool degraded = row.link.bDegraded && !row.bLinkFault;
    const QString linkText = LinkStatsText(row.link);
    for (int column = 0; column < m_pStateList->columnCount(); ++column) {
        QTableWidgetItem* item = m_pStateList->item(i, column);
        item->setForeground(colour);
        // The empty brush also takes off an earlier amber or the grey of a stopped poll.
        item->setBackground(degraded ? kDegradedLinkColour : QBrush());
        item->setToolTip(linkText);
    }
    emit RowShown(m_nPort, i, row);
}

// Remembers the serial of the unit's newest alarm and writes the mark's text, always together, so
// that m_arrRowAlarms describes what the operator sees. A row that has had no unit yet is left
// alone; one with id 0 gets serial 0 and an empty mark.
void CAlarmDialog::DrawMark(int row) {
    if (row < 0 || row >= m_arrRowIds.size() || row >= m_pStateList->rowCount()) {
        return;
    }
    if (m_arrRowAlarms.size() <= row) {
        m_arrRowAlarms.resize(row + 1);
    }
    const int id = m_arrRowIds[row];
    // The serial first: a mark drawn from a newer alarm than the one remembered would let an
    // acknowledgement miss what the operator saw, never take more.
    m_arrRowAlarms[row] = id != 0 ? m_app.Alarms().NewestSerialOf(m_nPort, id) : 0;
    if (QTableWidgetItem* item = m_pStateList->item(row, kMarkColumn)) {
        item->setText(id != 0 ? AlarmMarkText(m_app.Alarms(), m_nPort, id) : QString());
    }
}

void CAlarmDialog::RefreshMarks() {
    for (int i = 0; i < m_arrRowIds.size() && i < m_pStateList->rowCount(); ++i) {
        DrawMark(i);
    }
}

std::uint64_t CAlarmDialog::ShownAlarmOf(int row) const {
    return row >= 0 && row < m_arrRowAlarms.size() ? m_arrRowAlarms[row] : 0;
}

// Takes the serial remembered with the mark instead of asking the desk again. If the mark was
// drawn at serial 7 and alarm 8 comes before it is redrawn, the unit is handed over with 7. A row
// out of range gives id 0 and serial 0.
alarms::SeenUnit CAlarmDialog::SeenUnitOf(int row) const {
    return {m_nPort, m_arrRowIds.value(row), ShownAlarmOf(row)};
}

QList<alarms::SeenUnit> CAlarmDialog::SelectedUnits() const {
    QList<alarms::SeenUnit> units;
    for (const QModelIndex& index : m_pStateList->selectionModel()->selectedRows()) {
        if (m_arrRowIds.value(index.row()) != 0) {
            units.append(SeenUnitOf(index.row()));
        }
    }
    // Falls back to the current row also when the selected rows hold no unit. Without a current
    // row the index is -1, for which value() gives 0, so the result stays empty.
    if (units.isEmpty() && m_arrRowIds.value(m_pStateList->currentRow()) != 0) {
        units.append(SeenUnitOf(m_pStateList->currentRow()));
    }
    return units;
}

void CAlarmDialog::AcknowledgeSelected() {
    const QList<alarms::SeenUnit> units = SelectedUnits();
    if (units.isEmpty()) {
        platform::ShowOperatorMessage(QStringLiteral("Выберите строку !"));
        return;
    }
    m_app.Alarms().Acknowledge(units);
    RefreshMarks();
}

// Takes every row that has a unit, whatever is selected and even if scrolled out of sight. The
// list is empty before the first rows arrive.
void CAlarmDialog::AcknowledgeAll() {
    QList<alarms::SeenUnit> units;
    for (int row = 0; row < m_arrRowIds.size(); ++row) {
        if (m_arrRowIds[row] != 0) {
            units.append(SeenUnitOf(row));
        }
    }
    m_app.Alarms().Acknowledge(units);
    RefreshMarks();
}

void CAlarmDialog::ShelveSelected() {
    const QList<alarms::SeenUnit> units = SelectedUnits();
    // Zero and several units are refused alike. Only the id goes on to ShelveUnit, not the port or
    // the serial.
    if (units.size() != 1) {
        platform::ShowOperatorMessage(QStringLiteral("Выберите одну строку !"));
        return;
    }
    ShelveUnit(this, m_app, units.front().nId);
    RefreshMarks();
}

void CAlarmDialog::UnshelveSelected() {
    // The units are collected once before the loop, so marks redrawn during it do not change which
    // ones are handled. An empty selection passes silently.
    for (const alarms::SeenUnit& unit : SelectedUnits()) {
        m_app.Alarms().Unshelve(unit.nId);
    }
    RefreshMarks();
}

// Finds the first row with the id; indexOf gives -1 when there is none. The old selection is
// cleared so that a following acknowledgement takes this unit alone.
bool CAlarmDialog::SelectUnit(int id) {
    const int row = static_cast<int>(m_arrRowIds.indexOf(id));
    if (row < 0 || row >= m_pStateList->rowCount()) {
        return false;
    }
    m_pStateList->clearSelection();
    m_pStateList->selectRow(row);
    m_pStateList->scrollToItem(m_pStateList->item(row, 0));
    return true;
}

void CAlarmDialog::ShowPortStatus(const QString& text, bool failure) {
    // A line back stays said, with its time, so that an outage nobody watched is not lost.
    m_pStatus->setText(
        failure ? text
                : QStringLiteral("%1 %2").arg(
                      journal_file::FormatLocalTime(QDateTime::currentDateTime()), text));
    // An empty style sheet drops the red and brings back the palette's colour, so a recovery does
    // not look like a failure.
    m_pStatus->setStyleSheet(failure ? QStringLiteral("color: rgb(255, 0, 0)") : QString());
    m_pStatus->show();
}

void CAlarmDialog::ShowAllColumns() {
    // What surrounds the list in the window keeps its width, so the window has to grow by just
    // what the list lacks: columns needing 650 in a list of 600 add 50. Columns that became
    // narrower do not shrink the window.
    const int missing = ReportListFullWidth(m_pStateList) - m_pStateList->width();
    // Docked in the console, the console's splitter decides the width.
    if (missing <= 0 || !isVisible() || isMinimized() || !isWindow()) {
        return;
    }
    int width = this->width() + missing;
    if (const QScreen* screen = this->screen()) {
        width = std::min(width, screen->availableGeometry().width());
    }
    resize(width, height());
}

namespace {

// Shared by the alarm windows of all ports.
std::atomic<int> g_nRestacks{0};

// Whether bringing the window up where it stands would cover the window the operator types in.
bool WouldCoverKeyboardWindow(const QWidget* window) {
    const QWidget* active = QApplication::activeWindow();
    // activeWindow() is null when none of the program's windows has the focus; nothing is being
    // typed here then, and the window may come up.
    if (!active || active == window || !active->isVisible() || active->isMinimized()) {
        return false;
    }
    // Frames are compared, title bars included. A window spanning 0 to 399 across does not meet
    // one that starts at 400, but does meet one that starts at 399.
    return window->frameGeometry().intersects(active->frameGeometry());
}

}  // namespace

int CAlarmDialog::Restacks() {
    return g_nRestacks.load();
}

void CAlarmDialog::RaiseAlarmWindow() {
    // Only an alarm that became new gets here, once: raised on every reply, the windows of the
    // ports in alarm took turns on top of the summary and of each other.
    if (!isWindow()) {
        // Docked in the console: its tab comes forward, or is marked.
        if (m_pPage && m_pPage->AnnounceDockedPort(m_nPort)) {
            // Counted only when the page says it brought a window up.
            g_nRestacks.fetch_add(1);
        }
        return;
    }
    if (!isVisible() && !isMinimized()) {
        return;  // put away by the operator ("Закрыть"): the summary and the tone tell
    }
    // Applies to a minimised window too: it stays down and only asks for attention, and the
    // restack count does not move.
    if (WouldCoverKeyboardWindow(this)) {
        QApplication::alert(this);
        return;
    }
    QWidget* owner = m_pPage ? m_pPage->OwnerWidget()->window() : nullptr;
    // The owner is checked on its own, as it may cover the active window where this one does not.
    // It is restored before raise() below, so that this window ends up above it.
    if (owner && owner->isMinimized() && !WouldCoverKeyboardWindow(owner)) {
        owner->showNormal();
    }
    if (isMinimized()) {
        showNormal();
    }
    // Raising changes the stacking order without asking for the keyboard focus.
    raise();
    g_nRestacks.fetch_add(1);
}

void CAlarmDialog::OnTimer() {
    // The setting is read at each tick while the timer runs regardless, so switching it on takes
    // effect at the next tick, up to eight hours later.
    if (m_app.AutoTimeSync()) {
        StartTimeSync(m_app, m_nPort, *m_pClock);
    }
}

void CAlarmDialog::OnMinimize() {
    // Docked, the console it sits in goes down.
    if (!window()->isMinimized()) {
        window()->showMinimized();
    }
}

// Stops the poll and keeps the window within reach in minimised form, whereas OnClose has the page
// hide it. Docked, only the poll stops. A cancelled login changes nothing in either.
void CAlarmDialog::OnPause() {
    if (ConfirmStopPolling() && isWindow()) {
        showMinimized();
    }
}

void CAlarmDialog::OnClose() {
    if (ConfirmStopPolling() && m_pPage) {
        m_pPage->HideAlarmWindow(m_nPort);
    }
}

// The login runs its own event loop, so polling goes on and rows keep arriving until it is
// accepted. True means the login was confirmed, even if the port was not being polled. The notice
// of the stop comes later, through OnPollingStopped, when the thread has ended.
bool CAlarmDialog::ConfirmStopPolling() {
    CAutorizationDialog confirmation(m_app);
    if (confirmation.exec() != QDialog::Accepted) {
        return false;
    }
    // The page logs the stop, and only when the port was polled.
    if (m_pPage) {
        // The page is tested after the login and not before, as its widget may have gone while the
        // dialog was open. Without a page the channel is stopped directly.
        m_pPage->StopPolling(m_nPort);
    } else if (CPortChannel* channel = m_app.Channel(m_nPort)) {
        channel->StopPolling();
    }
    return true;
}

void CAlarmDialog::SetTabOrder() {
    // As the screen reads: the list, the alarm buttons left to right, then the window's own.
    QWidget* previous = m_pStateList;
    for (QWidget* next :
         std::initializer_list<QWidget*>{m_pAcknowledge, m_pAcknowledgeAll, m_pShelve, m_pUnshelve,
                                         m_pSummary, m_pTrace, m_pMinimize, m_pPause, m_pClose}) {
        // Each call puts one widget right after the one before it, so the chain has to be built
        // from its first member on.
        setTabOrder(previous, next);
        previous = next;
    }
}

// Skips QDialog's own handling, so the caption's close box neither hides the window nor gets round
// the login that OnClose asks for.
void CAlarmDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
}
