/*
 * Turns the alarm desk's data into a summary table, supplies the mark texts and run figures, and
 * asks for the time and reason when a unit is shelved. A change on the desk starts a short timer
 * and another timer ticks steadily; both redraw the table only while it is visible. Refresh
 * rebuilds the rows together with three parallel lists of units, ports and serials, and selection,
 * acknowledgement and opening a unit's window all look rows up in those lists. Acknowledging only
 * passes serials to the desk and leaves the table to a later refresh.
 */
#include "ui/AlarmViews.h"

#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "platform/OperatorMessages.h"
#include "ui/CAlarmDialog.h"
#include "ui/DialogUnits.h"
#include "ui/ReportList.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the summary is brought up to date besides its changes: the ages and the flood
// count move with time alone.
constexpr int kRefreshMs = 1000;
// How long changes of the alarm desk are gathered before the summary shows them.
constexpr int kCoalesceMs = 200;

// A time of 0 or less gives an empty cell instead of a date around 1970.
QString TimeText(qint64 ms) {
    return ms > 0 ? journal_file::FormatLocalTime(QDateTime::fromMSecsSinceEpoch(ms)) : QString();
}

// An ended alarm keeps its state text and gets a suffix telling how it ended: because polling
// stopped when bEndedUnpolled is set, by clearing otherwise.
QString ConditionState(const alarms::Alarm& alarm) {
    if (alarm.bActive) {
        return alarm.strState;
    }
    return alarm.strState + (alarm.bEndedUnpolled ? QStringLiteral(" (опрос прекращен, не квит.)")
                                                  : QStringLiteral(" (снята, не квит.)"));
}

}  // namespace

// Only two marks read differently in full: a shelved one adds the hour and minute the shelf ends,
// and a cleared one adds that it is unacknowledged. The others come from AlarmMarkBrief, so their
// wording is kept in one place.
QString AlarmMarkText(alarms::RowMark mark, const std::optional<alarms::Shelf>& shelf) {
    if (mark == alarms::RowMark::Shelved) {
        return QStringLiteral("отложена до ") +
               (shelf ? QDateTime::fromMSecsSinceEpoch(shelf->nUntilMs)
                            .toString(QStringLiteral("HH:mm"))
                      : QString());
    }
    if (mark == alarms::RowMark::ClearedUnacknowledged) {
        return QStringLiteral("снята, не квит.");
    }
    return AlarmMarkBrief(mark);
}

QString AlarmMarkBrief(alarms::RowMark mark) {
    switch (mark) {
        case alarms::RowMark::New:
            return QStringLiteral("● новая");
        case alarms::RowMark::Acknowledged:
            return QStringLiteral("квит.");
        case alarms::RowMark::ClearedUnacknowledged:
            return QStringLiteral("снята");
        case alarms::RowMark::Shelved:
            return QStringLiteral("отложена");
        // None gives an empty text. There is no default label, so a compiler that checks enum
        // switches can point at a mark added later.
        case alarms::RowMark::None:
            break;
    }
    return {};
}

QString AlarmMarkText(const AlarmDesk& desk, int port, int id) {
    // The mark belongs to a unit on a port, but a shelf is looked up by the unit alone, and only
    // when the mark says there is one.
    const alarms::RowMark mark = desk.MarkOf(port, id);
    return AlarmMarkText(mark, mark == alarms::RowMark::Shelved ? desk.ShelfOf(id) : std::nullopt);
}

