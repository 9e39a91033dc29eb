#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QTableWidget;
class QWidget;

// The lists of the pages: a report with grid lines, whole-row single selection, and no
// editing of Qt's own (the pages lay their edits over the cells themselves).
struct ReportColumn {
    QString strHeader;
    Qt::Alignment alignment;
    int nWidth;  // pixels; widened to show the whole header
};

QTableWidget* MakeReportList(QWidget* parent, const QList<ReportColumn>& columns);

// Replaces the texts of a row, each aligned like its column's header.
void SetReportRow(QTableWidget* list, int row, const QStringList& texts);
