/*
 * Keeps a table in step with records that a derived page supplies through virtual methods, and
 * lays hidden edits over its editable cells. Clicks and the keys caught by eventFilter both end in
 * OnCellClicked, which places and opens the edit; storing the value is left to others.
 * m_nSelectedRow, fed by the table's current cell, outlives the rebuild in RefreshList, and
 * OnDelete works on it. Derived pages have to call ShowInitialContent themselves, since the
 * constructor cannot reach their virtual methods.
 */
#include "ui/CListPropertyPage.h"

#include "app/CMainApp.h"
#include "ui/CInPlaceEdit.h"
#include "ui/DialogUnits.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CListPropertyPage::CListPropertyPage(CMainApp& app, const QList<Column>& columns, const Form& form,
                                     QWidget* parent)
    : QWidget(parent), m_app(app) {
    QList<ReportColumn> reportColumns;
    for (const Column& column : columns) {
        reportColumns.append(column.report);
    }
    m_pList = MakeReportList(this, reportColumns);
    const QSize formSize = dlu::Size(this, form.listSize.width(), form.listSize.height());
    m_pList->setMinimumSize(std::max(formSize.width(), ReportListFullWidth(m_pList)),
                            formSize.height());
    for (int column = 0; column < columns.size(); ++column) {
        if (columns[column].nEditId != 0) {
            m_edits.append(new CInPlaceEdit(columns[column].nEditId, column, this));
        }
    }

    m_pCreate = new QPushButton(QStringLiteral("Создать"), this);
    m_pSave = new QPushButton(QStringLiteral("Сохранить"), this);
    m_pDelete = new QPushButton(QStringLiteral("Удалить"), this);
    auto* buttons = new QHBoxLayout;
    int right = 0;
    const std::array<QPushButton*, 3> row{m_pCreate, m_pSave, m_pDelete};
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i]->setMinimumSize(dlu::Size(this, form.buttonSize.width(), form.buttonSize.height()));
        // The form gives left edges from one origin, while the layout wants gaps: with lefts 10,
        // 70, 130 and width 50 each gap comes to 10 units (10-0, 70-60, 130-120).
        buttons->addSpacing(dlu::X(this, form.buttonLeft[i] - right));
        buttons->addWidget(row[i]);
        right = form.buttonLeft[i] + form.buttonSize.width();
    }
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(dlu::X(this, 7), dlu::Y(this, 7), dlu::X(this, 7), dlu::Y(this, 7));
    layout->addWidget(m_pList, 1);
    layout->addLayout(buttons);

    // Emptying the table in RefreshList reports row -1; skipping it keeps the selection to return
    // to.
    connect(m_pList, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0) {
            m_nSelectedRow = row;
        }
    });
    connect(m_pList, &QTableWidget::cellClicked, this, &CListPropertyPage::OnCellClicked);
    m_pList->installEventFilter(this);
    connect(m_pCreate, &QPushButton::clicked, this, &CListPropertyPage::OnCreate);
    connect(m_pSave, &QPushButton::clicked, this, &CListPropertyPage::OnSave);
    connect(m_pDelete, &QPushButton::clicked, this, &CListPropertyPage::OnDelete);
}

void CListPropertyPage::ShowInitialContent() {
    RefreshList();
    if (m_pList->rowCount() > 0) {
        SelectRow(0);
    }
}

void CListPropertyPage::RefreshList() {
    // Keyboard entry of a row goes on from the cell just stored, not from the first column.
    const int column = std::max(m_pList->currentColumn(), 0);
    // The current cell goes with the rows, which is why its column had to be read before this.
    m_pList->setRowCount(0);
    const int count = RecordCount();
    m_pList->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        SetReportRow(m_pList, row, RowTexts(row));
    }
    FitReportColumns(m_pList);
    if (m_nSelectedRow >= 0 && m_nSelectedRow < count) {
        SelectRow(m_nSelectedRow, column);
    }
}

