/*
 * Lets an operator mark objects for observation, start and stop polling of their ports, and reach
 * the alarm windows. Rows come from the objects file when the page is shown; ObjectIndexOfRow ties
 * them by id to the app's objects, where SetRowMark changes the marks. OnStartPolling uses only
 * alarm windows that CreateAlarmWindow has made beforehand. While m_pConsole exists it holds the
 * overview, the summary and the docked port windows, so the Show methods bring up the console
 * instead of those windows. m_bStopOwed links a logged start to its logged stop, written by
 * StopPolling or OnPollingEnded.
 */
#include "ui/CObservationPropertyPage.h"

#include "app/CMainApp.h"
#include "app/ObservationMarks.h"
#include "data/ObjectsFile.h"
#include "platform/OperatorMessages.h"
#include "ui/AlarmConsole.h"
#include "ui/AlarmViews.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/DialogUnits.h"
#include "ui/LineOverview.h"
#include "ui/ReportList.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The operator asked for the window: restored, on top and with the keyboard.
void BringUp(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
}

}  // namespace

CObservationPropertyPage::CObservationPropertyPage(CMainApp& app, QWidget* parent)
    : QWidget(parent), m_app(app) {
    m_pProgress = new QProgressBar(this);
    m_pProgress->setObjectName(QStringLiteral("progress"));
    m_pProgress->setRange(0, 1000);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);

    m_pObjectList = MakeReportList(this, {{QStringLiteral("Индекс"), Qt::AlignHCenter, 50},
                                          {QStringLiteral("Название"), Qt::AlignLeft, 435},
                                          {QStringLiteral("Выбор"), Qt::AlignHCenter, 60}});
    m_pObjectList->setMinimumSize(ReportListFullWidth(m_pObjectList), dlu::Y(this, 160));
    m_pObjectList->installEventFilter(this);

    m_pStartPolling = MakeButton(QStringLiteral("Опрос КВЕРН"), "startPolling");
    m_pStopPolling = MakeButton(QStringLiteral("Остановить опрос"), "stopPolling");
    m_pRequestDate = MakeButton(QStringLiteral("Запросить дату"), "requestDate");
    m_pSetDate = MakeButton(QStringLiteral("Установить дату"), "setDate");
    m_pResetUnits = MakeButton(QStringLiteral("Сброс КВЕРН"), "resetUnits");
    m_pRecorder = MakeButton(QStringLiteral("Регистратор"), "recorder");
    m_pJournal = MakeButton(QStringLiteral("Журнал"), "journal");
    m_pDump = MakeButton(QStringLiteral("Дамп"), "dump");
    m_pWriteByte = MakeButton(QStringLiteral("Записать байт"), "writeByte");
    m_pClearRecorder = MakeButton(QStringLiteral("Очистить память регистратора"), "clearRecorder");

    auto* buttons = new QGridLayout;
    // One index serves both rows, so the two lists have to stay equally long, five each here: a
    // shorter second list would be read past its end, and a longer one would lose its last
    // buttons.
    const QList<QPushButton*> firstRow{m_pStartPolling, m_pStopPolling, m_pRequestDate, m_pSetDate,
                                       m_pResetUnits};
    const QList<QPushButton*> secondRow{m_pRecorder, m_pJournal, m_pDump, m_pWriteByte,
                                        m_pClearRecorder};
    for (int i = 0; i < firstRow.size(); ++i) {
        buttons->addWidget(firstRow[i], 0, i);
        buttons->addWidget(secondRow[i], 1, i);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(dlu::X(this, 7), dlu::Y(this, 7), dlu::X(this, 7), dlu::Y(this, 7));
    m_pAlarmSummaryButton = MakeButton(QStringLiteral("Сводка тревог"), "alarmSummary");
    buttons->addWidget(m_pAlarmSummaryButton, 2, 0);
    connect(m_pAlarmSummaryButton, &QPushButton::clicked, this,
            &CObservationPropertyPage::ShowAlarmSummary);
    m_pLineOverviewButton = MakeButton(QStringLiteral("Обзор линий"), "lineOverview");
    connect(m_pLineOverviewButton, &QPushButton::clicked, this,
            &CObservationPropertyPage::ShowLineOverview);
    m_pLineOverview = std::make_unique<CLineOverviewDialog>(m_app, this);

    // Marking a whole station or line one cell at a time took two keys per object. The same
    // actions serve the shortcuts, the list's context menu and the buttons.
    m_pMarkAllAction = MakeMarkAction(QStringLiteral("Выбрать все объекты"),
                                      QKeySequence(Qt::CTRL | Qt::Key_A), "markAllAction");
    m_pUnmarkAllAction =
        MakeMarkAction(QStringLiteral("Снять выбор со всех объектов"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), "unmarkAllAction");
    m_pMarkPortAction = MakeMarkAction(QStringLiteral("Выбрать объекты порта текущей строки"),
                                       QKeySequence(Qt::CTRL | Qt::Key_P), "markPortAction");
    connect(m_pMarkAllAction, &QAction::triggered, this, [this] { MarkAllRows(true); });
    connect(m_pUnmarkAllAction, &QAction::triggered, this, [this] { MarkAllRows(false); });
    connect(m_pMarkPortAction, &QAction::triggered, this,
            [this] { MarkPortOfRow(m_pObjectList->currentRow()); });
    m_pObjectList->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_pMarkAll = MakeButton(QStringLiteral("Выбрать все"), "markAll");
    m_pUnmarkAll = MakeButton(QStringLiteral("Снять все"), "unmarkAll");
    m_pMarkPort = MakeButton(QStringLiteral("Выбрать порт"), "markPort");
    const QList<std::pair<QPushButton*, QAction*>> markButtons{{m_pMarkAll, m_pMarkAllAction},
                                                               {m_pUnmarkAll, m_pUnmarkAllAction},
                                                               {m_pMarkPort, m_pMarkPortAction}};
    for (int i = 0; i < markButtons.size(); ++i) {
        auto [button, action] = markButtons[i];
        button->setToolTip(action->toolTip());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        buttons->addWidget(button, 2, i + 1);
    }
    // Column 0 of this row holds the summary button and columns 1 to 3 the mark buttons, so 3 + 1
    // puts the overview button in column 4.
    buttons->addWidget(m_pLineOverviewButton, 2, static_cast<int>(markButtons.size()) + 1);
    m_pConsoleButton = MakeButton(QStringLiteral("Пульт тревог"), "alarmConsole");
    connect(m_pConsoleButton, &QPushButton::clicked, this,
            &CObservationPropertyPage::ShowAlarmConsole);
    buttons->addWidget(m_pConsoleButton, 3, 0);
    // Sets tooltips on the summary, overview and console buttons, so it has to follow the creation
    // of all three.
    MakeAlarmKeys();

    layout->addWidget(m_pObjectList, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_pProgress);
    m_pCommandStatus = new QLabel(this);
    m_pCommandStatus->setObjectName(QStringLiteral("commandStatus"));
    m_pCommandStatus->setWordWrap(true);
    m_pCommandStatus->hide();
    layout->addWidget(m_pCommandStatus);

    // Only group 3 touches recorder memory directly.
    if (m_app.UserGroup() != 3) {
        m_pDump->hide();
        m_pWriteByte->hide();
        m_pClearRecorder->hide();
    }

    connect(m_pObjectList, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0) {
            m_nCurrentRow = row;
        }
    });
    connect(m_pObjectList, &QTableWidget::cellDoubleClicked, this,
            &CObservationPropertyPage::OnListDoubleClick);
    connect(m_pStartPolling, &QPushButton::clicked, this,
            &CObservationPropertyPage::OnStartPolling);
    connect(m_pStopPolling, &QPushButton::clicked, this, &CObservationPropertyPage::OnStopPolling);
    connect(m_pRequestDate, &QPushButton::clicked, this, &CObservationPropertyPage::OnRequestDate);
    connect(m_pRecorder, &QPushButton::clicked, this, &CObservationPropertyPage::OnRecorder);
    connect(m_pSetDate, &QPushButton::clicked, this, &CObservationPropertyPage::OnSetDate);
    connect(m_pWriteByte, &QPushButton::clicked, this, &CObservationPropertyPage::OnWriteByte);
    connect(m_pResetUnits, &QPushButton::clicked, this, &CObservationPropertyPage::OnResetUnits);
    connect(m_pDump, &QPushButton::clicked, this, &CObservationPropertyPage::OnDump);
    connect(m_pClearRecorder, &QPushButton::clicked, this,
            &CObservationPropertyPage::OnClearRecorder);
    connect(m_pJournal, &QPushButton::clicked, this, &CObservationPropertyPage::OnJournal);
    m_pObjectList->setFocus();
}

