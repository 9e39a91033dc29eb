/*
 * Builds the result windows that stand beside the main window. Three of them copy the rows handed
 * to them into a table; the fourth shows a journal file that may be very long. For that one a
 * reader thread finds line starts, newest first, and passes them in bounded chunks through a
 * mutex-guarded state to a window timer, which adds them to the shared lines and publishes rows.
 * The model maps rows to lines backwards and decodes text on request, and the view paints only
 * rows in view. Filtering waits until reading ends, then runs in short slices on the window's
 * thread.
 */
#include "ui/ResultBrowsers.h"

#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"
#include "platform/TextCodec.h"
#include "ui/DialogUnits.h"
#include "ui/ReportList.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// A window of its own beside the main window, with a caption and a close box only.
void MakeBrowserWindow(QDialog* dialog, const char* name) {
    dialog->setObjectName(QString::fromLatin1(name));
    // CustomizeWindowHint switches off the platform's default decorations, so only the hints named
    // here appear; without it the minimize and maximize boxes could come back.
    dialog->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setModal(false);
}

// The list above, the buttons below it on a row; stretches give the gaps of the form between
// and around the buttons.
void LayOut(QDialog* dialog, QWidget* list, QSize listUnits,
            const QList<std::pair<int, QPushButton*>>& gapsAndButtons, int trailingGap) {
    QSize least = dlu::Size(dialog, listUnits.width(), listUnits.height());
    // A report is as wide as its columns, which may be wider than the form's list.
    if (const auto* report = qobject_cast<const QTableWidget*>(list)) {
        least.setWidth(std::max(least.width(), ReportListFullWidth(report)));
    }
    list->setMinimumSize(least);
    auto* buttons = new QHBoxLayout;
    // The gaps are stretch factors, not pixels. With 25, 59 and a trailing 29, the width left over
    // by the buttons is shared in the proportion 25:59:29, so the row keeps its look when the
    // window is widened.
    for (const auto& [gap, button] : gapsAndButtons) {
        buttons->addStretch(gap);
        buttons->addWidget(button);
    }
    buttons->addStretch(trailingGap);
    auto* layout = new QVBoxLayout(dialog);
    const int marginX = dlu::X(dialog, 7);
    const int marginY = dlu::Y(dialog, 7);
    layout->setContentsMargins(marginX, marginY, marginX, marginY);
    layout->setSpacing(dlu::Y(dialog, 9));
    // Stretch 1 gives the list all the extra height while the button row keeps its own. The
    // journal file window inserts its own rows around this list by position, so the list must stay
    // the first item and the buttons the second.
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
}

// Hides the window and tells its owner once; queued, so the owner can delete the window in
// its slot without pulling it from under the event being handled.
template <typename Dialog, typename Emit>
void CloseBrowser(Dialog* dialog, bool& closed, Emit emitClosed) {
    // The qualified name calls the base version directly. A plain reject() would go through the
    // virtual call back to the dialog's own override, which calls this function, and never end.
    dialog->QDialog::reject();
    if (closed) {
        return;
    }
    // Set before the call is queued, so a second reject() arriving before the event loop runs
    // still hides the window but queues no second signal.
    closed = true;
    // The dialog is the context object of the queued call: if it is destroyed before the call is
    // delivered, Qt drops the call and the lambda never touches a dead window.
    QMetaObject::invokeMethod(dialog, emitClosed, Qt::QueuedConnection);
}

}  // namespace

// --- the clock results --------------------------------------------------------------------

CDateTimeRqstResultatesBrowseDialog::CDateTimeRqstResultatesBrowseDialog(
    const QList<ClockResult>& results, QWidget* parent)
    : QDialog(parent), m_arrResults(results) {
    MakeBrowserWindow(this, "dateTimeBrowser");
    setWindowTitle(kTitle);
    m_pList = MakeReportList(this, {{QStringLiteral("Индекс"), Qt::AlignHCenter, 50},
                                    {QStringLiteral("Название"), Qt::AlignLeft, 290},
                                    {QStringLiteral("Дата/Время"), Qt::AlignLeft, 120}});
    // Rows and columns are settled before LayOut runs, because LayOut takes the least width of the
    // list from its columns.
    FillRows();
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 107, 16);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {326, 156}, {{101, m_pClose}}, 118);
}

// Redraws the table from m_arrResults alone. The row count is set first, so a shorter set of
// results leaves no old rows at the bottom, and the columns are fitted last, once the new texts
// are in place.
void CDateTimeRqstResultatesBrowseDialog::FillRows() {
    m_pList->setRowCount(static_cast<int>(m_arrResults.size()));
    for (int row = 0; row < m_arrResults.size(); ++row) {
        const ClockResult& result = m_arrResults[row];
        SetReportRow(m_pList, row,
                     {QString::number(result.nId), result.strName, result.strDateTime});
    }
    FitReportColumns(m_pList);
}

void CDateTimeRqstResultatesBrowseDialog::ShowNewerReadings(const QList<ClockResult>& results,
                                                            const QDateTime& readAt) {
    // The new results must be stored before FillRows, which takes no arguments and reads only this
    // member.
    m_arrResults = results;
    FillRows();
    // The title is rebuilt from kTitle each time, so the new reading time replaces the earlier one
    // instead of being appended after it.
    setWindowTitle(kTitle +
                   QStringLiteral(" (обновлено %1)").arg(journal_file::FormatLocalTime(readAt)));
    show();
    raise();
    activateWindow();
}

// The close button is connected to this slot, and QDialog also comes here on Escape and on the
// close box, so every way of closing passes through the one place that emits Closed.
void CDateTimeRqstResultatesBrowseDialog::reject() {
    CloseBrowser(this, m_bClosed, [this] { emit Closed(); });
}

// --- the recorder view --------------------------------------------------------------------

CJournalBrowseDialog::CJournalBrowseDialog(CMainApp& app, const QList<RecorderEntry>& entries,
                                           int objectId, QWidget* parent)
    : QDialog(parent), m_nObjectId(objectId), m_app(app) {
    MakeBrowserWindow(this, "journalBrowser");
    setWindowTitle(m_app.GetObjectNameById(m_nObjectId));
    // Only the entries of this object are kept, in the order given. The copy is what SaveTo writes
    // later, so the saved text matches the rows in the window even if the caller's list changes.
    for (const RecorderEntry& entry : entries) {
        if (entry.nId == m_nObjectId) {
            m_arrEntries.append(entry);
        }
    }
    m_pList = MakeReportList(this, {{QStringLiteral("Событие"), Qt::AlignLeft, 247},
                                    {QStringLiteral("Сост-е"), Qt::AlignLeft, 58},
                                    {QStringLiteral("Дата/Время"), Qt::AlignLeft, 100}});
    m_pList->setRowCount(static_cast<int>(m_arrEntries.size()));
    for (int row = 0; row < m_arrEntries.size(); ++row) {
        const RecorderEntry& entry = m_arrEntries[row];
        SetReportRow(m_pList, row, {entry.strMessage, entry.strState, entry.strTime});
    }
    FitReportColumns(m_pList);
    m_pSave = dlu::Button(this, QStringLiteral("Сохранить"), "save", 88, 16);
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 88, 16);
    connect(m_pSave, &QPushButton::clicked, this, &CJournalBrowseDialog::OnSave);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {289, 199}, {{25, m_pSave}, {59, m_pClose}}, 29);
}