QString FiguresText(const alarms::Figures& figures) {
    if (figures.nAlarms == 0) {
        return QStringLiteral("С запуска тревог не было.");
    }
    QStringList frequent;
    // Pairs (12, 5) and (7, 3) become "12 (5) 7 (3)": unit first, its count in brackets.
    for (const auto& [id, count] : figures.mostFrequent) {
        frequent.append(QStringLiteral("%1 (%2)").arg(id).arg(count));
    }
    // The acknowledgement times are whole seconds, rounded down by integer division: 4999 ms reads
    // as 4. The average keeps one decimal.
    return QStringLiteral(
               "С запуска: тревог %1; за 10 мин в среднем %2; пик %3; квитирование: медиана "
               "%4 с; худшее %5 с; стоящих дольше суток %6; чаще всего объекты %7")
        .arg(figures.nAlarms)
        .arg(figures.dPerTenMinutes, 0, 'f', 1)
        .arg(figures.nPeakTenMinutes)
        .arg(figures.nMedianAcknowledgeMs / 1000)
        .arg(figures.nWorstAcknowledgeMs / 1000)
        .arg(figures.nStandingOverADay)
        .arg(frequent.join(QStringLiteral(" ")));
}

bool ShelveUnit(QWidget* parent, CMainApp& app, int id) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("shelveDialog"));
    dialog.setWindowTitle(QStringLiteral("Отложить тревоги объекта %1").arg(id));
    // The unit named in the dialog itself: a window manager may cut the title.
    auto* unit = new QLabel(
        QStringLiteral("Объект %1 %2").arg(id).arg(app.GetObjectNameById(id)).trimmed(), &dialog);
    unit->setObjectName(QStringLiteral("unit"));
    auto* duration = new QComboBox(&dialog);
    duration->setObjectName(QStringLiteral("duration"));
    // Each entry carries its length in minutes as item data, and the deadline is computed from
    // that data, not from the text.
    for (auto [minutes, text] : {std::pair{15, "15 минут"},
                                 {30, "30 минут"},
                                 {60, "1 час"},
                                 {120, "2 часа"},
                                 {240, "4 часа"},
                                 {480, "8 часов"}}) {
        duration->addItem(QString::fromUtf8(text), minutes);
    }
    // Index 2 is the 60-minute entry; an entry put in before it would change what is preselected.
    duration->setCurrentIndex(2);
    auto* reason = new QLineEdit(&dialog);
    reason->setObjectName(QStringLiteral("reason"));
    reason->setMaxLength(120);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("Отложить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* form = new QFormLayout(&dialog);
    form->addRow(unit);
    form->addRow(QStringLiteral("На время:"), duration);
    form->addRow(QStringLiteral("Причина:"), reason);
    form->addRow(buttons);
    // Wide enough for the title plus 120 pixels, but at least 360: a title of 300 gives 420, one
    // of 200 gives 360.
    dialog.setMinimumWidth(
        std::max(dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) + 120, 360));
    reason->setFocus();
    // A refusal runs the same dialog again, so the chosen time and the typed reason are still
    // there to correct. Cancelling is the only way out without a shelf.
    while (dialog.exec() == QDialog::Accepted) {
        // Counted from the moment of acceptance, anew on each try, so time spent in the dialog
        // does not shorten the shelf: 30 minutes is now plus 1,800,000 ms.
        const qint64 until =
            QDateTime::currentMSecsSinceEpoch() + qint64(duration->currentData().toInt()) * 60000;
        const std::optional<QString> problem = app.Alarms().Shelve(id, until, reason->text());
        if (!problem) {
            return true;
        }
        platform::ShowOperatorMessage(*problem, platform::MessageIcon::Warning);
    }
    return false;
}