CObservationPropertyPage::~CObservationPropertyPage() {
    // Each station comes up as its operators left it.
    WindowLayoutStore layout(m_app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)));
    if (m_pConsole) {
        // Stored as open, so the next start of polling that succeeds brings the console back;
        // CloseAlarmConsole stores false instead.
        layout.SaveConsole(true, m_pConsole->saveGeometry(), m_pConsole->SaveSplitters());
        // The windows go back to being windows before they are destroyed with the page.
        m_pConsole.reset();
    }
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        if (m_apAlarmWnds[port] && m_apAlarmWnds[port]->m_bCreated) {
            layout.SaveAlarmWindow(port, m_apAlarmWnds[port]->saveGeometry());
        }
    }
    if (m_pLineOverview) {
        m_pLineOverview->SaveLayout();
    }
    // The channels are the app's, not the page's, and would keep a pointer to a window that is
    // destroyed with the page. A channel pointing to some other window is left alone.
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        CPortChannel* channel = m_app.Channel(port);
        if (channel && m_apAlarmWnds[port] && channel->AlarmWindow() == m_apAlarmWnds[port].get()) {
            channel->SetAlarmWindow(nullptr);
        }
    }
}

void CObservationPropertyPage::ShowLineOverview() {
    if (m_pConsole) {
        BringUp(m_pConsole.get());
        m_pLineOverview->m_pGrid->setFocus();
        return;
    }
    BringUp(m_pLineOverview.get());
}