// Writes a heading with the object's name, then one CRLF-ended line per entry with three spaces
// between fields. The field order differs from the table: state, message, time here, but message,
// state, time on screen. Returns false only after the operator has been told.
bool CJournalBrowseDialog::SaveTo(const QString& path) {
    // Written whole beside the file and then put in its place: a full disk leaves the file
    // that was there, never a short one.
    QString text =
        m_app.GetObjectNameById(m_nObjectId) + QStringLiteral("\r\n====================\r\n");
    const QString gap = QStringLiteral("   ");
    for (const RecorderEntry& entry : m_arrEntries) {
        text +=
            entry.strState + gap + entry.strMessage + gap + entry.strTime + QStringLiteral("\r\n");
    }
    QString reason;
    // 0644 is octal: the owner may read and write the file, the others may only read it. The
    // leading zero matters, as decimal 644 would be a different set of bits.
    if (!platform::WriteFileAtomically(path, platform::EncodeCp1251Lossy(text), 0644, &reason)) {
        // The technical reason goes to the diagnostic log, while the operator gets the fixed text
        // of kSaveFailure.
        platform::LogDiagnostic(reason);
        platform::ShowOperatorMessage(kSaveFailure);
        return false;
    }
    return true;
}

// Returns the chosen path, or an empty string when the dialog is cancelled; OnSave takes an empty
// string as "do nothing".
QString CJournalBrowseDialog::AskSavePath() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(
        {QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // Starts in the folder of the last chosen file, or in the working directory the first time.
    // After a save to /data/a.txt the next dialog opens in /data.
    dialog.setDirectory(m_strSavedPath.isEmpty() ? QDir::currentPath()
                                                 : QFileInfo(m_strSavedPath).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void CJournalBrowseDialog::OnSave() {
    const QString path = AskSavePath();
    if (path.isEmpty()) {
        return;
    }
    // Remembered before the write is tried, so after a failed save the next dialog still opens in
    // the folder the operator picked.
    m_strSavedPath = path;
    SaveTo(path);
}

void CJournalBrowseDialog::reject() {
    // m_nSlot is read when the queued call runs, not at the moment of closing, since the lambda
    // holds the window and not a copy of the number.
    CloseBrowser(this, m_bClosed, [this] { emit Closed(m_nSlot); });
}

// --- the dump -----------------------------------------------------------------------------

CRgstrDumpBrowseDialog::CRgstrDumpBrowseDialog(CMainApp& app, const QList<DumpRow>& rows,
                                               int objectId, QWidget* parent)
    : QDialog(parent), m_nObjectId(objectId) {
    MakeBrowserWindow(this, "dumpBrowser");
    setWindowTitle(app.GetObjectNameById(m_nObjectId));
    // The dump rows of this object alone are copied, in the order given; rows of other objects in
    // the same list are passed over.
    for (const DumpRow& row : rows) {
        if (row.nId == m_nObjectId) {
            m_arrRows.append(row);
        }
    }
    m_pList = MakeReportList(this, {{QStringLiteral("Адрес записи"), Qt::AlignHCenter, 85},
                                    {QStringLiteral("Байт 0"), Qt::AlignLeft, 50},
                                    {QStringLiteral("Байт 1"), Qt::AlignLeft, 50},
                                    {QStringLiteral("Байт 2"), Qt::AlignLeft, 50},
                                    {QStringLiteral("Байт 3"), Qt::AlignLeft, 50}});
    m_pList->setRowCount(static_cast<int>(m_arrRows.size()));
    for (int index = 0; index < m_arrRows.size(); ++index) {
        const DumpRow& row = m_arrRows[index];
        SetReportRow(m_pList, index,
                     {row.strOffset, row.strByte0, row.strByte1, row.strByte2, row.strByte3});
    }
    FitReportColumns(m_pList);
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 86, 18);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {208, 155}, {{61, m_pClose}}, 61);
}

void CRgstrDumpBrowseDialog::reject() {
    CloseBrowser(this, m_bClosed, [this] { emit Closed(m_nSlot); });
}

// --- the journal file ---------------------------------------------------------------------

// --- the list of journal lines -----------------------------------------------------------

namespace {

// Row items kept while assistive technology walks the list: beyond these, the items out of
// view are let go, so a reader walking ten million rows never holds more than this many.
constexpr int kAccessibleRowsKept = 512;
// Counts the row items alive across all lists: the constructor adds one and the destructor takes
// one away. AccessibleRowsHeld reports it, which shows whether the limit above is being kept.
std::atomic<int> g_nAccessibleRows{0};

// One row of the journal list as assistive technology sees it: its line as shown, whether
// it is selected and current. Holds the row number only; the line is read when asked for.
class JournalRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    JournalRowAccessible(JournalListView* view, int row) : m_view(view), m_nRow(row) {
        ++g_nAccessibleRows;
    }
    ~JournalRowAccessible() override { --g_nAccessibleRows; }

    const JournalListView* View() const { return m_view; }
    int Row() const { return m_nRow; }

    // An item can outlive its row. The guarded view pointer turns null when the view is destroyed,
    // and a filter can leave fewer rows than this number, so the other methods ask here before
    // they build an index.
    bool isValid() const override {
        return m_view && m_view->model() && m_nRow < m_view->model()->rowCount();
    }
    // A row is no QObject, so there is nothing to return. That is also why the list must register
    // its row items by hand and find them again by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        // The parent is looked up through Qt's own cache on each call, so the row holds no pointer
        // to the list's interface that could go stale.
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    // Only the name is answered, with the row's displayed line; other kinds of text come back
    // empty. The model decodes the line at this moment, so the item always speaks for what the row
    // shows now.
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) {
            return {};
        }
        return Index().data(Qt::DisplayRole).toString();
    }

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        // visualRect answers in viewport coordinates and assistive technology expects screen ones,
        // so the corner is mapped while the size stays as it is. A row above the view gets a
        // position above the viewport.
        const QRect local = m_view->visualRect(Index());
        return {m_view->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.multiSelectable = true;
        state.extSelectable = true;
        const QModelIndex index = Index();
        state.selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(index);
        const bool current = m_view->currentIndex() == index;
        state.active = current;
        state.focused = current && m_view->hasFocus();
        const int first = m_view->FirstShownRow();
        // Rows from first up to, but not including, first + ShownRows() count as on screen. With
        // first 100 and 20 rows shown, row 119 is visible and row 120 is marked offscreen.
        if (m_nRow < first || m_nRow >= first + m_view->ShownRows()) {
            state.offscreen = true;
            state.invisible = true;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast is needed because the action interface is the second base class and its part of
        // the object may start at another address. Passing this as a bare void pointer would hand
        // the caller the wrong one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {setFocusAction(), toggleAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Focus makes the row current (and selects it alone, as a click does); toggle adds it to
    // or takes it from the selection.
    void doAction(const QString& name) override {
        if (!isValid() || !m_view->selectionModel()) {
            return;
        }
        QItemSelectionModel* selection = m_view->selectionModel();
        if (name == setFocusAction()) {
            // Focus is given before the current row moves, because AnnounceCurrent stays silent
            // while the view has no focus and the move would otherwise go unreported.
            m_view->setFocus(Qt::OtherFocusReason);
            selection->setCurrentIndex(Index(), QItemSelectionModel::ClearAndSelect);
        } else if (name == toggleAction()) {
            selection->select(Index(), QItemSelectionModel::Toggle);
        }
    }

private:
    // The index is made anew for each use. A QModelIndex is not meant to be kept across model
    // changes, and the model here is reset with each filter.
    QModelIndex Index() const { return m_view->model()->index(m_nRow, 0, m_view->rootIndex()); }

    QPointer<JournalListView> m_view;
    int m_nRow;
};

// The journal list: every row a child, though an item is made only for a row asked about.
class JournalListAccessible : public QAccessibleWidget {
public:
    explicit JournalListAccessible(JournalListView* view)
        : QAccessibleWidget(view, QAccessible::List) {}

    // Registered row items live in Qt's accessibility cache and not under this object, so they
    // have to be deleted by id here or they would outlast the list.
    ~JournalListAccessible() override {
        for (const QAccessible::Id id : std::as_const(m_rows)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    // The downcast holds because the constructor accepts a JournalListView and nothing else.
    JournalListView* View() const { return static_cast<JournalListView*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }

    int childCount() const override {
        return View()->model() ? View()->model()->rowCount(View()->rootIndex()) : 0;
    }

    // Returns the item held for a row or makes one on first request. Items are keyed by row number
    // and hold no text, so one kept across a filter change simply reads the line that now stands
    // in that row. Rows outside the present count give null.
    QAccessibleInterface* child(int row) const override {
        if (row < 0 || row >= childCount()) {
            return nullptr;
        }
        if (const auto it = m_rows.constFind(row); it != m_rows.cend()) {
            // Qt may have dropped the interface behind a stored id. The lookup then returns null,
            // the stale id is erased and a new item is made below.
            if (QAccessibleInterface* held = QAccessible::accessibleInterface(*it)) {
                return held;
            }
            m_rows.erase(it);
        }
        // The trim comes before the new item is made, so the item about to be returned can't be
        // deleted by it.
        if (m_rows.size() >= kAccessibleRowsKept) {
            LetGoOfRowsOutOfView();
        }
        auto* item = new JournalRowAccessible(View(), row);
        // Registering hands the item over to Qt's cache and gives the id by which it is found and
        // deleted later; the pointer itself is not stored.
        m_rows.insert(row, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    // Gives -1 for an interface that is not a journal row or that belongs to another list, even if
    // its row number would fit here.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const JournalRowAccessible*>(child);
        return row && row->View() == View() ? row->Row() : -1;
    }

    // The point comes in screen coordinates. One outside the viewport, such as over a scroll bar,
    // gives null, and so does the empty space below the last row.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = View()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!View()->viewport()->rect().contains(local)) {
            return nullptr;
        }
        const QModelIndex index = View()->indexAt(local);
        return index.isValid() ? child(index.row()) : nullptr;
    }

    // With the view focused, the focus is reported on the current row rather than on the list,
    // which agrees with the row number AnnounceCurrent sends.
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = View()->currentIndex();
        if (View()->hasFocus() && current.isValid()) {
            return child(current.row());
        }
        return QAccessibleWidget::focusChild();
    }

private:
    void LetGoOfRowsOutOfView() const {
        const int first = View()->FirstShownRow();
        const int last = first + View()->ShownRows() - 1;
        // With no current row this is -1, which matches no key, as child() refuses negative rows.
        const int current = View()->currentIndex().row();
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            // Rows in view and the current row are kept, since those are the likeliest to be asked
            // about next. With first 100 and 20 rows shown, last is 119 and keys 100 to 119 stay.
            // A row let go is made again by child() on demand.
            if ((it.key() >= first && it.key() <= last) || it.key() == current) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(it.value());
            // erase returns the next entry, so the iterator isn't advanced as well; doing both
            // would skip an entry.
            it = m_rows.erase(it);
        }
    }

    // Row number to interface id. It is mutable because Qt asks for children through const methods
    // and this map is filled on those requests.
    mutable QHash<int, QAccessible::Id> m_rows;
};