CAlarmSummaryDialog::CAlarmSummaryDialog(CMainApp& app, IAlarmWindowOwner* page)
    : QDialog(nullptr), m_app(app), m_pPage(page) {
    setObjectName(QStringLiteral("alarmSummary"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    // The columns stand in the order of the Column enum, and Refresh lists its row values in the
    // same order; a column added or moved has to change in all three places.
    m_pList = MakeReportList(this, {{QStringLiteral("Первая"), Qt::AlignHCenter, 40},
                                    {QStringLiteral("Начало"), Qt::AlignHCenter, 110},
                                    {QStringLiteral("Порт"), Qt::AlignHCenter, 30},
                                    {QStringLiteral("Индекс"), Qt::AlignHCenter, 40},
                                    {QStringLiteral("Название"), Qt::AlignLeft, 120},
                                    {QStringLiteral("Состояние"), Qt::AlignHCenter, 90},
                                    {QStringLiteral("Сообщение"), Qt::AlignLeft, 140},
                                    {QStringLiteral("Квитировал"), Qt::AlignLeft, 60},
                                    {QStringLiteral("Время квит."), Qt::AlignHCenter, 110}});
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Opens with room for every column and a page of rows (ShowWide), but shrinks to share a
    // console with the overview and the port windows: the list scrolls.
    m_pList->setMinimumSize(dlu::Size(this, 160, 40));
    // Enter, as a double-click, brings up the unit's window.
    connect(m_pList, &QTableWidget::cellActivated, this,
            [this](int row, int) { OpenUnitWindow(row); });

    m_pFooter = new QLabel(this);
    m_pFooter->setObjectName(QStringLiteral("footer"));
    m_pFooter->setWordWrap(true);
    m_pFigures = new QLabel(this);
    m_pFigures->setObjectName(QStringLiteral("figures"));
    m_pFigures->setWordWrap(true);
    // Word-wrapped labels under a list that takes the rest: without a fixed vertical policy
    // the list was laid over them at a small height.
    for (QLabel* label : {m_pFooter, m_pFigures}) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }

    m_pAcknowledge = new QPushButton(QStringLiteral("Квитировать"), this);
    m_pAcknowledge->setObjectName(QStringLiteral("acknowledge"));
    SetLocalShortcut(m_pAcknowledge, this, QKeySequence(Qt::CTRL | Qt::Key_K));
    m_pAcknowledgeAll = new QPushButton(QStringLiteral("Квитировать все"), this);
    m_pAcknowledgeAll->setObjectName(QStringLiteral("acknowledgeAll"));
    SetLocalShortcut(m_pAcknowledgeAll, this, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    m_pClose = new QPushButton(QStringLiteral("Закрыть"), this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_pAcknowledge, m_pAcknowledgeAll}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the list
        // could then press one of them, acknowledging alarms instead of opening the unit's window.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    m_pClose->setAutoDefault(false);
    buttons->addWidget(m_pClose);
    connect(m_pAcknowledge, &QPushButton::clicked, this, &CAlarmSummaryDialog::AcknowledgeSelected);
    connect(m_pAcknowledgeAll, &QPushButton::clicked, this, &CAlarmSummaryDialog::AcknowledgeAll);
    // Closing only hides the dialog: it keeps its rows and connections, while RefreshIfShown skips
    // the work until it is visible again.
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pList, 1);
    layout->addWidget(m_pFooter);
    layout->addWidget(m_pFigures);
    layout->addLayout(buttons);

    // A flood changes the desk hundreds of times a cycle: the changes of a moment are shown
    // together, and nothing is rebuilt while the summary is put away.
    m_pRefreshSoon = new QTimer(this);
    m_pRefreshSoon->setSingleShot(true);
    m_pRefreshSoon->setInterval(kCoalesceMs);
    connect(m_pRefreshSoon, &QTimer::timeout, this, &CAlarmSummaryDialog::RefreshIfShown);
    connect(&m_app.Alarms(), &AlarmDesk::Changed, this, [this] {
        // A running timer is left alone. Restarting it at each change would put the refresh off
        // for as long as changes kept coming; this way changes at 0, 50 and 190 ms are shown
        // together at about 200 ms.
        if (!m_pRefreshSoon->isActive()) {
            m_pRefreshSoon->start();
        }
    });
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kRefreshMs);
    connect(m_pTimer, &QTimer::timeout, this, &CAlarmSummaryDialog::RefreshIfShown);
    m_pTimer->start();
    // Called directly because the dialog is not visible yet and RefreshIfShown would do nothing.
    // The console reads the window title as soon as it docks the summary, so the counts should
    // already be in it.
    Refresh();
}

void CAlarmSummaryDialog::RefreshIfShown() {
    if (isVisible()) {
        Refresh();
    }
}