void CListPropertyPage::SelectRow(int row, int column) {
    // Focus first: a view with no current cell can pick one itself on gaining focus, and the call
    // below then overrides it.
    m_pList->setFocus();
    m_pList->setCurrentCell(row, column);
}

CInPlaceEdit* CListPropertyPage::Edit(int controlId) const {
    for (CInPlaceEdit* edit : m_edits) {
        if (edit->ControlId() == controlId) {
            return edit;
        }
    }
    return nullptr;
}

QString CListPropertyPage::EditStartText(int, const QString& cellText) const {
    return cellText;
}

CInPlaceEdit* CListPropertyPage::EditOfColumn(int column) const {
    const auto edit = std::find_if(m_edits.begin(), m_edits.end(),
                                   [column](CInPlaceEdit* e) { return e->Column() == column; });
    return edit == m_edits.end() ? nullptr : *edit;
}

void CListPropertyPage::OnCellClicked(int row, int column) {
    CInPlaceEdit* edit = EditOfColumn(column);
    // An empty table reaches this through the keyboard with row -1.
    if (m_app.IsBusy() || !edit || row < 0) {
        return;
    }
    // Scrolling has to come before visualRect, which gives the cell's place as currently scrolled;
    // the point is then mapped from the viewport to the page, the edit's parent.
    m_pList->scrollTo(m_pList->model()->index(row, column));
    const QRect cell = m_pList->visualRect(m_pList->model()->index(row, column));
    edit->setGeometry(QRect(m_pList->viewport()->mapTo(this, cell.topLeft()), cell.size()));
    const QTableWidgetItem* item = m_pList->item(row, column);
    edit->SetRow(row);
    edit->setText(EditStartText(column, item ? item->text() : QString()));
    edit->show();
    edit->raise();
    edit->setFocus();
    edit->selectAll();
}

bool CListPropertyPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_pList || event->type() != QEvent::KeyPress || m_edits.isEmpty()) {
        return QWidget::eventFilter(watched, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_F2 && key != Qt::Key_Return && key != Qt::Key_Enter) {
        return QWidget::eventFilter(watched, event);
    }
    const int row = m_pList->currentRow();
    int column = m_pList->currentColumn();
    if (!EditOfColumn(column)) {
        column = m_edits.first()->Column();
    }
    OnCellClicked(row, column);
    // The key is consumed even when OnCellClicked declines, for instance while the app is busy.
    return true;
}

void CListPropertyPage::HideInPlaceEdit(CInPlaceEdit* edit) {
    edit->hide();
    m_pList->setFocus();
}

void CListPropertyPage::OnCreate() {
    if (m_app.IsBusy()) {
        return;
    }
    CreateRecord();
    // The count before growing is the new row's index: with 3 rows the new one is row 3. SelectRow
    // then makes it m_nSelectedRow through currentCellChanged.
    const int row = m_pList->rowCount();
    m_pList->setRowCount(row + 1);
    SetReportRow(m_pList, row, NewRowTexts());
    SelectRow(row);
}

void CListPropertyPage::OnSave() {
    if (!m_app.IsBusy()) {
        SaveRecords();
    }
}

void CListPropertyPage::OnDelete() {
    if (m_app.IsBusy()) {
        return;
    }
    DeleteRecord(m_nSelectedRow);
    // The rows move up under an open edit, so it would store into another record than the one
    // it was opened over.
    for (CInPlaceEdit* edit : m_edits) {
        edit->hide();
        if (RecordCount() == 0) {
            edit->clear();
        }
    }
    if (RecordCount() == 0) {
        // The currentCellChanged handler drops negative rows, so nothing else would reset this.
        m_nSelectedRow = -1;
    }
    // Selects the same index again, which now holds the record that moved up: after deleting row 1
    // of 3, old row 2 is current, until the first row is taken below where SelectsFirstAfterDelete
    // allows it.
    RefreshList();
    if (SelectsFirstAfterDelete() && m_pList->rowCount() > 0) {
        SelectRow(0);
    }
}
