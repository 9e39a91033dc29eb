#pragma once

#include "comm/ResultRecords.h"
#include "data/JournalSearch.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class CMainApp;
class QAccessibleEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class ShownLinesModel;

// The windows that show what a unit command brought back. Each is a modeless top-level window
// of its own, holding a snapshot taken when it was made; it never talks to units.
//
// Closing: "Закрыть", the caption's close box and Esc all hide the window and emit Closed
// once, queued, so the owner may delete the window right in its slot.

class CDateTimeRqstResultatesBrowseDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Текущие установки даты/времени");

    // Shows every result, in the given order.
    CDateTimeRqstResultatesBrowseDialog(const QList<ClockResult>& results, QWidget* parent);

    // A later reading while the window is open: the window shows it, says when it was read
    // in its title and comes to the front, so nobody reads the earlier values as current.
    void ShowNewerReadings(const QList<ClockResult>& results, const QDateTime& readAt);

    void reject() override;

    QList<ClockResult> m_arrResults;
    QTableWidget* m_pList;
    QPushButton* m_pClose;

signals:
    void Closed();

private:
    void FillRows();

    bool m_bClosed = false;
};

// The decoded recorder contents of one object, which the operator can save to a text file.
class CJournalBrowseDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kSaveFailure =
        QStringLiteral("Ошибка создания/открытия/записи в файл регистратора !");

    // Keeps the entries of objectId alone, in the given order.
    CJournalBrowseDialog(CMainApp& app, const QList<RecorderEntry>& entries, int objectId,
                         QWidget* parent);

    // Writes the view to path: the object's name, a line of twenty "=", then per entry state,
    // message and time three blanks apart; Windows-1251, CR LF. A file already there is
    // truncated. False after showing the failure message; what was written stays.
    bool SaveTo(const QString& path);

    // "Сохранить": asks for the path (confirming an overwrite), keeps it, and writes there.
    void OnSave();

    void reject() override;

    int m_nObjectId;
    int m_nSlot = -1;
    QString m_strSavedPath;
    QList<RecorderEntry> m_arrEntries;
    QTableWidget* m_pList;
    QPushButton* m_pSave;
    QPushButton* m_pClose;

signals:
    void Closed(int slot);

private:
    // The save dialog, owned by this window; empty when the operator cancelled.
    QString AskSavePath();

    CMainApp& m_app;
    bool m_bClosed = false;
};

// The raw recorder memory of one object, four bytes a row, texts as the dump made them.
class CRgstrDumpBrowseDialog : public QDialog {
    Q_OBJECT

public:
    // Keeps the rows of objectId alone, in the given order.
    CRgstrDumpBrowseDialog(CMainApp& app, const QList<DumpRow>& rows, int objectId,
                           QWidget* parent);

    void reject() override;

    int m_nObjectId;
    int m_nSlot = -1;
    QList<DumpRow> m_arrRows;
    QTableWidget* m_pList;
    QPushButton* m_pClose;

signals:
    void Closed(int slot);

private:
    bool m_bClosed = false;
};

// A list of one line of text a row, every row as high as the first: it lays out nothing per
// row, so ten million rows cost what a page of them does, and rows added at the end cost
// nothing until shown. The scroll bar steps a row at a time.
//
// Rows are selected as in any list (click, Shift, Ctrl, Shift+arrows, Ctrl+A), kept as row
// ranges, so selecting every row of millions costs one range. Ctrl+C copies the selected
// lines in the order shown, one a line. Assistive technology sees a list whose items are the
// rows, made only for the rows it asks about; the current row is announced as it moves.
class JournalListView : public QAbstractItemView {
    Q_OBJECT

public:
    // The most lines one copy takes: reading and decoding more would hold the window for
    // seconds, and a clipboard of millions of lines helps nobody ("Экспорт CSV" does that).
    static constexpr qsizetype kMaxCopiedLines = 100000;

    explicit JournalListView(QWidget* parent);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;