void CObservationPropertyPage::ShowUnitRow(int port, int id) {
    if (port < CMainApp::kFirstPort || port > CMainApp::kLastPort || !m_apAlarmWnds[port]) {
        return;
    }
    CAlarmDialog* window = m_apAlarmWnds[port].get();
    // A window docked in the console is reached by its tab, any other one directly. Either way the
    // unit is selected once the window is up, and the state list then gets the keyboard.
    if (m_pConsole && m_pConsole->HasPort(port)) {
        m_pConsole->ShowPort(port);
        BringUp(m_pConsole.get());
    } else {
        BringUp(window);
    }
    window->SelectUnit(id);
    window->m_pStateList->setFocus();
}

// Takes the first alarm in Summary's order that is unacknowledged, not shelved and has a window,
// so it finds the newest only as long as Summary lists newest first. False means that no alarm
// passed and nothing was raised.
bool CObservationPropertyPage::ShowNewestUnacknowledged() {
    for (const alarms::Alarm& alarm : m_app.Alarms().Summary()) {
        if (!alarm.bAcknowledged &&
            m_app.Alarms().MarkOf(alarm.nPort, alarm.nId) != alarms::RowMark::Shelved &&
            m_apAlarmWnds[alarm.nPort]) {
            ShowUnitRow(alarm.nPort, alarm.nId);
            return true;
        }
    }
    return false;
}

void CObservationPropertyPage::ShowAlarmSummary() {
    if (!m_pAlarmSummary) {
        m_pAlarmSummary = std::make_unique<CAlarmSummaryDialog>(m_app, this);
    }
    if (m_pConsole) {
        m_pAlarmSummary->Refresh();
        BringUp(m_pConsole.get());
        m_pAlarmSummary->m_pList->setFocus();
        return;
    }
    // Read before showNormal, which makes the window visible and would turn this false on each
    // call. A closed window counts as first again, while a minimised one is only refreshed.
    const bool first = !m_pAlarmSummary->isVisible() && !m_pAlarmSummary->isMinimized();
    m_pAlarmSummary->showNormal();
    if (first) {
        m_pAlarmSummary->ShowWide();
    } else {
        m_pAlarmSummary->Refresh();
    }
    m_pAlarmSummary->raise();
    m_pAlarmSummary->activateWindow();
    m_pAlarmSummary->m_pList->setFocus();
}