// Answers for this one class name and returns null for the rest, which lets Qt go on to its other
// factories for other widgets.
QAccessibleInterface* JournalListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(JournalListView::staticMetaObject.className())) {
        if (auto* view = qobject_cast<JournalListView*>(object)) {
            return new JournalListAccessible(view);
        }
    }
    return nullptr;
}

}  // namespace

JournalListView::JournalListView(QWidget* parent) : QAbstractItemView(parent) {
    // A function-local static is initialized once, so the factory is installed with the first view
    // and not again for each later one.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(JournalListFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // One sideways step is about four average characters, in pixels; the vertical bar counts rows
    // instead.
    horizontalScrollBar()->setSingleStep(fontMetrics().averageCharWidth() * 4);
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectRows);
}

namespace {
// The function through which the view reports accessibility events, Qt's own by default. It is
// shared by all journal lists and atomic, so a replacement and a call can't tear the pointer.
std::atomic<JournalListView::AccessibilityEvents> g_accessibilityEvents{
    &QAccessible::updateAccessibility};
}  // namespace

JournalListView::AccessibilityEvents JournalListView::SetAccessibilityEvents(
    AccessibilityEvents events) {
    // Returns the previous function, so a caller that puts in its own can restore the old one
    // afterwards.
    return g_accessibilityEvents.exchange(events);
}

int JournalListView::AccessibleRowsHeld() {
    return g_nAccessibleRows.load();
}

// The vertical scroll bar counts whole rows, not pixels, so its value is the row at the top of the
// viewport. Painting, hit testing and scrolling all rest on this.
int JournalListView::FirstShownRow() const {
    return verticalScrollBar()->value();
}

int JournalListView::ShownRows() const {
    const int height = RowHeight();
    // Rounds up, so a row cut off at the bottom edge counts as shown. With a viewport of 105
    // pixels and rows of 20, (105 + 19) / 20 gives 6. PageRows rounds down and gives 5.
    const int fit = (viewport()->height() + height - 1) / height;
    // Near the end fewer rows remain than fit: with 3 rows left the answer is 3, and with no rows
    // it is 0. Keeping the upper bound at 1 or more allows for a viewport of no height.
    return std::clamp(RowCount() - FirstShownRow(), 0, std::max(fit, 1));
}

void JournalListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    const int count = RowCount();
    if (count == 0 || !selectionModel()) {
        return;
    }
    // Rows from the rectangle's two edges, which may lie far above or below the viewport
    // (Shift+click from a row scrolled out of view).
    const int height = RowHeight();
    // Division rounds towards zero, so negative heights need a formula of their own. With rows of
    // 20, y = -1 and y = -20 both mean one row above the top and y = -21 means two; plain division
    // would put -1 on the top row itself. The sum is made in 64 bits and then clamped to the
    // existing rows.
    const auto rowAt = [&](int y) {
        const qint64 row =
            qint64(FirstShownRow()) + (y >= 0 ? y / height : -((-y - 1) / height) - 1);
        return int(std::clamp<qint64>(row, 0, count - 1));
    };
    const int from = rowAt(rect.top());
    const int to = rowAt(rect.bottom());
    // The edges are put in order first, because a selection range with its top below its bottom is
    // not valid.
    const int top = std::min(from, to);
    const int bottom = std::max(from, to);
    // The rows go in as a single range, so selecting millions of lines costs no more than
    // selecting two.
    selectionModel()->select(
        QItemSelection(model()->index(top, 0, rootIndex()), model()->index(bottom, 0, rootIndex())),
        flags);
}

QRegion JournalListView::visualRegionForSelection(const QItemSelection& selection) const {
    const int first = FirstShownRow();
    const int last = first + ShownRows() - 1;
    const int height = RowHeight();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex()) {
            continue;
        }
        // The range is cut down to the rows in view, so a huge selection makes a small rectangle.
        // With rows 100 to 119 shown, a range of 90 to 105 becomes rows 100 to 105: top 0 and six
        // row heights.
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top <= bottom) {
            region +=
                QRect(0, (top - first) * height, viewport()->width(), (bottom - top + 1) * height);
        }
    }
    return region;
}

// Turns the selection into row runs in ascending order that neither overlap nor touch. The
// selection model may hold its ranges in any order and in pieces, and CopySelection needs each row
// once and from top to bottom.
QList<std::pair<int, int>> JournalListView::SelectedRuns() const {
    QList<std::pair<int, int>> runs;
    if (!selectionModel()) {
        return runs;
    }
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (range.isValid() && range.parent() == rootIndex()) {
            runs.append({range.top(), range.bottom()});
        }
    }
    std::sort(runs.begin(), runs.end());
    QList<std::pair<int, int>> merged;
    for (const auto& run : runs) {
        // The + 1 joins runs that merely touch. From (1,2), (3,4), (8,9) the second starts at 3 =
        // 2 + 1 and gives (1,4), while 8 is above 5 and starts a new run.
        if (!merged.isEmpty() && run.first <= merged.back().second + 1) {
            // The maximum matters when one run lies within another: (1,9) followed by (3,4) must
            // still end at 9.
            merged.back().second = std::max(merged.back().second, run.second);
        } else {
            merged.append(run);
        }
    }
    return merged;
}

// Copies the selected rows in the order shown, or the current row when nothing is selected. Ends
// in one of two signals with the number of lines, Copied or CopyRefused, or in neither if there is
// nothing to copy.
void JournalListView::CopySelection() {
    QList<std::pair<int, int>> runs = SelectedRuns();
    if (runs.isEmpty() && currentIndex().isValid()) {
        runs.append({currentIndex().row(), currentIndex().row()});
    }
    qsizetype lines = 0;
    for (const auto& [first, last] : runs) {
        lines += last - first + 1;
    }
    if (lines == 0) {
        return;
    }
    // The lines are counted from the runs before any text is read, so a selection that is too
    // large is refused at once and the clipboard keeps what it had.
    if (lines > kMaxCopiedLines) {
        emit CopyRefused(lines);
        return;
    }
    QStringList texts;
    texts.reserve(lines);
    for (const auto& [first, last] : runs) {
        for (int row = first; row <= last; ++row) {
            texts.append(model()->index(row, 0, rootIndex()).data(Qt::DisplayRole).toString());
        }
    }
    QGuiApplication::clipboard()->setText(texts.join(u'\n'));
    emit Copied(lines);
}

void JournalListView::keyPressEvent(QKeyEvent* event) {
    // Ahead of the base class, which copies the current line alone.
    if (event == QKeySequence::Copy) {
        CopySelection();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void JournalListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    AnnounceCurrent();
}

void JournalListView::focusInEvent(QFocusEvent* event) {
    const QModelIndex before = currentIndex();
    QAbstractItemView::focusInEvent(event);
    // A row made current on the way in was announced already.
    if (currentIndex() == before) {
        AnnounceCurrent();
    }
}

void JournalListView::AnnounceCurrent() {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !hasFocus()) {
        return;
    }
    // The event carries the row number as its child, which Qt resolves through
    // JournalListAccessible::child(), so this is where an item for the current row gets made.
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    g_accessibilityEvents.load()(&event);
}

int JournalListView::RowCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int JournalListView::RowHeight() const {
    // Zero means not measured yet. The height is taken from the first row and used for every row,
    // which is what lets positions be found by multiplying instead of asking ten million rows. It
    // is kept until reset() clears it.
    if (m_nRowHeight <= 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex first =
            model() && RowCount() > 0 ? model()->index(0, 0, rootIndex()) : QModelIndex();
        m_nRowHeight = first.isValid() ? itemDelegate()->sizeHint(option, first).height()
                                       : fontMetrics().height() + 2;
        // Keeps the height at the font's height or more, as a delegate could report nothing useful
        // and other methods divide by this value.
        m_nRowHeight = std::max(m_nRowHeight, fontMetrics().height());
    }
    return m_nRowHeight;
}

// Counts rows that fit whole and is at least 1, so Page Up and Page Down still move in a very low
// window.
int JournalListView::PageRows() const {
    return std::max(1, viewport()->height() / RowHeight());
}

int JournalListView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int JournalListView::verticalOffset() const {
    return verticalScrollBar()->value() * RowHeight();
}

// The rectangle may lie outside the viewport: with row 100 on top and rows of 20, row 98 starts at
// -40. It is as wide as the widest line met so far or the viewport, whichever is more, and shifted
// left by the sideways scroll.
QRect JournalListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex()) {
        return {};
    }
    const int top = (index.row() - verticalScrollBar()->value()) * RowHeight();
    return {-horizontalOffset(), top, std::max(viewport()->width(), m_nContentWidth), RowHeight()};
}

QModelIndex JournalListView::indexAt(const QPoint& point) const {
    // Negative heights are turned away here because the division below would round a point just
    // above the viewport into the top row.
    if (!model() || point.y() < 0) {
        return {};
    }
    const int row = verticalScrollBar()->value() + point.y() / RowHeight();
    return row < RowCount() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// Moves the vertical bar only as far as the hint asks. With row 10 on top and a page of 5, rows 10
// to 14 are left alone; row 15 sets the top to 15 - 5 + 1 = 11. Values below zero or past the end
// are held in range by the scroll bar itself.
void JournalListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const int row = index.row();
    const int page = PageRows();
    if (hint == PositionAtTop || (hint == EnsureVisible && row < bar->value())) {
        bar->setValue(row);
    } else if (hint == PositionAtBottom || (hint == EnsureVisible && row >= bar->value() + page)) {
        bar->setValue(row - page + 1);
    } else if (hint == PositionAtCenter) {
        bar->setValue(row - page / 2);
    }
}

