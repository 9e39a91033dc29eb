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
    int nWidth;  // pixels, the least width; widened to show the whole header
    // A text as wide as the column's widest expected text (a time stamp, say); empty: none.
    QString strSample = {};
};

QTableWidget* MakeReportList(QWidget* parent, const QList<ReportColumn>& columns);

// Replaces the texts of a row, each aligned like its column's header.
void SetReportRow(QTableWidget* list, int row, const QStringList& texts);

// Widens each column to show its whole header and texts at the list's font; a column never
// gets narrower than its width of the form. Returns true when a column changed.
bool FitReportColumns(QTableWidget* list);

// The width at which the list shows all its columns without a horizontal scroll bar.
int ReportListFullWidth(const QTableWidget* list);

class QAbstractButton;
class QKeySequence;
// Gives the button a key that works while the keyboard is anywhere in owner (a window, or a
// part docked in one with others): a plain button shortcut is the whole window's, and two
// docked parts with the same key would each block the other.
void SetLocalShortcut(QAbstractButton* button, QWidget* owner, const QKeySequence& keys);