void CObservationPropertyPage::ShowAlarmConsole() {
    if (m_pConsole) {
        BringUp(m_pConsole.get());
        return;
    }
    if (!m_pAlarmSummary) {
        m_pAlarmSummary = std::make_unique<CAlarmSummaryDialog>(m_app, this);
    }
    m_pAlarmSummary->Refresh();
    m_pConsole = std::make_unique<CAlarmConsole>(m_pLineOverview.get(), m_pAlarmSummary.get());
    connect(m_pConsole.get(), &CAlarmConsole::Closed, this,
            &CObservationPropertyPage::CloseAlarmConsole);
    // Only windows on the screen or minimised move in; one that was closed or hidden stays out
    // until OnStartPolling adds it.
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        CAlarmDialog* window = m_apAlarmWnds[port].get();
        if (window && window->m_bCreated && (window->isVisible() || window->isMinimized())) {
            m_pConsole->AddPort(port, window);
        }
    }
    const WindowLayoutStore layout(
        m_app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)));
    const QScreen* screen = window() ? window()->screen() : nullptr;
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // restoreGeometry fails when nothing usable is stored, and the console then gets the default.
    // On a free area of 1920 by 1080 that is 1916 pixels wide, 2 short on each side. The size has
    // to be settled by now, since the overview's area below is cut from it: a height of 1000 gives
    // 450.
    if (!m_pConsole->restoreGeometry(layout.ConsoleGeometry())) {
        // The whole free screen, less what a window manager takes for its caption and frame.
        m_pConsole->setGeometry(area.adjusted(2, CLineOverviewDialog::kFrameAllowance, -2, -2));
    }
    // The overview fits its lines into the top of the console, its cells as large as that
    // allows.
    m_pLineOverview->SetScreenArea(
        QRect(0, 0, m_pConsole->width(), int(m_pConsole->height() * 0.45)));
    m_pConsole->RestoreSplitters(layout.ConsoleSplitters());
    MarkConsoleTabs();
    m_pConsole->show();
    m_pConsole->raise();
    m_pConsole->activateWindow();
    // Stored at once as well as in the destructor, so the console counts as open even if the
    // program ends without running it.
    WindowLayoutStore(m_app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)))
        .SaveConsole(true, m_pConsole->saveGeometry(), m_pConsole->SaveSplitters());
}

void CObservationPropertyPage::CloseAlarmConsole() {
    if (!m_pConsole) {
        return;
    }
    // Has to run before the reset below, as do the HasPort calls: geometry, splitters and the list
    // of docked ports are all read from the console.
    WindowLayoutStore(m_app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)))
        .SaveConsole(false, m_pConsole->saveGeometry(), m_pConsole->SaveSplitters());
    QList<int> ports;
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        if (m_pConsole->HasPort(port)) {
            ports.append(port);
        }
    }
    m_pConsole.reset();
    m_pLineOverview->SetScreenArea(QRect());
    // Back as the windows they were: the polled ports' windows, the overview and the summary.
    for (int port : ports) {
        m_apAlarmWnds[port]->showNormal();
    }
    m_pLineOverview->showNormal();
    m_pAlarmSummary->showNormal();
}

// True only if announcing the port brought the console up from hidden or minimised. False covers
// both a port that is not docked and a console that was already up or stayed down, so callers
// cannot tell these apart by the result.
bool CObservationPropertyPage::AnnounceDockedPort(int port) {
    if (!m_pConsole || !m_pConsole->HasPort(port)) {
        return false;
    }
    const bool wasUp = m_pConsole->isVisible() && !m_pConsole->isMinimized();
    m_pConsole->AnnouncePort(port);
    return !wasUp && m_pConsole->isVisible() && !m_pConsole->isMinimized();
}

// Collects each port once, however many alarms it has: two open alarms on port 3 and one on port 5
// give two entries. Acknowledged and shelved alarms do not count, and an empty list is passed on
// too, so MarkPorts also learns when nothing is left.
void CObservationPropertyPage::MarkConsoleTabs() {
    if (!m_pConsole) {
        return;
    }
    QList<int> ports;
    for (const alarms::Alarm& alarm : m_app.Alarms().Summary()) {
        if (!alarm.bAcknowledged && !ports.contains(alarm.nPort) &&
            m_app.Alarms().MarkOf(alarm.nPort, alarm.nId) != alarms::RowMark::Shelved) {
            ports.append(alarm.nPort);
        }
    }
    m_pConsole->MarkPorts(ports);
}