// Works out where a key leads, without changing the current row; the base class does that with the
// answer. Keys not handled in the switch give the same row back.
QModelIndex JournalListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = RowCount();
    if (count == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    if (!current.isValid() && action != MoveHome && action != MoveEnd) {
        // The first key (or the focus coming in) lands on the top row in view.
        return model()->index(std::min(FirstShownRow(), count - 1), 0, rootIndex());
    }
    const int row = current.isValid() ? current.row() : FirstShownRow();
    int next = row;
    switch (action) {
        case MoveUp:
        case MovePrevious:
            next = row - 1;
            break;
        case MoveDown:
        case MoveNext:
            next = row + 1;
            break;
        case MovePageUp:
            next = row - PageRows();
            break;
        case MovePageDown:
            next = row + PageRows();
            break;
        case MoveHome:
            next = 0;
            break;
        case MoveEnd:
            next = count - 1;
            break;
        default:
            break;
    }
    // The clamp stops every move at the ends: Page Down with 3 rows left lands on the last one,
    // and Up on row 0 stays there.
    return model()->index(std::clamp(next, 0, count - 1), 0, rootIndex());
}

void JournalListView::reset() {
    QAbstractItemView::reset();
    // The cached sizes belong to the old rows, so they are cleared before updateGeometries, which
    // measures again through PageRows.
    m_nRowHeight = 0;
    m_nContentWidth = 0;
    verticalScrollBar()->setValue(0);
    updateGeometries();
}

void JournalListView::updateGeometries() {
    const int page = PageRows();
    // The largest value puts the last row at the bottom of the page: 1000 rows and a page of 20
    // give a range of 0 to 980. With fewer rows than a page the range is empty and the list does
    // not scroll.
    verticalScrollBar()->setRange(0, std::max(0, RowCount() - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, m_nContentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    QAbstractItemView::updateGeometries();
}

// The model adds older lines at the bottom, so the rows in view keep their places and only the
// scroll range grows.
void JournalListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

// The distances are ignored and the whole viewport is repainted, since the vertical bar moves in
// rows and its difference is no pixel distance by which to shift the picture.
void JournalListView::scrollContentsBy(int, int) {
    viewport()->update();
}

void JournalListView::paintEvent(QPaintEvent*) {
    if (!model()) {
        return;
    }
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int height = RowHeight();
    const int first = verticalScrollBar()->value();
    // One row more than fits covers the part of a row at the bottom edge. With no rows, last is -1
    // and the loop does not run.
    const int last = std::min(RowCount() - 1, first + viewport()->height() / height + 1);
    int widest = m_nContentWidth;
    const QItemSelectionModel* selection = selectionModel();
    QStyle::State rowState = QStyle::State_Enabled;
    if (isActiveWindow()) {
        rowState |= QStyle::State_Active;
    }
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        const int width = itemDelegate()->sizeHint(option, index).width();
        widest = std::max(widest, width);
        // The rectangle is at least as wide as the viewport, so the selection colour reaches the
        // right edge behind short lines too. A longer line gets its full width and is not cut
        // short.
        option.rect = QRect(-horizontalOffset(), (row - first) * height,
                            std::max(viewport()->width(), width), height);
        option.state = rowState;
        if (selection && selection->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        if (index == currentIndex() && hasFocus()) {
            option.state |= QStyle::State_HasFocus;
        }
        itemDelegate()->paint(&painter, option, index);
    }
    if (widest > m_nContentWidth) {
        // The sideways range follows the widest line met; set after this paint.
        m_nContentWidth = widest;
        // Queued because updateGeometries changes the scroll bars, which can relayout and repaint
        // the view, and that must not happen inside its own paint event.
        QMetaObject::invokeMethod(
            this, [this] { updateGeometries(); }, Qt::QueuedConnection);
    }
}

// The journal's lines newest first, all of them or those a filter found; read and decoded as
// they are shown. Every line has its row without a list of them: row r is the r-th newest.
class ShownLinesModel : public QAbstractListModel {
public:
    // The count is read through the member, as the parameter has been moved from by then; this
    // works because m_lines is declared before m_nPublished and so is initialized first.
    ShownLinesModel(std::shared_ptr<const JournalLines> lines, QObject* parent)
        : QAbstractListModel(parent), m_lines(std::move(lines)), m_nPublished(m_lines->Count()) {}

    // Line indexes in file order, or nothing for every line.
    void Show(std::optional<std::vector<int>> lines) {
        // The reset makes the view drop its selection, current row and cached sizes, all of which
        // refer to the old rows.
        beginResetModel();
        m_shown = std::move(lines);
        m_nPublished = m_lines->Count();
        endResetModel();
    }

    // Rows for the lines read since the last call (every line shown).
    void Publish() {
        // A found list is fixed, so new lines change nothing while one is shown, and an empty
        // insertion must not be announced. With 100 rows published and 130 lines read, rows 100 to
        // 129 are inserted.
        const int count = m_lines->Count();
        if (m_shown || count <= m_nPublished) {
            return;
        }
        beginInsertRows({}, m_nPublished, count - 1);
        m_nPublished = count;
        endInsertRows();
    }

    // Counts the rows published, not the lines read, so the view never meets a row that has not
    // been announced to it.
    int Count() const { return m_shown ? static_cast<int>(m_shown->size()) : m_nPublished; }

    // The line index of a row; while lines are still added, row r stays the r-th newest.
    int LineAt(int row) const {
        if (m_shown) {
            return (*m_shown)[m_shown->size() - 1 - static_cast<size_t>(row)];
        }
        // The live count is used on purpose, because older lines joining at the front shift the
        // indexes. With 100 lines row 0 is index 99; after 30 older ones arrive it is index 129,
        // which is the same line.
        return m_lines->Count() - 1 - row;
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : Count();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count()) {
            return {};
        }
        return m_reader.Line(*m_lines, LineAt(index.row()));
    }

private:
    std::shared_ptr<const JournalLines> m_lines;
    // The view's lines are read through a chunk of their own: a page costs one read.
    mutable JournalLineReader m_reader;
    // No value means every line is shown, while an empty vector means the filter found nothing and
    // the list has no rows. The two must not be mixed up.
    std::optional<std::vector<int>> m_shown;
    int m_nPublished;
};

// What the window and its reader thread share, under its mutex: the chunks of line starts on
// their way to the window (a few at most: the reader waits for room), how far the reader has
// come, what it came to, and the window's word to stop.
struct CLogFileBrowseDialog::ReadState {
    std::mutex mutex;
    // Signalled when the window has taken the chunks and when it says stop; the reader waits on it
    // for either.
    std::condition_variable room;
    std::deque<std::vector<quint64>> chunks;
    qint64 bytesRead = 0;
    bool stop = false;
    // Set under the same lock as the last chunk is pushed, so a window that sees it also has all
    // the chunks. The results below are filled in at that moment too.
    bool finished = false;
    bool terminated = false;
    bool changed = false;
    qint64 skipped = 0;
};

namespace {

// How long one slice of filtering may hold the event loop: well under a frame.
constexpr qint64 kSearchSliceMs = 8;
// Lines examined between two looks at the clock. A larger number overshoots the slice by more, a
// smaller one spends more time on checking.
constexpr int kSearchStepLines = 20000;

const QString kCopyTooLarge = QStringLiteral(
    "Выделено строк: %1 - в буфер обмена копируется не больше %2, ничего не скопировано. "
    "Выделите меньше строк или выгрузите их кнопкой \"Экспорт CSV\".");

const QString kBadDate = QStringLiteral(
    "Неверная дата \"%1\" ! Ожидается ГГГГ-ММ-ДД или ДД.ММ.ГГГГ, за ней может идти время чч:мм "
    "или чч:мм:сс");

// An edit wide enough for sample, with room for its clear button.
QLineEdit* FilterEdit(QWidget* dialog, const char* name, const QString& placeholder,
                      const QString& sample) {
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(sample) + dlu::X(dialog, 24));
    return edit;
}

QLabel* FieldLabel(QWidget* dialog, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, dialog);
    // The buddy ties the label to its field; assistive technology takes the field's name from it.
    label->setBuddy(buddy);
    return label;
}

}  // namespace

