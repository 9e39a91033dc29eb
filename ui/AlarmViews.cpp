#include "ui/AlarmViews.h"

#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "platform/OperatorMessages.h"
#include "ui/CAlarmDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/DialogUnits.h"
#include "ui/ReportList.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the summary is brought up to date besides its changes: the ages and the flood
// count move with time alone.
constexpr int kRefreshMs = 1000;
// How long changes of the alarm desk are gathered before the summary shows them.
constexpr int kCoalesceMs = 200;

QString TimeText(qint64 ms) {
    return ms > 0 ? journal_file::FormatLocalTime(QDateTime::fromMSecsSinceEpoch(ms)) : QString();
}

QString ConditionState(const alarms::Alarm& alarm) {
    if (alarm.bActive) {
        return alarm.strState;
    }
    return alarm.strState + QStringLiteral(" (снята, не квит.)");
}

}  // namespace

QString AlarmMarkText(const AlarmDesk& desk, int id) {
    switch (desk.MarkOf(id)) {
        case alarms::RowMark::New:
            return QStringLiteral("● новая");
        case alarms::RowMark::Acknowledged:
            return QStringLiteral("квит.");
        case alarms::RowMark::ClearedUnacknowledged:
            return QStringLiteral("снята, не квит.");
        case alarms::RowMark::Shelved: {
            const std::optional<alarms::Shelf> shelf = desk.ShelfOf(id);
            return QStringLiteral("отложена до ") +
                   (shelf ? QDateTime::fromMSecsSinceEpoch(shelf->nUntilMs)
                                .toString(QStringLiteral("HH:mm"))
                          : QString());
        }
        case alarms::RowMark::None:
            break;
    }
    return {};
}

QString FiguresText(const alarms::Figures& figures) {
    if (figures.nAlarms == 0) {
        return QStringLiteral("С запуска тревог не было.");
    }
    QStringList frequent;
    for (const auto& [id, count] : figures.mostFrequent) {
        frequent.append(QStringLiteral("%1 (%2)").arg(id).arg(count));
    }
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
    auto* duration = new QComboBox(&dialog);
    duration->setObjectName(QStringLiteral("duration"));
    for (auto [minutes, text] : {std::pair{15, "15 минут"},
                                 {30, "30 минут"},
                                 {60, "1 час"},
                                 {120, "2 часа"},
                                 {240, "4 часа"},
                                 {480, "8 часов"}}) {
        duration->addItem(QString::fromUtf8(text), minutes);
    }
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
    form->addRow(QStringLiteral("На время:"), duration);
    form->addRow(QStringLiteral("Причина:"), reason);
    form->addRow(buttons);
    reason->setFocus();
    while (dialog.exec() == QDialog::Accepted) {
        const qint64 until =
            QDateTime::currentMSecsSinceEpoch() + qint64(duration->currentData().toInt()) * 60000;
        const std::optional<QString> problem = app.m_alarmDesk.Shelve(id, until, reason->text());
        if (!problem) {
            return true;
        }
        platform::ShowOperatorMessage(*problem, platform::MessageIcon::Warning);
    }
    return false;
}

