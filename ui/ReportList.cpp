/*
 * Builds the report tables and keeps their columns wide enough for their texts. The header items
 * carry the shared state: MakeReportList stores each column's least width and alignment there,
 * FitReportColumns adds the width of its last fit, and the other list functions read them back.
 * These functions therefore need a list made by MakeReportList, since they use the header items
 * without checking them. Rows are filled first and fitted after that. The shortcut helper stands
 * apart from the lists.
 */
#include "ui/ReportList.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QShortcut>

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>

namespace {

// Item padding and the grid line around a cell's text.
constexpr int kCellMargin = 16;
// Where a column keeps the least width of its form.
constexpr int kLeastWidthRole = Qt::UserRole + 1;
// Where it keeps the width its texts needed at the last fit.
constexpr int kFitWidthRole = Qt::UserRole + 2;

// Measures the text on one line in the list's present font, so a change of font calls for a new
// fit.
int TextWidth(const QTableWidget* list, const QString& text) {
    return list->fontMetrics().horizontalAdvance(text) + kCellMargin;
}

}  // namespace

QTableWidget* MakeReportList(QWidget* parent, const QList<ReportColumn>& columns) {
    auto* list = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    list->setObjectName(QStringLiteral("list"));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setStretchLastSection(true);
    // Tab leaves the list for the next control; the arrows walk its cells.
    list->setTabKeyNavigation(false);
    for (int column = 0; column < columns.size(); ++column) {
        auto* header = new QTableWidgetItem(columns[column].strHeader);
        header->setTextAlignment(columns[column].alignment | Qt::AlignVCenter);
        // The widest of three wins: with a form width of 80, a header of 90 and a sample of 120
        // pixels, the last two become 106 and 136 with the margin, and the column gets 136.
        const int least = std::max(
            {columns[column].nWidth, TextWidth(list, columns[column].strHeader),
             columns[column].strSample.isEmpty() ? 0 : TextWidth(list, columns[column].strSample)});
        header->setData(kLeastWidthRole, least);
        list->setHorizontalHeaderItem(column, header);
        list->setColumnWidth(column, least);
    }
    return list;
}

bool FitReportColumns(QTableWidget* list) {
    bool changed = false;
    const int last = list->columnCount() - 1;
    for (int column = 0; column <= last; ++column) {
        QTableWidgetItem* header = list->horizontalHeaderItem(column);
        // Each fit starts from the least width, not the last one, so a column shrinks back once
        // its long texts are gone.
        int width = header->data(kLeastWidthRole).toInt();
        for (int row = 0; row < list->rowCount(); ++row) {
            if (const QTableWidgetItem* item = list->item(row, column)) {
                width = std::max(width, TextWidth(list, item->text()));
            }
        }
        // Compared with the last fit, not the actual width: a column dragged by hand stays so
        // until its texts need another width. Before the first fit the role reads as 0.
        if (width == header->data(kFitWidthRole).toInt()) {
            continue;
        }
        header->setData(kFitWidthRole, width);
        changed = true;
        // The last column stretches over what is left of the list: it only ever widens.
        if (column != last || list->columnWidth(column) < width) {
            list->setColumnWidth(column, width);
        }
    }
    return changed;
}

// Adds up the stored widths, because the stretched last column would report the list's present
// size. Room for the vertical scroll bar is always included.
int ReportListFullWidth(const QTableWidget* list) {
    int width = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < list->columnCount(); ++column) {
        const QTableWidgetItem* header = list->horizontalHeaderItem(column);
        width +=
            std::max(header->data(kLeastWidthRole).toInt(), header->data(kFitWidthRole).toInt());
    }
    return width;
}

// The row must already exist. Cells beyond the given texts keep their items, and surplus texts are
// ignored. The list owns the new items and deletes those they replace.
void SetReportRow(QTableWidget* list, int row, const QStringList& texts) {
    for (int column = 0; column < list->columnCount() && column < texts.size(); ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(
            Qt::Alignment::fromInt(list->horizontalHeaderItem(column)->textAlignment()));
        list->setItem(row, column, item);
    }
}

void SetLocalShortcut(QAbstractButton* button, QWidget* owner, const QKeySequence& keys) {
    auto* shortcut = new QShortcut(keys, owner);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        // click() ignores a disabled button by itself, but would still press a hidden one.
        if (button->isVisible() && button->isEnabled()) {
            button->click();
        }
    });
}
