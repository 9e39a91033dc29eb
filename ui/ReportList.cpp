#include "ui/ReportList.h"

#include <QHeaderView>
#include <QTableWidget>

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
    for (int column = 0; column < columns.size(); ++column) {
        auto* header = new QTableWidgetItem(columns[column].strHeader);
        header->setTextAlignment(columns[column].alignment | Qt::AlignVCenter);
        list->setHorizontalHeaderItem(column, header);
        const int headerWidth =
            list->fontMetrics().horizontalAdvance(columns[column].strHeader) + 16;
        list->setColumnWidth(column, std::max(columns[column].nWidth, headerWidth));
    }
    return list;
}

void SetReportRow(QTableWidget* list, int row, const QStringList& texts) {
    for (int column = 0; column < list->columnCount() && column < texts.size(); ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(
            Qt::Alignment::fromInt(list->horizontalHeaderItem(column)->textAlignment()));
        list->setItem(row, column, item);
    }
}