void CAlarmSummaryDialog::Refresh() {
    const std::vector<alarms::Alarm> alarms = m_app.Alarms().Summary();
    const alarms::Counts counts = m_app.Alarms().Tally();
    int clearedUnseen = 0;
    for (const alarms::Alarm& alarm : alarms) {
        // Adds 1 for each alarm that has ended but is still unacknowledged, the part of the
        // unacknowledged count given in brackets in the title.
        clearedUnseen += !alarm.bActive && !alarm.bAcknowledged;
    }
    setWindowTitle(
        QStringLiteral(
            "Сводка тревог: активных %1, не квитировано %2 (из них ушедших %3), отложено %4")
            .arg(counts.nActive)
            .arg(counts.nUnacknowledged)
            .arg(clearedUnseen)
            .arg(counts.nShelved));
    // The selection and the current row follow the alarms the operator chose, never the row
    // numbers: a new alarm on top or a row going away moves them onto nothing else.
    QSet<std::uint64_t> selected;
    // AlarmAt still answers for the old rows here, so the selection and the current row must be
    // turned into serials before the lists are cleared below.
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows()) {
        selected.insert(AlarmAt(index.row()));
    }
    const std::uint64_t current = AlarmAt(m_pList->currentRow());
    const int currentColumn = std::max(m_pList->currentColumn(), 0);
    m_arrIds.clear();
    m_arrPorts.clear();
    m_arrSerials.clear();
    m_pList->clearSelection();
    // Rows are reused by position, so after this a row may show another alarm than before; only
    // the serials tell which is which.
    m_pList->setRowCount(static_cast<int>(alarms.size()));
    QItemSelection chosen;
    int currentRow = -1;
    for (int row = 0; row < static_cast<int>(alarms.size()); ++row) {
        const alarms::Alarm& alarm = alarms[size_t(row)];
        // The three lists grow in step, one entry a row, so that the same index means the same
        // alarm in each and in the table.
        m_arrIds.append(alarm.nId);
        m_arrPorts.append(alarm.nPort);
        m_arrSerials.append(alarm.nSerial);
        const alarms::RowMark mark = m_app.Alarms().MarkOf(alarm.nPort, alarm.nId);
        const bool shelved = mark == alarms::RowMark::Shelved;
        QString state = ConditionState(alarm);
        // A shelved alarm shows its state and then the shelf in brackets, as in "[отложена до
        // 14:30]".
        if (shelved) {
            state += QStringLiteral(" [") + AlarmMarkText(mark, m_app.Alarms().ShelfOf(alarm.nId)) +
                     u']';
        }
        SetReportRow(
            m_pList, row,
            {alarm.bFirstOfBurst ? QStringLiteral("1-я") : QString(), TimeText(alarm.nStartedMs),
             QString::number(alarm.nPort), QString::number(alarm.nId), alarm.strName, state,
             alarm.strMessage, alarm.strAcknowledgedBy, TimeText(alarm.nAcknowledgedMs)});
        // The first match wins. Bright red is for an unacknowledged alarm that is not shelved,
        // even one that has ended; dark red for the other active ones; grey for the rest. So a
        // shelved, unacknowledged alarm is dark red while active and grey once it has ended.
        const QColor colour = !alarm.bAcknowledged && !shelved ? QColor(255, 0, 0)
                              : alarm.bActive                  ? QColor(130, 0, 0)
                                                               : QColor(90, 90, 90);
        for (int column = 0; column < m_pList->columnCount(); ++column) {
            m_pList->item(row, column)->setForeground(colour);
        }
        if (selected.contains(alarm.nSerial)) {
            chosen.select(m_pList->model()->index(row, 0),
                          m_pList->model()->index(row, m_pList->columnCount() - 1));
        }
        if (alarm.nSerial == current) {
            currentRow = row;
        }
    }
    // When the current alarm has left the list there is no current row, so a later acknowledgement
    // cannot fall on a neighbour that moved into its place.
    m_pList->setCurrentIndex(currentRow >= 0 ? m_pList->model()->index(currentRow, currentColumn)
                                             : QModelIndex());
    // Must follow setCurrentIndex, which by itself selects the current cell's row. ClearAndSelect
    // then leaves exactly the rows chosen before, or none.
    m_pList->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    FitReportColumns(m_pList);
    const int flood = m_app.Alarms().Flood();
    m_pFooter->setText(flood > 0 ? QStringLiteral("Поток тревог: %1 за 10 мин").arg(flood)
                                 : QString());
    m_pFooter->setStyleSheet(flood > 0 ? QStringLiteral("color: rgb(255, 0, 0)") : QString());
    // Hidden without a flood, the footer gives its height to the list.
    m_pFooter->setVisible(flood > 0);
    m_pFigures->setText(FiguresText(m_app.Alarms().ReviewFigures()));
}