CLogFileBrowseDialog::CLogFileBrowseDialog(CMainApp& app, int objectId, QWidget* parent)
    : QDialog(parent), m_nObjectId(objectId) {
    MakeBrowserWindow(this, "logFileBrowser");
    setWindowTitle(kTitlePrefix + app.GetObjectNameById(m_nObjectId));

    const QString datePlaceholder = QStringLiteral("ГГГГ-ММ-ДД чч:мм");
    const QString dateSample = QStringLiteral("0000-00-00 00:00:00");
    m_pText = FilterEdit(this, "text", QStringLiteral("любой регистр"), dateSample);
    m_pFrom = FilterEdit(this, "from", datePlaceholder, dateSample);
    m_pTo = FilterEdit(this, "to", datePlaceholder, dateSample);
    for (QLineEdit* edit : {m_pText, m_pFrom, m_pTo}) {
        // The dialog watches its three fields so that Enter can be caught there before the default
        // button gets it.
        edit->installEventFilter(this);
    }
    m_pFind = dlu::Button(this, QStringLiteral("Найти"), "find", 46, 14);
    m_pReset = dlu::Button(this, QStringLiteral("Сбросить"), "reset", 46, 14);
    connect(m_pFind, &QPushButton::clicked, this, &CLogFileBrowseDialog::ApplyFilter);
    connect(m_pReset, &QPushButton::clicked, this, &CLogFileBrowseDialog::ResetFilter);

    m_pList = new JournalListView(this);
    m_pList->setObjectName(QStringLiteral("list"));
    m_pList->setAccessibleName(QStringLiteral("Строки журнала"));
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    const QString fileName = journal_file::JournalFileName(m_nObjectId);
    std::shared_ptr<const JournalSource> source =
        JournalSource::Open(app.DataFilePath(fileName), JournalSource::Missing::Create);
    if (!source) {
        platform::ShowOperatorMessage(kReadFailure + fileName);
        // An empty source stands in for a file that can't be opened, so everything below works on
        // a valid journal with no lines and needs no null checks.
        source = JournalSource::FromBytes({});
    }
    m_pLines = std::make_shared<JournalLines>(source);
    // The newest chunk at once: a journal of up to a chunk is whole before the window shows,
    // a longer one shows its newest lines first.
    m_pIndexer = std::make_unique<JournalIndexer>(source);
    std::vector<quint64> starts;
    // True while older chunks remain. This first step runs on the window's thread, before any
    // reader thread exists, so it needs no lock.
    m_bReading = m_pIndexer->Step(starts);
    m_pLines->SetTerminated(m_pIndexer->Terminated());
    m_pLines->Add(starts);
    m_nBytesRead = m_pIndexer->BytesRead();
    // Made after the first lines are added, so its opening row count already includes them and no
    // insertion has to be announced.
    m_pModel = new ShownLinesModel(m_pLines, m_pList);
    m_pList->setModel(m_pModel);

    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    connect(m_pList, &JournalListView::Copied, this, [this](qsizetype lines) {
        // ShowCount puts the plain count back first, so repeated copies don't pile up one note
        // after another in the status line.
        ShowCount();
        m_pStatus->setText(m_pStatus->text() +
                           QStringLiteral("; скопировано строк: %1").arg(lines));
    });
    connect(m_pList, &JournalListView::CopyRefused, this, [](qsizetype lines) {
        platform::ShowOperatorMessage(
            kCopyTooLarge.arg(lines).arg(JournalListView::kMaxCopiedLines),
            platform::MessageIcon::Warning);
    });
    m_pOddLines = new QLabel(this);
    m_pOddLines->setObjectName(QStringLiteral("oddLines"));
    m_pOddLines->setWordWrap(true);
    m_pOddLines->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
    m_pOddLines->hide();

    m_pExport = dlu::Button(this, QStringLiteral("Экспорт CSV"), "export", 60, 17);
    connect(m_pExport, &QPushButton::clicked, this, &CLogFileBrowseDialog::OnExport);
    m_pClose = new QPushButton(QStringLiteral("Закрыть"), this);
    m_pClose->setObjectName(QStringLiteral("close"));
    m_pClose->setMinimumSize(dlu::Size(this, 50, 17));
    // Enter presses this button wherever a filter field does not have the focus.
    m_pClose->setDefault(true);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {265, 249}, {{60, m_pExport}, {40, m_pClose}}, 60);

    // The filter row above the list, the counts below it.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    auto* filters = new QHBoxLayout;
    filters->setSpacing(dlu::X(this, 4));
    filters->addWidget(FieldLabel(this, QStringLiteral("Текст:"), m_pText));
    filters->addWidget(m_pText, 2);
    filters->addWidget(FieldLabel(this, QStringLiteral("С:"), m_pFrom));
    filters->addWidget(m_pFrom, 1);
    filters->addWidget(FieldLabel(this, QStringLiteral("По:"), m_pTo));
    filters->addWidget(m_pTo, 1);
    filters->addWidget(m_pFind);
    filters->addWidget(m_pReset);
    layout->insertLayout(0, filters);
    // The filter row at 0 has pushed the list to 1, so the status goes in at 2 and the notices at
    // 3, both above the button row.
    layout->insertWidget(2, m_pStatus);
    layout->insertWidget(3, m_pOddLines);
    layout->setSpacing(dlu::Y(this, 4));

    m_pSearchTimer = new QTimer(this);
    m_pSearchTimer->setSingleShot(true);
    connect(m_pSearchTimer, &QTimer::timeout, this, &CLogFileBrowseDialog::ContinueSearch);
    // Both timers exist before reading can finish below, because FinishReading starts a search and
    // an unfinished search restarts its timer.
    m_pReadTimer = new QTimer(this);
    connect(m_pReadTimer, &QTimer::timeout, this, &CLogFileBrowseDialog::TakeLines);
    if (m_bReading) {
        // The thread starts from the event loop: the window is whole by then.
        m_pExport->setEnabled(false);
        m_pReadState = std::make_shared<ReadState>();
        QMetaObject::invokeMethod(this, &CLogFileBrowseDialog::StartReading, Qt::QueuedConnection);
        ShowCount();
    } else {
        FinishReading(m_pIndexer->Terminated(), m_pIndexer->SkippedLines(), m_pIndexer->Changed());
    }
}