void CObservationPropertyPage::MakeAlarmKeys() {
    const std::pair<Qt::Key, std::function<void()>> keys[] = {
        {kSummaryKey, [this] { ShowAlarmSummary(); }},
        {kOverviewKey, [this] { ShowLineOverview(); }},
        {kNewestAlarmKey, [this] { ShowNewestUnacknowledged(); }},
        {kConsoleKey, [this] { ShowAlarmConsole(); }}};
    for (const auto& [key, action] : keys) {
        // From every window of the program, the alarm windows and the console included.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    }
    m_pAlarmSummaryButton->setToolTip(QStringLiteral("Сводка тревог (F2)"));
    m_pLineOverviewButton->setToolTip(QStringLiteral("Обзор линий (F3)"));
    m_pConsoleButton->setToolTip(
        QStringLiteral("Обзор, сводка и окна портов в одном окне (F6); F4 - новейшая "
                       "неквитированная тревога"));
    // The console's tabs follow the desk's marks.
    connect(&m_app.Alarms(), &AlarmDesk::Changed, this, &CObservationPropertyPage::MarkConsoleTabs);
}

QAction* CObservationPropertyPage::MakeMarkAction(const QString& text, const QKeySequence& keys,
                                                  const char* name) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(keys);
    // Anywhere on the page, not only in the list; never on the other pages.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setToolTip(
        QStringLiteral("%1 (%2)").arg(text, keys.toString(QKeySequence::NativeText)));
    // The page needs the action for its shortcut and the list needs it for its context menu, hence
    // both calls.
    addAction(action);
    m_pObjectList->addAction(action);
    return action;
}

QPushButton* CObservationPropertyPage::MakeButton(const QString& caption, const char* name) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumHeight(dlu::Y(this, 20));
    return button;
}

void CObservationPropertyPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Un-minimising the main window shows the page too; only becoming the active page counts.
    if (!event->spontaneous() && LoadRows()) {
        FillList();
    }
    // The page's keys (Ctrl+A...) work from the list at once, without tabbing to it first.
    if (!isAncestorOf(QApplication::focusWidget()) && !isAncestorOf(window()->focusWidget())) {
        // Focus moves only if neither the active focus nor the one this window remembers lies
        // inside the page, so a button or cell the operator was using keeps it. The second test
        // matters while the window is inactive, when the application's focus widget is elsewhere
        // or null.
        m_pObjectList->setFocus();
    }
}

// Reads the file into m_arrRows and tells showEvent whether the list is to be filled. An
// unreadable file empties both the rows and the list here and returns false, as there is nothing
// to fill.
bool CObservationPropertyPage::LoadRows() {
    const QString path = m_app.ObjectsFilePath();
    if (!QFileInfo(path).isReadable()) {
        if (!m_arrRows.isEmpty()) {
            m_arrRows.clear();
            m_pObjectList->setRowCount(0);
        }
        return false;
    }
    m_arrRows.clear();
    QList<ObservationObject> records;
    int maxId = 0;
    const bool read = objects_file::Load(path, records, maxId);
    for (const ObservationObject& record : records) {
        m_arrRows.append({record.nId, record.Name()});
    }
    return read;
}

// Row n of the list shows m_arrRows[n]; ObjectIndexOfRow and SetRowMark depend on that, so the
// list must not be sorted or filtered without changing them. The mark column is taken from the
// app's state, not from the file, so reading the file again does not lose marks.
void CObservationPropertyPage::FillList() {
    m_pObjectList->setRowCount(0);
    m_pObjectList->setRowCount(static_cast<int>(m_arrRows.size()));
    for (int row = 0; row < m_arrRows.size(); ++row) {
        SetReportRow(m_pObjectList, row,
                     {QString::number(m_arrRows[row].nId), m_arrRows[row].strName,
                      m_app.IsObjectObserved(ObjectIndexOfRow(row)) ? kMark : QString()});
    }
    FitReportColumns(m_pObjectList);
}