    // The first row in view and how many rows show, a part-shown last one included.
    int FirstShownRow() const;
    int ShownRows() const;
    // The selected rows as runs [first, last] in the order shown, none overlapping.
    QList<std::pair<int, int>> SelectedRuns() const;
    // Ctrl+C: the selected lines (the current one when none is selected) to the clipboard,
    // one a line; more than kMaxCopiedLines copies nothing. Emits Copied or CopyRefused.
    void CopySelection();
    // Row items held for assistive technology at the moment (bounded, whatever was asked).
    static int AccessibleRowsHeld();
    // Where the lists' accessibility events go, QAccessible::updateAccessibility unless
    // replaced (Qt drops them while no assistive technology listens, which is always so on
    // the offscreen platform); returns the one replaced.
    using AccessibilityEvents = void (*)(QAccessibleEvent* event);
    static AccessibilityEvents SetAccessibilityEvents(AccessibilityEvents events);

signals:
    void Copied(qsizetype lines);
    void CopyRefused(qsizetype lines);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int RowHeight() const;
    int RowCount() const;
    // Rows wholly in the viewport, at least one.
    int PageRows() const;
    void AnnounceCurrent();

    mutable int m_nRowHeight = 0;
    // The widest row painted so far: how far the list scrolls sideways.
    int m_nContentWidth = 0;
};

// The lines of an object's journal file, newest (last appended) first. A journal that is not
// there yet is created empty; one that is there is only read, whatever its permissions.
// A filter (text, a date range) narrows the list; the lines shown can be exported to CSV.
//
// The journal is read as it was when the window opened (its size taken under a brief shared
// lock, so polling appending to it never waits for the window): the newest chunk at once,
// the rest from the end backwards by a thread of its own, whose lines join the list as they
// come. Only where lines start is kept, four bytes a line; lines are read when shown.
// Filtering runs a slice at a time between events once the file has been read, so a journal
// of millions of lines keeps the window working meanwhile.
class CLogFileBrowseDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitlePrefix = QStringLiteral("Журнал событий объекта ");
    static inline const QString kReadFailure =
        QStringLiteral("Ошибка открытия/чтения журнального файла ");

    // Opens the journal and reads its newest chunk; the rest is read behind. A failure is
    // shown and leaves the list empty.
    CLogFileBrowseDialog(CMainApp& app, int objectId, QWidget* parent);
    ~CLogFileBrowseDialog() override;

    void reject() override;

    // "Найти" (or Enter in a filter field): checks the fields and starts filtering; a date
    // that cannot be read is told and nothing changes.
    void ApplyFilter();
    // "Сбросить": empties the fields and shows every line again.
    void ResetFilter();
    bool IsSearching() const;
    // The file is still being read (a filter asked meanwhile waits for the end).
    bool IsReading() const { return m_bReading; }
    // Line indexes of the file in the order shown.
    std::vector<int> ShownLines() const;
    // Writes the shown lines as CSV to path (atomically); false after showing why not.
    bool ExportTo(const QString& path);
    // "Экспорт CSV": asks for the path (confirming an overwrite) and exports there.
    void OnExport();

    int m_nObjectId;
    int m_nSlot = -1;
    QLineEdit* m_pText;
    QLineEdit* m_pFrom;
    QLineEdit* m_pTo;
    QPushButton* m_pFind;
    QPushButton* m_pReset;
    // One row per line over a model of the file's lines; row 0 is the newest line shown.
    JournalListView* m_pList;
    // How many lines are shown, or how far filtering has come.
    QLabel* m_pStatus;
    // Which lines are not Windows-1251 text or too long, and what of the file was not read;
    // hidden when there is nothing to tell.
    QLabel* m_pOddLines;
    QPushButton* m_pExport;
    QPushButton* m_pClose;

signals:
    void Closed(int slot);
    void SearchFinished();
    void ReadingFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ReadState;
    void StartReading();
    void StopReading();
    void TakeLines();
    void FinishReading(bool terminated, qint64 skipped, bool changed);
    void StartSearch(const journal_search::Filter& filter);
    void ContinueSearch();
    void ShowCount();
    void ShowNotices();

    std::shared_ptr<JournalLines> m_pLines;
    ShownLinesModel* m_pModel;
    // Until the reader thread takes it.
    std::unique_ptr<JournalIndexer> m_pIndexer;
    std::shared_ptr<ReadState> m_pReadState;
    std::thread m_reader;
    QTimer* m_pReadTimer = nullptr;
    bool m_bReading = false;
    qint64 m_nBytesRead = 0;
    // A filter asked for while the file was read.
    std::optional<journal_search::Filter> m_pendingFilter;
    QString m_strOddNotice;
    std::unique_ptr<journal_search::Search> m_pSearch;
    bool m_bFiltered = false;
    // Set once a pass over every line has ended.
    bool m_bOddLinesKnown = false;
    QTimer* m_pSearchTimer;
    QString m_strExportPath;
    bool m_bClosed = false;
};