CLogFileBrowseDialog::~CLogFileBrowseDialog() {
    // A std::thread destroyed while still joinable ends the whole program, so the reader is
    // stopped and joined before the members go.
    StopReading();
}

namespace {

// Chunks of line starts on their way from the reader thread to the window at most.
constexpr size_t kChunksInFlight = 16;
// How often the window takes what the reader found: about a frame.
constexpr int kTakeLinesMs = 15;

}  // namespace

void CLogFileBrowseDialog::StartReading() {
    // This call was queued by the constructor, so the window may have been closed in the meantime.
    // A missing indexer or a running thread means that reading has already been started or
    // finished.
    if (!m_pIndexer || m_reader.joinable() || m_bClosed) {
        return;
    }
    // The reader only reads and splits; the window takes its chunks on a timer, so nothing
    // but the state's mutex passes between the two.
    m_reader = std::thread([indexer = std::move(m_pIndexer), state = m_pReadState] {
        bool more = true;
        while (more) {
            {
                const std::lock_guard<std::mutex> lock(state->mutex);
                if (state->stop) {
                    return;
                }
            }
            std::vector<quint64> starts;
            // The slow step runs without the lock, so the window's timer is never held up by a
            // disk read.
            more = indexer->Step(starts);
            std::unique_lock<std::mutex> lock(state->mutex);
            // With 16 chunks waiting the reader sleeps until the window takes them, which bounds
            // the memory in flight. Stop is part of the condition, or a closing window would wait
            // forever for a reader that waits for room.
            state->room.wait(lock,
                             [&] { return state->stop || state->chunks.size() < kChunksInFlight; });
            if (state->stop) {
                return;
            }
            // The chunk, the progress and, on the last round, the final results are stored under
            // one lock, so the window never sees a finished state with the last chunk missing.
            state->chunks.push_back(std::move(starts));
            state->bytesRead = indexer->BytesRead();
            if (!more) {
                state->finished = true;
                state->terminated = indexer->Terminated();
                state->skipped = indexer->SkippedLines();
                state->changed = indexer->Changed();
            }
        }
    });
    m_pReadTimer->start(kTakeLinesMs);
}