bool CObservationPropertyPage::eventFilter(QObject* watched, QEvent* event) {
    // In the list the mark keys are taken as keys (the list's own Ctrl+A selects its rows).
    if (watched == m_pObjectList &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
        for (QAction* action : {m_pMarkAllAction, m_pUnmarkAllAction, m_pMarkPortAction}) {
            if (action->shortcut() == keys) {
                // Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress instead of
                // running a shortcut. Ctrl+A therefore arrives twice: the first event is only
                // accepted, the second triggers the action once and is kept from the list.
                event->accept();
                if (event->type() == QEvent::KeyPress) {
                    action->trigger();
                }
                return true;
            }
        }
    }
    if (watched == m_pObjectList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Gives the keyboard the same toggle as a double click, but only on the mark column;
        // elsewhere these keys go on to the list. On the mark column the key is consumed even when
        // OnListDoubleClick does nothing because the app is busy.
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
            m_pObjectList->currentColumn() == kMarkColumn && m_pObjectList->currentRow() >= 0) {
            OnListDoubleClick(m_pObjectList->currentRow(), kMarkColumn);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Rows follow the objects file and the app keeps its own list, so the two are matched by id, not
// by position: with row ids 5, 8 and app ids 8, 5, row 0 gives index 1. The result is -1 for a row
// out of range or an id the app does not hold; SetRowMark and MarkPortOfRow stop on it.
int CObservationPropertyPage::ObjectIndexOfRow(int row) const {
    if (row < 0 || row >= m_arrRows.size()) {
        return -1;
    }
    for (int index = 0; index < m_app.Objects().size(); ++index) {
        if (m_app.Objects()[index].nId == m_arrRows[row].nId) {
            return index;
        }
    }
    return -1;
}

IAlarmWindow* CObservationPropertyPage::AlarmWindow(int port) const {
    const CPortChannel* channel = m_app.Channel(port);
    return channel ? channel->AlarmWindow() : nullptr;
}

void CObservationPropertyPage::OnListDoubleClick(int row, int column) {
    if (column != kMarkColumn || m_app.IsBusy()) {
        return;
    }
    const int index = ObjectIndexOfRow(row);
    if (index >= 0) {
        SetRowMark(row, !m_app.IsObjectObserved(index));
    }
}

// Does not look at IsBusy itself; OnListDoubleClick, MarkAllRows and MarkPortOfRow do so before
// calling. False means the app holds no object for the row, and nothing was changed.
bool CObservationPropertyPage::SetRowMark(int row, bool mark) {
    const int index = ObjectIndexOfRow(row);
    if (index < 0) {
        return false;
    }
    // A second mark of a marked object would count it twice.
    if (bool(m_app.IsObjectObserved(index)) != mark) {
        if (mark) {
            MarkObjectObserved(m_app, index);
        } else {
            UnmarkObjectObserved(m_app, index);
        }
    }
    // Written even when the state did not change, which brings a cell that lagged behind the app
    // back in line. The item has to exist already, so FillList must have run for this row.
    m_pObjectList->item(row, kMarkColumn)->setText(mark ? kMark : QString());
    return true;
}

void CObservationPropertyPage::MarkAllRows(bool mark) {
    if (m_app.IsBusy()) {
        return;
    }
    for (int row = 0; row < m_arrRows.size(); ++row) {
        SetRowMark(row, mark);
    }
}

// Works as a toggle over the port's rows: they are all marked unless every one already is, and
// then all are unmarked. With rows 1, 4 and 6 on the port and 1 and 4 marked, the first call adds
// 6 and the second clears all three.
void CObservationPropertyPage::MarkPortOfRow(int row) {
    const int index = ObjectIndexOfRow(row);
    if (m_app.IsBusy() || index < 0) {
        return;
    }
    const int port = m_app.GetObjectPort(index);
    QList<int> rows;
    bool allMarked = true;
    for (int r = 0; r < m_arrRows.size(); ++r) {
        const int other = ObjectIndexOfRow(r);
        if (other >= 0 && m_app.GetObjectPort(other) == port) {
            rows.append(r);
            allMarked = allMarked && m_app.IsObjectObserved(other);
        }
    }
    for (int r : rows) {
        SetRowMark(r, !allMarked);
    }
}

// Makes the port's window on the first call and hands back the same one afterwards, so Follow is
// called once per window. OnStartPolling skips ports without a window, so this has to run first
// for a port to be polled. The page keeps ownership; the caller gets a plain pointer, or nullptr
// for a port out of range.
CAlarmDialog* CObservationPropertyPage::CreateAlarmWindow(int port) {
    if (port < CMainApp::kFirstPort || port > CMainApp::kLastPort) {
        return nullptr;
    }
    if (!m_apAlarmWnds[port]) {
        m_apAlarmWnds[port] = std::make_unique<CAlarmDialog>(m_app, port, this);
        m_pLineOverview->Follow(m_apAlarmWnds[port].get());
    }
    return m_apAlarmWnds[port].get();
}

void CObservationPropertyPage::HideAlarmWindow(int port) {
    if (port >= 0 && port < static_cast<int>(m_apAlarmWnds.size()) && m_apAlarmWnds[port]) {
        if (m_pConsole) {
            m_pConsole->RemovePort(port);
        }
        m_apAlarmWnds[port]->hide();
    }
}

void CObservationPropertyPage::OnStartPolling() {
    if (m_app.SelectedObjects() == 0) {
        platform::ShowOperatorMessage(command_texts::kNoObjectSelected);
        return;
    }
    if (m_app.IsBusy()) {
        return;
    }
    bool started = false;
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        const CPortChannel* channel = m_app.Channel(port);
        CAlarmDialog* window = m_apAlarmWnds[port].get();
        if (!channel || !window) {
            continue;
        }
        if (channel->ObservedCount() < 1) {
            if (window->m_bCreated) {
                HideAlarmWindow(port);
            }
            continue;
        }
        if (!window->m_bCreated) {
            window->Create();
            const QByteArray placed =
                WindowLayoutStore(
                    m_app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)))
                    .AlarmWindowGeometry(port);
            // A place stored for the port wins; the cascade serves only windows without a usable
            // one, each a step right and down from the last.
            if (placed.isEmpty() || !window->restoreGeometry(placed)) {
                // Windows keep cascading across starts: the offsets are never reset.
                m_nCascadeX += kCascadeStep;
                m_nCascadeY += kCascadeStep;
                window->move(m_nCascadeX, m_nCascadeY);
            }
        }
        // The marks may have changed since the last start, so the rows are rebuilt before the
        // window is shown and its polling begins.
        window->RebuildRows();
        if (m_pConsole) {
            m_pConsole->AddPort(port, window);
        } else {
            window->showNormal();
        }
        // The call has to stand on the left of the ||: the other way round, the first port that
        // started would keep the remaining ones from being started.
        started = window->StartPolling() || started;
    }
    // Comes after the loop because ShowAlarmConsole docks the windows it finds on the screen, and
    // they are all up only now. With nothing started, neither the overview nor the console is
    // brought up.
    if (started && !m_pConsole) {
        m_pLineOverview->RestoreLayout();
        if (WindowLayoutStore(m_app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)))
                .ConsoleOpen()) {
            ShowAlarmConsole();
        }
    }
    m_app.LogUserAction(actions::kStartPolling);
    m_bStopOwed = true;
    // No poll thread came up: nothing will end, so the start gets its stop at once.
    if (!started) {
        OnPollingEnded();
    }
}