int CAlarmSummaryDialog::UnitAt(int row) const {
    return row >= 0 && row < m_arrIds.size() ? m_arrIds[row] : 0;
}

// 0 stands for no alarm: a row of -1, which the table gives when nothing is current, or one past
// the end gets it, and AcknowledgeSelected tests for it.
std::uint64_t CAlarmSummaryDialog::AlarmAt(int row) const {
    return row >= 0 && row < m_arrSerials.size() ? m_arrSerials[row] : 0;
}

void CAlarmSummaryDialog::AcknowledgeSelected() {
    QList<std::uint64_t> serials;
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows()) {
        if (const std::uint64_t serial = AlarmAt(index.row()); serial != 0) {
            serials.append(serial);
        }
    }
    // The current row counts only when nothing is selected; with rows 2 and 3 selected and row 5
    // current, row 5 is left out.
    if (serials.isEmpty() && AlarmAt(m_pList->currentRow()) != 0) {
        serials.append(AlarmAt(m_pList->currentRow()));
    }
    if (serials.isEmpty()) {
        platform::ShowOperatorMessage(QStringLiteral("Выберите строку тревоги !"));
        return;
    }
    m_app.Alarms().AcknowledgeAlarms(serials);
}

void CAlarmSummaryDialog::AcknowledgeAll() {
    // Takes the alarms as last drawn, not as the desk has them now: one raised since the last
    // refresh was not on the screen and is not acknowledged. The desk's Changed signal only starts
    // a timer here, so it does not rewrite the list while it is being passed.
    m_app.Alarms().AcknowledgeAlarms(m_arrSerials);
}

void CAlarmSummaryDialog::ShowWide() {
    // The rows have to be current first, as the width asked for below is that of the filled
    // columns.
    Refresh();
    // Measured as laid out now: just shown, the list still has its size from before.
    layout()->activate();
    const QSize least = dlu::Size(this, 520, 200);
    // The dialog grows by what the list lacks: a list 600 wide that needs 900 adds 300 to the
    // dialog. A list already large enough gives a negative figure, which counts as 0, so only the
    // screen's limit can make the dialog smaller.
    const int missing = std::max(ReportListFullWidth(m_pList), least.width()) - m_pList->width();
    const int short_ = least.height() - m_pList->height();
    QSize size = this->size() + QSize(std::max(missing, 0), std::max(short_, 0));
    if (const QScreen* screen = this->screen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    resize(size);
}

void CAlarmSummaryDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The console's Dock and Undock both change the parent, so the button goes when the summary is
    // docked and returns when it is a window again. The pointer is null until the constructor has
    // made the button, and an event before that is passed over.
    if (event->type() == QEvent::ParentChange && m_pClose) {
        m_pClose->setVisible(isWindow());
    }
}

void CAlarmSummaryDialog::OpenUnitWindow(int row) {
    // Checking one list is enough, since ports and units are filled together. Without a page,
    // activating a row does nothing.
    if (row >= 0 && row < m_arrPorts.size() && m_pPage) {
        m_pPage->ShowUnitRow(m_arrPorts[row], m_arrIds[row]);
    }
}