// May be called repeatedly: closing calls it and so does the destructor. A journal read whole in
// the constructor has no state and no thread, and both checks pass it by.
void CLogFileBrowseDialog::StopReading() {
    if (m_pReadState) {
        {
            const std::lock_guard<std::mutex> lock(m_pReadState->mutex);
            m_pReadState->stop = true;
        }
        // Wakes a reader that sleeps for want of room. The mutex is released by now, so the reader
        // can take it, see stop and end, and the join below does not block on a lock held here.
        m_pReadState->room.notify_all();
    }
    m_pReadTimer->stop();
    // The thread ends within one chunk.
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

void CLogFileBrowseDialog::TakeLines() {
    std::deque<std::vector<quint64>> chunks;
    bool finished = false;
    bool terminated = false;
    bool changed = false;
    qint64 skipped = 0;
    {
        const std::lock_guard<std::mutex> lock(m_pReadState->mutex);
        // The swap empties the shared queue in one short step; the lines are added after the lock
        // is gone, so the reader is not kept waiting by that work.
        chunks.swap(m_pReadState->chunks);
        m_nBytesRead = m_pReadState->bytesRead;
        finished = m_pReadState->finished;
        terminated = m_pReadState->terminated;
        changed = m_pReadState->changed;
        skipped = m_pReadState->skipped;
    }
    m_pReadState->room.notify_all();
    // The chunks are added in the order they were read, from newer to older. Publish follows once
    // for all of them, so the view gets a single insertion.
    for (const std::vector<quint64>& starts : chunks) {
        m_pLines->Add(starts);
    }
    // The list lays out no row: new rows cost nothing until shown.
    m_pModel->Publish();
    if (finished) {
        m_pReadTimer->stop();
        FinishReading(terminated, skipped, changed);
    } else {
        ShowCount();
    }
}

// Reached once reading has ended, either from the constructor for a short journal or from
// TakeLines. Closes the line list, unlocks the export and starts the first pass or the filter
// asked for meanwhile.
void CLogFileBrowseDialog::FinishReading(bool terminated, qint64 skipped, bool changed) {
    m_pLines->Finish(terminated, skipped, changed);
    m_pIndexer.reset();
    // Must be cleared before StartSearch below, which would otherwise put the filter aside again,
    // and before ShowCount, which would still show reading progress.
    m_bReading = false;
    if (m_reader.joinable()) {
        // The thread has stored its final state by now and has nothing left but to return, so this
        // wait is short.
        m_reader.join();
    }
    m_pModel->Publish();
    m_pExport->setEnabled(true);
    ShowNotices();
    ShowCount();
    emit ReadingFinished();
    if (m_pendingFilter) {
        const journal_search::Filter filter = *std::move(m_pendingFilter);
        // Moving the value out leaves the optional still set, so it has to be cleared by hand;
        // IsSearching would go on answering true for a filter already taken.
        m_pendingFilter.reset();
        StartSearch(filter);
    } else {
        // Every line is shown at once; the pass that finds odd lines runs behind.
        StartSearch({});
    }
}

bool CLogFileBrowseDialog::eventFilter(QObject* watched, QEvent* event) {
    // Enter in a filter field filters; elsewhere it stays "Закрыть".
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ApplyFilter();
            // Returning true swallows the key. Passed on, it would reach the dialog and press the
            // default button, closing the window instead of filtering.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Reads the fields and checks everything before it starts anything: a bad date or a combination
// FilterProblem objects to shows a message and leaves the present list as it was. The dates are
// trimmed, the search text is taken as typed.
void CLogFileBrowseDialog::ApplyFilter() {
    journal_search::Filter filter;
    filter.strText = m_pText->text();
    const std::pair<QLineEdit*, journal_search::Bound> bounds[] = {
        {m_pFrom, journal_search::Bound::From}, {m_pTo, journal_search::Bound::To}};
    for (const auto& [edit, bound] : bounds) {
        const QString text = edit->text().trimmed();
        // An empty field leaves its bound unset, so the range is open on that side.
        if (text.isEmpty()) {
            continue;
        }
        const std::optional<journal_search::TimeKey> key = journal_search::ParseBound(text, bound);
        if (!key) {
            platform::ShowOperatorMessage(kBadDate.arg(text), platform::MessageIcon::Warning);
            edit->setFocus();
            return;
        }
        (bound == journal_search::Bound::From ? filter.from : filter.to) = key;
    }
    if (const std::optional<QString> problem = journal_search::FilterProblem(filter)) {
        platform::ShowOperatorMessage(*problem, platform::MessageIcon::Warning);
        return;
    }
    m_bFiltered = !filter.IsEmpty();
    StartSearch(filter);
}

void CLogFileBrowseDialog::ResetFilter() {
    for (QLineEdit* edit : {m_pText, m_pFrom, m_pTo}) {
        edit->clear();
    }
    m_bFiltered = false;
    m_pendingFilter.reset();
    m_pModel->Show(std::nullopt);
    if (m_bReading) {
        ShowCount();
        return;
    }
    if (!m_bOddLinesKnown) {
        // The first pass has not ended: it still has odd lines to find.
        StartSearch({});
        return;
    }
    // Dropping the search also drops the matches it has collected. The timer is stopped with it,
    // and the export, which a filter had switched off, is allowed again as the full list is
    // already shown.
    m_pSearch.reset();
    m_pSearchTimer->stop();
    m_pExport->setEnabled(true);
    ShowCount();
}

// True for the first pass over the file as well as for a filter, and also while a filter waits for
// reading to end.
bool CLogFileBrowseDialog::IsSearching() const {
    return m_pSearch != nullptr || m_pendingFilter.has_value();
}

void CLogFileBrowseDialog::StartSearch(const journal_search::Filter& filter) {
    if (m_bReading) {
        // Searched once every line is there.
        m_pendingFilter = filter;
        ShowCount();
        return;
    }
    // The first pass (no filter) keeps no list: every line is shown without one.
    m_pSearch = std::make_unique<journal_search::Search>(*m_pLines, filter, !filter.IsEmpty());
    if (m_bFiltered) {
        // What is shown does not match the fields until the search ends.
        m_pExport->setEnabled(false);
    }
    // The first slice runs at once, so a short journal is searched to the end before this call
    // returns and no progress is shown.
    ContinueSearch();
}

void CLogFileBrowseDialog::ContinueSearch() {
    if (!m_pSearch) {
        return;
    }
    QElapsedTimer slice;
    slice.start();
    // Step runs at least once per slice and the clock is looked at after each batch of 20000
    // lines, so a slice can overrun 8 ms by up to one batch.
    while (!m_pSearch->Step(kSearchStepLines) && slice.elapsed() < kSearchSliceMs) {
    }
    if (!m_pSearch->Done()) {
        if (m_bFiltered) {
            // Widened to 64 bits before multiplying: 30 million lines times 100 does not fit in
            // 32. With 45000 of 180000 lines examined the text says 25 %.
            m_pStatus->setText(QStringLiteral("Поиск... %1 %")
                                   .arg(qint64(m_pSearch->Examined()) * 100 / m_pLines->Count()));
        }
        // A delay of zero lets waiting events, such as typing and painting, go first and then
        // carries on with the next slice.
        m_pSearchTimer->start(0);
        return;
    }
    // Moved into a local so that IsSearching is already false when SearchFinished is emitted, and
    // a slot that starts a new search does not destroy the one still in use here.
    const std::unique_ptr<journal_search::Search> search = std::move(m_pSearch);
    if (m_bFiltered) {
        m_pModel->Show(search->Matches());
    }
    // Said once, whatever the filter: it is about the file.
    if (!m_bOddLinesKnown) {
        // The line number of the first line held, counted from 1 and including the lines skipped:
        // with 500 skipped it is number 501, so the notices name lines by their place in the whole
        // file.
        const qint64 firstNumber = m_pLines->SkippedLines() + 1;
        QStringList notices;
        for (const QString& notice :
             {journal_search::OddLinesNotice(search->OddLines(), firstNumber),
              journal_search::LongLinesNotice(search->LongLines(), firstNumber)}) {
            if (!notice.isEmpty()) {
                notices.append(notice);
            }
        }
        m_strOddNotice = notices.join(u'\n');
        ShowNotices();
    }
    m_bOddLinesKnown = true;
    m_pExport->setEnabled(true);
    ShowCount();
    emit SearchFinished();
}

// Called once when reading ends and again when the first pass has its result; before that pass the
// second text is empty and left out. The label is hidden when there is nothing to say.
void CLogFileBrowseDialog::ShowNotices() {
    QStringList notices;
    for (const QString& notice : {journal_search::ReadNotice(*m_pLines), m_strOddNotice}) {
        if (!notice.isEmpty()) {
            notices.append(notice);
        }
    }
    m_pOddLines->setText(notices.join(u'\n'));
    m_pOddLines->setVisible(!notices.isEmpty());
}

void CLogFileBrowseDialog::ShowCount() {
    if (m_bReading) {
        // At least 1, so an empty file does not divide by zero. With 50 of 200 bytes read the
        // status says 25 %.
        const qint64 size = std::max<qint64>(m_pLines->Source()->Size(), 1);
        m_pStatus->setText(
            QStringLiteral("Чтение журнала... %1 %, строк: %2%3")
                .arg(m_nBytesRead * 100 / size)
                .arg(m_pLines->Count())
                .arg(m_pendingFilter ? QStringLiteral("; поиск - после чтения") : QString()));
        return;
    }
    m_pStatus->setText(m_bFiltered ? QStringLiteral("Найдено строк: %1 из %2")
                                         .arg(m_pModel->Count())
                                         .arg(m_pLines->Count())
                                   : QStringLiteral("Строк: %1").arg(m_pLines->Count()));
}

// Line indexes from top to bottom as shown, so the export gets the rows in the order of the list,
// newest first, and only the filtered ones when a filter's result is shown.
std::vector<int> CLogFileBrowseDialog::ShownLines() const {
    std::vector<int> lines(static_cast<size_t>(m_pModel->Count()));
    for (int row = 0; row < m_pModel->Count(); ++row) {
        lines[static_cast<size_t>(row)] = m_pModel->LineAt(row);
    }
    return lines;
}

bool CLogFileBrowseDialog::ExportTo(const QString& path) {
    if (m_bReading) {
        platform::ShowOperatorMessage(
            QStringLiteral("Журнал еще читается: выгрузка в CSV - после чтения"));
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::vector<int> lines = ShownLines();
    const std::optional<QString> failure = journal_search::ExportCsv(path, *m_pLines, lines);
    // Override cursors are stacked by Qt, so each one set must be taken off again. It is restored
    // before the failure check, which covers both ways out and keeps the wait cursor off the
    // message.
    QApplication::restoreOverrideCursor();
    if (failure) {
        platform::ShowOperatorMessage(*failure);
        return false;
    }
    // The plain count is written again first, so a second export replaces the note of the earlier
    // one.
    ShowCount();
    m_pStatus->setText(m_pStatus->text() + QStringLiteral("; в CSV записано строк: %1 (%2)")
                                               .arg(lines.size())
                                               .arg(QDir::toNativeSeparators(path)));
    return true;
}

void CLogFileBrowseDialog::OnExport() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The first export suggests the home folder and a name with the object's number, such as
    // Journal_7.csv for object 7. Later ones suggest the path chosen last.
    if (m_strExportPath.isEmpty()) {
        dialog.setDirectory(QDir::homePath());
        dialog.selectFile(QStringLiteral("Journal_%1.csv").arg(m_nObjectId));
    } else {
        dialog.selectFile(m_strExportPath);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    // Kept before the export is tried, so after a failure the next dialog offers the same file
    // again.
    m_strExportPath = dialog.selectedFiles().constFirst();
    ExportTo(m_strExportPath);
}

void CLogFileBrowseDialog::reject() {
    // A closed window reads no more.
    StopReading();
    CloseBrowser(this, m_bClosed, [this] { emit Closed(m_nSlot); });
}