CAlarmSummaryDialog::CAlarmSummaryDialog(CMainApp& app, CObservationPropertyPage* page)
    : QDialog(nullptr), m_app(app), m_pPage(page) {
    setObjectName(QStringLiteral("alarmSummary"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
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
    const QSize least = dlu::Size(this, 520, 200);
    m_pList->setMinimumSize(std::max(least.width(), ReportListFullWidth(m_pList)), least.height());
    connect(m_pList, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { OpenUnitWindow(row); });

    m_pFooter = new QLabel(this);
    m_pFooter->setObjectName(QStringLiteral("footer"));
    m_pFooter->setWordWrap(true);
    m_pFigures = new QLabel(this);
    m_pFigures->setObjectName(QStringLiteral("figures"));
    m_pFigures->setWordWrap(true);

    m_pAcknowledge = new QPushButton(QStringLiteral("Квитировать"), this);
    m_pAcknowledge->setObjectName(QStringLiteral("acknowledge"));
    m_pAcknowledge->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    m_pAcknowledgeAll = new QPushButton(QStringLiteral("Квитировать все"), this);
    m_pAcknowledgeAll->setObjectName(QStringLiteral("acknowledgeAll"));
    m_pAcknowledgeAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    m_pClose = new QPushButton(QStringLiteral("Закрыть"), this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_pAcknowledge, m_pAcknowledgeAll}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    m_pClose->setAutoDefault(false);
    buttons->addWidget(m_pClose);
    connect(m_pAcknowledge, &QPushButton::clicked, this, &CAlarmSummaryDialog::AcknowledgeSelected);
    connect(m_pAcknowledgeAll, &QPushButton::clicked, this, &CAlarmSummaryDialog::AcknowledgeAll);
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
    connect(&m_app.m_alarmDesk, &AlarmDesk::Changed, this, [this] {
        if (!m_pRefreshSoon->isActive()) {
            m_pRefreshSoon->start();
        }
    });
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kRefreshMs);
    connect(m_pTimer, &QTimer::timeout, this, &CAlarmSummaryDialog::RefreshIfShown);
    m_pTimer->start();
    Refresh();
}

void CAlarmSummaryDialog::RefreshIfShown() {
    if (isVisible()) {
        Refresh();
    }
}

void CAlarmSummaryDialog::Refresh() {
    const std::vector<alarms::Alarm> alarms = m_app.m_alarmDesk.Summary();
    const alarms::Counts counts = m_app.m_alarmDesk.Tally();
    setWindowTitle(QStringLiteral("Сводка тревог: активных %1, не квитировано %2, отложено %3")
                       .arg(counts.nActive)
                       .arg(counts.nUnacknowledged)
                       .arg(counts.nShelved));
    // Keep the operator's selection across a refresh: it follows the units.
    QList<int> selected;
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows()) {
        selected.append(UnitAt(index.row()));
    }
    m_arrIds.clear();
    m_arrPorts.clear();
    m_pList->setRowCount(static_cast<int>(alarms.size()));
    for (int row = 0; row < static_cast<int>(alarms.size()); ++row) {
        const alarms::Alarm& alarm = alarms[size_t(row)];
        m_arrIds.append(alarm.nId);
        m_arrPorts.append(alarm.nPort);
        SetReportRow(m_pList, row,
                     {alarm.bFirstOfBurst ? QStringLiteral("1-я") : QString(),
                      TimeText(alarm.nStartedMs), QString::number(alarm.nPort),
                      QString::number(alarm.nId), alarm.strName, ConditionState(alarm),
                      alarm.strMessage, alarm.strAcknowledgedBy, TimeText(alarm.nAcknowledgedMs)});
        const bool shelved = m_app.m_alarmDesk.MarkOf(alarm.nId) == alarms::RowMark::Shelved;
        const QColor colour = !alarm.bAcknowledged && !shelved ? QColor(255, 0, 0)
                              : alarm.bActive                  ? QColor(130, 0, 0)
                                                               : QColor(90, 90, 90);
        for (int column = 0; column < m_pList->columnCount(); ++column) {
            m_pList->item(row, column)->setForeground(colour);
        }
        if (shelved) {
            m_pList->item(row, kState)
                ->setText(ConditionState(alarm) + QStringLiteral(" [отложена]"));
        }
        if (selected.contains(alarm.nId)) {
            m_pList->selectionModel()->select(
                m_pList->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    FitReportColumns(m_pList);
    const int flood = m_app.m_alarmDesk.Flood();
    m_pFooter->setText(flood > 0 ? QStringLiteral("Поток тревог: %1 за 10 мин").arg(flood)
                                 : QString());
    m_pFooter->setStyleSheet(flood > 0 ? QStringLiteral("color: rgb(255, 0, 0)") : QString());
    m_pFooter->setVisible(flood > 0);
    m_pFigures->setText(FiguresText(m_app.m_alarmDesk.ReviewFigures()));
}

int CAlarmSummaryDialog::UnitAt(int row) const {
    return row >= 0 && row < m_arrIds.size() ? m_arrIds[row] : 0;
}

void CAlarmSummaryDialog::AcknowledgeSelected() {
    QList<int> ids;
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows()) {
        if (const int id = UnitAt(index.row()); id != 0 && !ids.contains(id)) {
            ids.append(id);
        }
    }
    m_app.m_alarmDesk.Acknowledge(ids);
}

void CAlarmSummaryDialog::AcknowledgeAll() {
    m_app.m_alarmDesk.Acknowledge(m_arrIds);
}

void CAlarmSummaryDialog::OpenUnitWindow(int row) {
    if (row >= 0 && row < m_arrPorts.size() && m_pPage) {
        m_pPage->ShowUnitRow(m_arrPorts[row], m_arrIds[row]);
    }
}