void CObservationPropertyPage::OnStopPolling() {
    CAutorizationDialog confirmation(m_app);
    if (confirmation.exec() != QDialog::Accepted) {
        return;
    }
    StopPolling(kAllPorts);
}

// Asks one port's channel to stop, or every channel for kAllPorts, and reports whether at least
// one returned true. A single log entry covers them all, and clearing m_bStopOwed keeps
// OnPollingEnded from writing a second one when the threads finish.
bool CObservationPropertyPage::StopPolling(int port) {
    bool stopped = false;
    for (int p = CMainApp::kFirstPort; p <= CMainApp::kLastPort; ++p) {
        CPortChannel* channel = m_app.Channel(p);
        if (channel && (port == kAllPorts || port == p)) {
            // Each poll thread ends after its current cycle.
            stopped = channel->StopPolling() || stopped;
        }
    }
    if (stopped) {
        m_app.LogUserAction(actions::kStopPolling);
        m_bStopOwed = false;
    }
    return stopped;
}

// Writes the stop for polling that ended without StopPolling, and only once the last channel is
// done. With ports 1 and 2 polling, a call after port 1 ends returns at port 2; a call after port
// 2 ends logs the stop and clears m_bStopOwed, so further calls do nothing until the next start.
void CObservationPropertyPage::OnPollingEnded() {
    if (!m_bStopOwed) {
        return;
    }
    for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
        if (const CPortChannel* channel = m_app.Channel(port); channel && channel->IsPolling()) {
            return;
        }
    }
    m_app.LogUserAction(actions::kStopPolling);
    m_bStopOwed = false;
}
