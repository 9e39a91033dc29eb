/*
 * These tests build the four result windows (clock readings, recorder entries, register dump,
 * journal file) directly, without the page that normally opens them, and check what they show,
 * save, copy and report. Each window test makes a Station, which gives a temporary folder, a
 * message collector and two known objects, then puts a journal in the folder where one is needed
 * and constructs the window. The windows' public widgets and the collected messages are then
 * compared with the expected texts. The journal window finishes reading and filtering through the
 * event loop, so tests wait on IsReading() and IsSearching() before they trust its list. Closing
 * is reported by a queued signal, so checks on it must let the loop run first.
 */
#include "app/CMainApp.h"
#include "platform/TextCodec.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"
#include "ui/Accessibility.h"
#include "ui/ResultBrowsers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QAbstractListModel>
#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// Closed goes out queued: once a call queued after it has run, it has been delivered, so a
// count read then that is still 0 means it never went out.
void DeliverQueuedSignals() {
    // Qt delivers events posted to one thread in the order they were posted, at equal priority, so
    // the flag turns true only after the queued calls that were already waiting have run. A bare
    // check of a signal spy would read 0 even for a signal that is still on its way.
    bool ran = false;
    QMetaObject::invokeMethod(
        qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    // The queued lambda writes to a local variable by reference. If the wait timed out and the
    // function returned, a late call would write to a dead stack slot; qFatal ends the process
    // instead.
    if (!QTest::qWaitFor([&ran] { return ran; })) {
        qFatal("the event loop did not run");
    }
}

// The identifier is also part of the journal's file name: object 3 reads Journal_3.txt and object
// 5 reads Journal_5.txt, so changing a number here means changing the files the tests write.
constexpr int kInput = 3;
constexpr int kOther = 5;
const QString kInputName = QStringLiteral("Ввод 1 секции");

// A context with two objects, identifiers 3 and 5, in a working directory of its own.
struct Station {
    // Members are destroyed in reverse order, so the declaration order matters: the page goes
    // first and takes child windows still on it along, while the CMainApp they were given is
    // alive. The folder goes last. Windows declared after a Station in a test are gone before any
    // of this.
    TempWorkDir dir;
    MessageCollector messages;
    CMainApp app;
    QWidget page;

    Station() {
        // AddObject returns the value by which SetObjectId finds the new object, so the two calls
        // are nested. Line, address and name go in first; the identifier that the windows ask for
        // is attached afterwards.
        app.SetObjectId(kInput, app.AddObject(1, 1, kInputName));
        app.SetObjectId(kOther, app.AddObject(1, 2, QStringLiteral("Ввод 2")));
    }
};

// The entry of the other object stands between the two of kInput, so a window that took a leading
// run of entries, or stopped at the first foreign one, would fail. The fields are identifier,
// name, state, event and time, which is not the order the recorder window shows them in.
const QList<RecorderEntry> kEntries{
    {kInput, kInputName, "Авария", "Дуговое замыкание", "14/03/07 10:22:05"},
    {kOther, "Ввод 2", "Авария", "Чужое событие", "14/03/07 10:22:06"},
    {kInput, kInputName, "Норм", "Возврат", "14/03/07 10:22:09"},
};

// Reads one table row as texts, left to right. It needs an item in each cell of the row:
// QTableWidget::item returns null for a cell never set, and that would be dereferenced here.
QStringList Row(const QTableWidget* list, int row) {
    QStringList texts;
    for (int column = 0; column < list->columnCount(); ++column) {
        texts.append(list->item(row, column)->text());
    }
    return texts;
}

// What a test expects of one table column. The width is a lower bound, not an exact value, because
// CompareColumns accepts wider columns.
struct Column {
    QString header;
    Qt::Alignment alignment;
    int width;
};

// Checks headers, alignment and minimum widths, then the alignment of the cells in all rows. A
// failing QCOMPARE returns from this helper only: the test is marked failed, but the caller goes
// on with its next statement.
void CompareColumns(const QTableWidget* list, const QList<Column>& columns) {
    QCOMPARE(list->columnCount(), columns.size());
    for (int i = 0; i < columns.size(); ++i) {
        const QTableWidgetItem* header = list->horizontalHeaderItem(i);
        QCOMPARE(header->text(), columns[i].header);
        // The mask drops the vertical part of the alignment, so a header set to AlignLeft |
        // AlignVCenter still equals AlignLeft.
        QCOMPARE(Qt::Alignment::fromInt(header->textAlignment()) & Qt::AlignHorizontal_Mask,
                 columns[i].alignment);
        QVERIFY2(list->columnWidth(i) >= columns[i].width, qPrintable(columns[i].header));
        for (int row = 0; row < list->rowCount(); ++row) {
            QCOMPARE(Qt::Alignment::fromInt(list->item(row, i)->textAlignment()) &
                         Qt::AlignHorizontal_Mask,
                     columns[i].alignment);
        }
    }
}

// Takes the lines from the model and not from the painted view, so rows scrolled out of sight are
// included. The window's own ShownLines() is something else: it returns zero-based line numbers in
// the file, not texts.
QStringList ShownLines(const QAbstractItemView* list) {
    QStringList lines;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        lines.append(model->data(model->index(row, 0)).toString());
    }
    return lines;
}

// A modeless window of its own beside its parent, with a close box.
void VerifyBrowserWindow(const QDialog* window) {
    QVERIFY(window->isWindow());
    QVERIFY(!window->isModal());
    // The type is compared as well because isWindow() is also true for a window of type
    // Qt::Dialog; only this line tells the two apart.
    QCOMPARE(window->windowType(), Qt::Window);
    QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// Lowered read bounds for one test: the window then reads even a small journal behind.
struct LimitsForTest {
    // The initialiser copies the shared limits before the constructor body overwrites one of them,
    // and the destructor puts the copy back even when a failed check leaves the test early.
    // Declare it ahead of the window, so the lowered bound is in force when reading starts and
    // stays until the window is gone.
    JournalLimits saved = JournalReadLimits();
    explicit LimitsForTest(qsizetype chunkBytes) { JournalReadLimits().chunkBytes = chunkBytes; }
    ~LimitsForTest() { JournalReadLimits() = saved; }
};

// Makes journal lines that end in their own number, the oldest being 1. As the window lists the
// newest first, row r of n lines ends in n - r: of 3000 lines, row 0 ends in ", 3000" and row 2999
// in ", 1". A line with a three-digit number takes 36 bytes including its line end, which the
// tests with a lowered chunk size build on.
QByteArray NumberedLines(int count) {
    QByteArray bytes;
    for (int k = 1; k <= count; ++k) {
        bytes += "3, A, x, y, 01/01/24 00:00:00, " + QByteArray::number(k) + "\r\n";
    }
    return bytes;
}

// A fixture that cannot be opened comes back as an empty array and not as a failure, so a test
// should check that it is not empty before comparing with it.
QByteArray Fixture(const char* name) {
    QFile file(QStringLiteral(TAVOLIN_UI_FIXTURES "/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Shows the window and puts the keyboard in its list, as a click on the list would.
bool FocusList(CLogFileBrowseDialog& browser) {
    // The order is needed: a widget has keyboard focus only while its window is the active one, so
    // the window is shown, activated and waited for before the list is given focus. The result is
    // false when the window did not become active in time or the list did not take the focus;
    // callers must check it, or their key presses prove nothing.
    browser.show();
    browser.activateWindow();
    if (!QTest::qWaitForWindowActive(&browser)) {
        return false;
    }
    browser.m_pList->setFocus(Qt::OtherFocusReason);
    return browser.m_pList->hasFocus();
}

QModelIndex RowIndex(const QAbstractItemView* list, int row) {
    return list->model()->index(row, 0);
}

QString LineAt(const QAbstractItemView* list, int row) {
    return RowIndex(list, row).data().toString();
}

// What a click or a key does to the journal list: a click on a row (scrolled into view
// first) or a key, either with modifiers.
struct ListStep {
    // The kind decides how rowOrKey is read: as a zero-based row for Click, as a Qt::Key value for
    // Key.
    enum Kind { Click, Key } kind;
    int rowOrKey;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

void Perform(QAbstractItemView* list, const ListStep& step) {
    if (step.kind == ListStep::Key) {
        QTest::keyClick(list, Qt::Key(step.rowOrKey), step.modifiers);
        return;
    }
    const QModelIndex index = RowIndex(list, step.rowOrKey);
    // Scrolling comes before visualRect is asked, because that rectangle is in viewport
    // coordinates and moves with the scroll position. A rectangle taken earlier could point at
    // another row or outside the viewport.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, step.modifiers,
                      list->visualRect(index).center());
}

// The colour a row's background is painted in, away from its text and its focus frame.
QColor RowBackground(const QImage& image, const QAbstractItemView* list, int row) {
    // The sample is taken 10 pixels from the right edge, at half the row's height. The coordinates
    // are the viewport's and are used on the image unchanged, so the image must be a grab of the
    // same viewport, at one image pixel per viewport unit and with the same scroll position.
    const QRect rect = list->visualRect(RowIndex(list, row));
    return image.pixelColor(list->viewport()->width() - 10, rect.center().y());
}

// Sums the differences of the three channels: white (255, 255, 255) against (0, 120, 215) gives
// 255 + 135 + 40 = 430. It is used to ask which of two colours is nearer, so a slight tint does
// not change the answer as an exact comparison would.
int ColourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Focus events sent for the object being watched: the row announced and its name then.
struct Announcement {
    int child;
    QString name;
};
// RecordAnnouncement is a plain function that receives nothing but the event, so the object to
// watch and the list of what was heard have to live outside it. A test must clear the list before
// it starts and reset the pointer when it ends.
QObject* g_pAnnounced = nullptr;
QList<Announcement> g_announcements;

// Keeps focus events of the watched object and drops the rest. The name is read while the event is
// being delivered, so it is what a listener would get at that moment and not what the row says
// after later key presses. An event without an interface is recorded with an empty name.
void RecordAnnouncement(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus && event->object() == g_pAnnounced) {
        QAccessibleInterface* target = event->accessibleInterface();
        g_announcements.append({event->child(), target ? target->text(QAccessible::Name) : ""});
    }
}

// Millions of rows whose texts are made on demand, counting how many were asked for.
class ManyRowsModel : public QAbstractListModel {
public:
    explicit ManyRowsModel(int rows) : m_nRows(rows) {}
    int rowCount(const QModelIndex& parent) const override {
        // A list model is flat: rows exist under the invalid root index only, so a valid parent
        // has none.
        return parent.isValid() ? 0 : m_nRows;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Requests for other roles, such as fonts or colours, return before the counter. m_nAsked
        // therefore counts texts that were made, and a view may ask for the other roles freely
        // without upsetting the limit a test sets.
        if (role != Qt::DisplayRole) {
            return {};
        }
        ++m_nAsked;
        return QStringLiteral("строка %1").arg(index.row());
    }
    // Mutable because data() is const in the base class and still has to count its calls. A test
    // sets it to 0 after the first paint, so that only its own steps are measured.
    mutable qint64 m_nAsked = 0;

private:
    int m_nRows;
};

}  // namespace

// The declarations let a list of steps be a column of test data, stored by addColumn and read back
// by QFETCH. They stand outside the unnamed namespace because the macro specialises a Qt template
// at global scope.
Q_DECLARE_METATYPE(ListStep)
Q_DECLARE_METATYPE(QList<ListStep>)

class ResultBrowsersTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this once before the first test function, also when a single function is named
    // on the command line, so the accessibility support is in place for whichever tests run.
    void initTestCase() { ui::InstallAccessibility(); }

    // Assistive technology reads the journal as a list whose items are its lines as shown;
    // rows out of view are there too, made when asked for, and never more than a bounded
    // number are held, however many were read.
    void journalLinesAreReadableByAssistiveTechnology() {
        Station station;
        station.dir.WriteFile("Journal_3.txt", NumberedLines(3000));
        {
            // The window lives in a block of its own, so that the count of held rows can be read
            // after it has been destroyed.
            CLogFileBrowseDialog browser(station.app, kInput, &station.page);
            browser.show();
            QVERIFY(QTest::qWaitForWindowExposed(&browser));
            QTRY_VERIFY(!browser.IsReading());
            JournalListView* list = browser.m_pList;
            QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
            QVERIFY(view);
            QCOMPARE(view->role(), QAccessible::List);
            QCOMPARE(view->text(QAccessible::Name), QStringLiteral("Строки журнала"));
            QVERIFY(view->state().multiSelectable);
            QCOMPARE(view->childCount(), 3000);

            // Accessible rectangles are in screen coordinates, so the viewport is mapped to the
            // screen before the two are intersected.
            const QRect viewport(list->viewport()->mapToGlobal(QPoint(0, 0)),
                                 list->viewport()->size());
            QCOMPARE(list->FirstShownRow(), 0);
            const int shown = list->ShownRows();
            QVERIFY2(shown > 3, qPrintable(QString::number(shown)));
            // For each row in view the test goes both ways: from the row to its item, and back
            // from the item to its row by index, by parent and by a point in the middle of its
            // rectangle. The name must match the shown text and end in 3000 - row, which proves
            // that the order is newest first.
            for (int row = 0; row < shown; ++row) {
                QAccessibleInterface* item = view->child(row);
                QVERIFY(item && item->isValid());
                QCOMPARE(item->role(), QAccessible::ListItem);
                QCOMPARE(item->text(QAccessible::Name), LineAt(list, row));
                QVERIFY(item->text(QAccessible::Name).endsWith(", " + QString::number(3000 - row)));
                QCOMPARE(view->indexOfChild(item), row);
                QCOMPARE(item->parent(), view);
                QVERIFY(item->state().focusable && item->state().selectable);
                QVERIFY(!item->state().selected && !item->state().offscreen);
                QVERIFY(viewport.intersects(item->rect()));
                QCOMPARE(view->childAt(item->rect().center().x(), item->rect().center().y()), item);
            }
            // The oldest line, far out of view.
            QAccessibleInterface* oldest = view->child(2999);
            QCOMPARE(oldest->text(QAccessible::Name), LineAt(list, 2999));
            QVERIFY(oldest->state().offscreen);
            // Valid children are 0 to 2999; an index one past the end gives null and no item.
            QCOMPARE(view->child(3000), nullptr);

            // Asks for far more items than may be held at once, so earlier ones have to be given
            // up on the way. Items are looked up anew after this loop, as an interface pointer
            // fetched before it may no longer be valid.
            for (int row = 0; row < 3000; ++row) {
                QVERIFY(!view->child(row)->text(QAccessible::Name).isEmpty());
            }
            QVERIFY2(JournalListView::AccessibleRowsHeld() <= 513,
                     qPrintable(QString::number(JournalListView::AccessibleRowsHeld())));
            // Scrolled: the rows now in view read as shown.
            list->scrollTo(RowIndex(list, 1500), QAbstractItemView::PositionAtTop);
            QCOMPARE(view->child(1500)->text(QAccessible::Name), LineAt(list, 1500));
            QVERIFY(!view->child(1500)->state().offscreen);
            QVERIFY(view->child(0)->state().offscreen);
        }
        // The window gone, so are its items.
        QCOMPARE(JournalListView::AccessibleRowsHeld(), 0);
    }

    // The row the keyboard moves to is announced with its line; the list's focus child is
    // that row, focused and selected.
    void theCurrentRowIsAnnounced() {
        Station station;
        station.dir.WriteFile("Journal_3.txt", NumberedLines(50));
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        // The watched object and the empty list are set up before the hook is installed, and the
        // hook before the list gets focus; otherwise the announcement made on coming in would be
        // missed.
        g_pAnnounced = browser.m_pList;
        g_announcements.clear();
        const JournalListView::AccessibilityEvents previous =
            JournalListView::SetAccessibilityEvents(RecordAnnouncement);
        // Used as a scope guard: the deleter puts the old hook back on any way out of the test.
        // The pointer is there only because a unique_ptr does not call its deleter for null; the
        // test object itself is not deleted. Being declared after the window, the guard runs
        // before the window is destroyed.
        const std::unique_ptr<void, std::function<void(void*)>> restore(this, [previous](void*) {
            JournalListView::SetAccessibilityEvents(previous);
            g_pAnnounced = nullptr;
        });
        QVERIFY(FocusList(browser));
        JournalListView* list = browser.m_pList;
        // Coming in, the keyboard lands on the newest line.
        QCOMPARE(list->currentIndex().row(), 0);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_End);
        QList<std::pair<int, QString>> heard;
        for (const Announcement& announcement : g_announcements) {
            heard.append({announcement.child, announcement.name});
        }
        // Focus coming in gives row 0, two presses of Down give 1 and 2, and End jumps to 49.
        // Comparing the whole list also rules out a row announced twice or rows announced on the
        // way to the end. Row 49 of 50 is the oldest line, hence the ending ", 1".
        const QList<std::pair<int, QString>> expected{{0, LineAt(list, 0)},
                                                      {1, LineAt(list, 1)},
                                                      {2, LineAt(list, 2)},
                                                      {49, LineAt(list, 49)}};
        QCOMPARE(heard, expected);
        QVERIFY(heard.back().second.endsWith(", 1"));

        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
        QAccessibleInterface* focused = view->focusChild();
        QCOMPARE(focused, view->child(49));
        QVERIFY(focused->state().focused && focused->state().selected);
        QVERIFY(!view->child(48)->state().focused && !view->child(48)->state().selected);
    }

    // Rows are selected as in any list and Ctrl+C copies the selected lines in the order
    // shown, one a line, the selected rows painted as selected.
    void selectedLinesAreCopied_data() {
        // Rows are counted as shown, 0 being the newest. The copied column lists the expected rows
        // in that order, whatever the order of the clicks.
        QTest::addColumn<QList<ListStep>>("steps");
        QTest::addColumn<QList<int>>("copied");
        using S = ListStep;
        const auto shift = Qt::ShiftModifier;
        const auto ctrl = Qt::ControlModifier;
        QTest::newRow("a click") << QList<S>{{S::Click, 2}} << QList<int>{2};
        QTest::newRow("Shift+click down")
            << QList<S>{{S::Click, 1}, {S::Click, 4, shift}} << QList<int>{1, 2, 3, 4};
        QTest::newRow("Shift+click up, shown order")
            << QList<S>{{S::Click, 5}, {S::Click, 2, shift}} << QList<int>{2, 3, 4, 5};
        QTest::newRow("Shift+Up twice")
            << QList<S>{{S::Click, 3}, {S::Key, Qt::Key_Up, shift}, {S::Key, Qt::Key_Up, shift}}
            << QList<int>{1, 2, 3};
        // The anchor stays on row 3 while the current row moves to 4, 5 and back to 4, so the
        // selection shrinks again to 3 and 4.
        QTest::newRow("Shift+Down and back") << QList<S>{{S::Click, 3},
                                                         {S::Key, Qt::Key_Down, shift},
                                                         {S::Key, Qt::Key_Down, shift},
                                                         {S::Key, Qt::Key_Up, shift}}
                                             << QList<int>{3, 4};
        // The clicks go 6, 1, 8 but the copy must come out as 1, 6, 8.
        QTest::newRow("Ctrl+click rows apart")
            << QList<S>{{S::Click, 6}, {S::Click, 1, ctrl}, {S::Click, 8, ctrl}}
            << QList<int>{1, 6, 8};
        QTest::newRow("Ctrl+click takes one out")
            << QList<S>{{S::Click, 1}, {S::Click, 4, shift}, {S::Click, 2, ctrl}}
            << QList<int>{1, 3, 4};
        QTest::newRow("Ctrl+A") << QList<S>{{S::Key, Qt::Key_A, ctrl}}
                                << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("a click after Ctrl+A selects one")
            << QList<S>{{S::Key, Qt::Key_A, ctrl}, {S::Click, 7}} << QList<int>{7};
        // The second click, with Ctrl, deselects row 1 but leaves it the current row, so the copy
        // falls back on that one line.
        QTest::newRow("nothing selected: the current line")
            << QList<S>{{S::Click, 1}, {S::Click, 1, ctrl}} << QList<int>{1};
    }

    void selectedLinesAreCopied() {
        QFETCH(QList<ListStep>, steps);
        QFETCH(QList<int>, copied);
        Station station;
        station.dir.WriteFile("Journal_3.txt", NumberedLines(10));
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        // The list must be complete before the steps run, since rows are chosen by number and the
        // status text is compared with the full count.
        QTRY_VERIFY(!browser.IsReading() && !browser.IsSearching());
        QVERIFY(FocusList(browser));
        JournalListView* list = browser.m_pList;
        for (const ListStep& step : steps) {
            Perform(list, step);
        }
        // Earlier data rows leave their own text on the clipboard. Overwriting it makes a copy
        // that did nothing show up as a mismatch.
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        QTest::keySequence(list, QKeySequence::Copy);
        QStringList lines;
        for (const int row : copied) {
            lines.append(LineAt(list, row));
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(u'\n'));
        QCOMPARE(browser.m_pStatus->text(),
                 QStringLiteral("Строк: 10; скопировано строк: %1").arg(copied.size()));
        QVERIFY(station.messages.Texts().isEmpty());

        // Painted as selected: the selected rows in the highlight, the others in the list's
        // base colour (the current row's focus frame tints its row a little).
        const QImage image = list->viewport()->grab().toImage();
        const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor base = list->palette().color(QPalette::Active, QPalette::Base);
        // In the fallback case one line is copied although no row is selected. The copied row must
        // then be painted like the others, so the expected colour cannot be derived from the
        // copied list alone.
        const bool noneSelected = copied.size() == 1 && list->SelectedRuns().isEmpty();
        for (int row = 0; row < 10; ++row) {
            const QColor painted = RowBackground(image, list, row);
            const bool selected = copied.contains(row) && !noneSelected;
            // A row counts as painted selected when its colour is nearer to the highlight than to
            // the base, and that must agree with the expectation for all ten rows, the unselected
            // ones included.
            QVERIFY2(
                (ColourDistance(painted, highlight) < ColourDistance(painted, base)) == selected,
                qPrintable(QStringLiteral("row %1: %2").arg(row).arg(painted.name())));
        }
    }

    // Copying stops at kMaxCopiedLines: one line more copies nothing and says why; exactly
    // the bound copies every selected line.
    void theCopyIsBounded() {
        constexpr int kMax = int(JournalListView::kMaxCopiedLines);
        Station station;
        // One line more than the bound, so that selecting everything goes over it by exactly one.
        station.dir.WriteFile("Journal_3.txt", NumberedLines(kMax + 1));
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QTRY_VERIFY(!browser.IsReading() && !browser.IsSearching());
        QVERIFY(FocusList(browser));
        JournalListView* list = browser.m_pList;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("прежнее"));

        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QTest::keySequence(list, QKeySequence::Copy);
        // A refused copy leaves the clipboard as it was, and the status line below gets no note
        // about copied lines.
        QCOMPARE(clipboard->text(), QStringLiteral("прежнее"));
        QCOMPARE(station.messages.Texts(),
                 QStringList{
                     QStringLiteral("Выделено строк: %1 - в буфер обмена копируется не больше %2, "
                                    "ничего не скопировано. Выделите меньше строк или выгрузите их "
                                    "кнопкой \"Экспорт CSV\".")
                         .arg(kMax + 1)
                         .arg(kMax)});
        QCOMPARE(browser.m_pStatus->text(), QStringLiteral("Строк: %1").arg(kMax + 1));

        // From the newest line to the end, then the oldest taken out: the bound exactly.
        station.messages.Clear();
        // Home drops the full selection and makes row 0 the anchor, Shift+End selects rows 0 to
        // kMax, and Ctrl+click takes row kMax out again. That leaves rows 0 to kMax - 1, exactly
        // kMax lines. The last of them is line kMax + 1 - (kMax - 1) = 2, which is the ending
        // checked below.
        QTest::keyClick(list, Qt::Key_Home);
        QTest::keyClick(list, Qt::Key_End, Qt::ShiftModifier);
        Perform(list, {ListStep::Click, kMax, Qt::ControlModifier});
        QTest::keySequence(list, QKeySequence::Copy);
        const QStringList lines = clipboard->text().split(u'\n');
        QCOMPARE(lines.size(), kMax);
        QCOMPARE(lines.front(), LineAt(list, 0));
        QVERIFY(lines.front().endsWith(", " + QString::number(kMax + 1)));
        QCOMPARE(lines.back(), LineAt(list, kMax - 1));
        QVERIFY(lines.back().endsWith(", 2"));
        QVERIFY(station.messages.Texts().isEmpty());
        QVERIFY(browser.m_pStatus->text().endsWith(
            QStringLiteral("; скопировано строк: %1").arg(kMax)));
    }

    // Ten million rows: selecting them all, refusing to copy them, and reading the list for
    // assistive technology read only the lines in view.
    void tenMillionRowsCostAPage() {
        constexpr int kRows = 10'000'000;
        MessageCollector messages;
        // The model is declared before the window that holds the list, so the list is destroyed
        // first and does not outlive the model it reads.
        ManyRowsModel model(kRows);
        QWidget window;
        auto* list = new JournalListView(&window);
        list->setModel(&model);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list->setFocus();
        // Lets pending events, the first paint among them, run before the counter is cleared, so
        // the count covers the steps below and not the opening of the window.
        QCoreApplication::processEvents();
        model.m_nAsked = 0;

        QSignalSpy refused(list, &JournalListView::CopyRefused);
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        // Everything is selected already; this moves the current row to the last one, which
        // focusChild() is compared with further down. The selection must remain one run from 0 to
        // kRows - 1: it is held as pairs of first and last row, so its size does not grow with the
        // number of rows in it.
        QTest::keyClick(list, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(list->SelectedRuns(), (QList<std::pair<int, int>>{{0, kRows - 1}}));
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(refused.size(), 1);
        // The signal carries the number of rows that were selected, which is known from the runs
        // without reading a single text.
        QCOMPARE(refused.front().front().value<qsizetype>(), qsizetype(kRows));

        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(view->childCount(), kRows);
        QCOMPARE(view->child(kRows - 1)->text(QAccessible::Name),
                 QStringLiteral("строка %1").arg(kRows - 1));
        QVERIFY(view->child(kRows - 1)->state().selected);
        QVERIFY(view->focusChild() == view->child(kRows - 1));
        // repaint() paints at once, where update() would only schedule it, so the texts read for
        // drawing are in the counter before it is checked.
        list->viewport()->repaint();
        QVERIFY2(model.m_nAsked < 1000, qPrintable(QString::number(model.m_nAsked)));
    }

    // A minimised journal window is still named by its title.
    void aMinimisedJournalWindowKeepsItsName() {
        Station station;
        // No journal is written beforehand; the window creates an empty one, which is enough to
        // look at its name.
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        browser.showMinimized();
        QVERIFY(browser.isMinimized());
        QCOMPARE(QAccessible::queryAccessibleInterface(&browser)->text(QAccessible::Name),
                 QStringLiteral("Журнал событий объекта Ввод 1 секции"));
    }

    void clockResultsShowEveryUnitAsked() {
        Station station;
        const QList<ClockResult> results{{kInput, kInputName, "14/03/07 10:22:05"},
                                         {kOther, "Ввод 2", "31/12/10 23:59:58"}};
        // This window takes its rows, names included, from the results alone and is given no
        // CMainApp. The Station serves here only as the source of a parent page.
        CDateTimeRqstResultatesBrowseDialog browser(results, &station.page);
        VerifyBrowserWindow(&browser);
        QCOMPARE(browser.parentWidget(), &station.page);
        QCOMPARE(browser.windowTitle(), QStringLiteral("Текущие установки даты/времени"));
        QCOMPARE(browser.m_pList->rowCount(), 2);
        QCOMPARE(Row(browser.m_pList, 0), (QStringList{"3", kInputName, "14/03/07 10:22:05"}));
        QCOMPARE(Row(browser.m_pList, 1), (QStringList{"5", "Ввод 2", "31/12/10 23:59:58"}));
        CompareColumns(browser.m_pList, {{"Индекс", Qt::AlignHCenter, 50},
                                         {"Название", Qt::AlignLeft, 290},
                                         {"Дата/Время", Qt::AlignLeft, 120}});
        QCOMPARE(browser.m_pClose->text(), QStringLiteral("Закрыть"));
        QCOMPARE(browser.m_pList->selectionMode(), QAbstractItemView::SingleSelection);
    }

    void recorderViewKeepsItsObjectsEntries() {
        Station station;
        QList<RecorderEntry> entries = kEntries;
        CJournalBrowseDialog browser(station.app, entries, kInput, &station.page);
        // A snapshot: later runs refill the channel's array.
        entries.clear();
        VerifyBrowserWindow(&browser);
        QCOMPARE(browser.windowTitle(), kInputName);
        // A window starts with slot -1; whoever opens it sets the real slot afterwards, and Closed
        // reports that number back.
        QCOMPARE(browser.m_nSlot, -1);
        QCOMPARE(browser.m_pList->rowCount(), 2);
        // An entry is stored as state then event, but shown as event, state, time. Object and name
        // are left out because the window title already gives the name.
        QCOMPARE(Row(browser.m_pList, 0),
                 (QStringList{"Дуговое замыкание", "Авария", "14/03/07 10:22:05"}));
        QCOMPARE(Row(browser.m_pList, 1), (QStringList{"Возврат", "Норм", "14/03/07 10:22:09"}));
        CompareColumns(browser.m_pList, {{"Событие", Qt::AlignLeft, 247},
                                         {"Сост-е", Qt::AlignLeft, 58},
                                         {"Дата/Время", Qt::AlignLeft, 100}});
        QCOMPARE(browser.m_pSave->text(), QStringLiteral("Сохранить"));
        QCOMPARE(browser.m_pClose->text(), QStringLiteral("Закрыть"));
    }

    void dumpKeepsItsObjectsRows() {
        Station station;
        // The foreign row comes first and has the same address "0" as the first wanted row, so
        // picking rows by address or position instead of by object would be noticed. Values are
        // texts shown as they come, without padding: "A" stays "A".
        const QList<DumpRow> rows{{kOther, "0", "1", "2", "3", "4"},
                                  {kInput, "0", "FF", "0", "A", "10"},
                                  {kInput, "4", "1", "2", "3", "4"}};
        CRgstrDumpBrowseDialog browser(station.app, rows, kInput, &station.page);
        VerifyBrowserWindow(&browser);
        QCOMPARE(browser.windowTitle(), kInputName);
        QCOMPARE(browser.m_nSlot, -1);
        QCOMPARE(browser.m_pList->rowCount(), 2);
        QCOMPARE(Row(browser.m_pList, 0), (QStringList{"0", "FF", "0", "A", "10"}));
        QCOMPARE(Row(browser.m_pList, 1), (QStringList{"4", "1", "2", "3", "4"}));
        CompareColumns(browser.m_pList, {{"Адрес записи", Qt::AlignHCenter, 85},
                                         {"Байт 0", Qt::AlignLeft, 50},
                                         {"Байт 1", Qt::AlignLeft, 50},
                                         {"Байт 2", Qt::AlignLeft, 50},
                                         {"Байт 3", Qt::AlignLeft, 50}});
    }

    void anObjectNoLongerThereLeavesTheNameOut() {
        Station station;
        // No object has this identifier. The windows must still open: the first two with an empty
        // title and the journal with its fixed words and the trailing space before the missing
        // name.
        constexpr int kGone = 42;
        CJournalBrowseDialog recorder(station.app, kEntries, kGone, &station.page);
        QCOMPARE(recorder.windowTitle(), QString());
        QCOMPARE(recorder.m_pList->rowCount(), 0);
        CRgstrDumpBrowseDialog dump(station.app, {}, kGone, &station.page);
        QCOMPARE(dump.windowTitle(), QString());
        CLogFileBrowseDialog journal(station.app, kGone, &station.page);
        QCOMPARE(journal.windowTitle(), QStringLiteral("Журнал событий объекта "));
    }

    void closeButtonCloseBoxAndEscAllReportClosing_data() {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("how");
        // Four windows and three ways to close them make 12 rows, named for instance "dump, Esc".
        for (const char* browser : {"clock", "recorder", "dump", "journal"}) {
            for (const char* how : {"button", "close box", "Esc"}) {
                QTest::addRow("%s, %s", browser, how) << browser << how;
            }
        }
    }

    void closeButtonCloseBoxAndEscAllReportClosing() {
        QFETCH(QString, browser);
        QFETCH(QString, how);
        Station station;
        station.page.show();
        QDialog* window = nullptr;
        QPushButton* close = nullptr;
        QList<int> reports;
        // As the page does: it deletes the window right in its slot.
        const auto forget = [&](int slot) {
            reports.append(slot);
            delete window;
        };
        if (browser == "clock") {
            // The Closed signal of this window has no slot number, as there is at most one such
            // window; -1 stands in for it so that all four kinds can share one check.
            auto* dialog = new CDateTimeRqstResultatesBrowseDialog({}, &station.page);
            connect(dialog, &CDateTimeRqstResultatesBrowseDialog::Closed, &station.page,
                    [&] { forget(-1); });
            window = dialog;
            close = dialog->m_pClose;
        } else if (browser == "recorder") {
            auto* dialog = new CJournalBrowseDialog(station.app, kEntries, kInput, &station.page);
            connect(dialog, &CJournalBrowseDialog::Closed, &station.page, forget);
            // Set after construction, as an opener does, so the report has to read the slot at
            // closing time. The value 4 differs from the initial -1 and from 0, either of which
            // would betray a number that was never passed on.
            dialog->m_nSlot = 4;
            window = dialog;
            close = dialog->m_pClose;
        } else if (browser == "dump") {
            auto* dialog = new CRgstrDumpBrowseDialog(station.app, {}, kInput, &station.page);
            connect(dialog, &CRgstrDumpBrowseDialog::Closed, &station.page, forget);
            dialog->m_nSlot = 4;
            window = dialog;
            close = dialog->m_pClose;
        } else {
            auto* dialog = new CLogFileBrowseDialog(station.app, kInput, &station.page);
            connect(dialog, &CLogFileBrowseDialog::Closed, &station.page, forget);
            dialog->m_nSlot = 4;
            window = dialog;
            close = dialog->m_pClose;
        }
        QSignalSpy destroyed(window, &QObject::destroyed);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (how == "button") {
            QTest::mouseClick(close, Qt::LeftButton);
        } else if (how == "close box") {
            QVERIFY(window->close());
        } else {
            QTest::keyClick(window, Qt::Key_Escape);
        }
        // The window is hidden at once but still exists, since its deletion waits for the queued
        // report. That is why it may be touched here and closed once more below.
        QVERIFY(!window->isVisible());
        // A second close before the report arrived is not a second report.
        window->close();
        // wait() counts signals that arrive while it waits, so this also shows that the report did
        // not come synchronously from within close(). The list compared next must hold exactly one
        // number in spite of the two closes.
        QVERIFY(destroyed.wait(1000));
        QCOMPARE(reports, QList<int>{browser == "clock" ? -1 : 4});
        QVERIFY(station.page.findChildren<QDialog*>().isEmpty());
    }

    void savedRecorderViewIsByteForByteTheFileFormat() {
        Station station;
        CJournalBrowseDialog browser(station.app, kEntries, kInput, &station.page);
        const QByteArray expected = Fixture("recorder-view.txt");
        // A fixture that is missing reads as empty, so this makes sure there is something to
        // compare the saved file with.
        QVERIFY(!expected.isEmpty());
        // Twice, to two files, and over a longer file, which is cut to the view.
        station.dir.WriteFile("second.txt", QByteArray(4096, 'x'));
        for (const char* name : {"first.txt", "second.txt"}) {
            QVERIFY(browser.SaveTo(station.dir.FilePath(name)));
            QCOMPARE(station.dir.ReadFile(name), expected);
        }
        QVERIFY(station.messages.Texts().isEmpty());

        // Identifier 7 is unknown when the window is built and is given to the first object only
        // afterwards. The saved heading still carries that object's name, so the name is looked up
        // on saving and not taken from the title. With no entries for 7, the file ends after the
        // separator.
        CJournalBrowseDialog empty(station.app, kEntries, 7, &station.page);
        station.app.SetObjectId(7, 0);
        QVERIFY(empty.SaveTo(station.dir.FilePath("empty.txt")));
        QCOMPARE(station.dir.ReadFile("empty.txt"),
                 platform::EncodeCp1251Lossy(kInputName) + "\r\n====================\r\n");
    }

    void saveAsksForThePathInItsOwnDialog() {
        Station station;
        CJournalBrowseDialog browser(station.app, kEntries, kInput, &station.page);
        browser.show();
        QStringList filters;
        QString suffix;
        bool confirms = false;
        QWidget* owner = nullptr;
        const auto answer = [&](const QString& name) {
            // The click below opens a modal dialog and returns only after it has closed, so the
            // answer must be queued before the click and runs inside the dialog's own event loop.
            // The name is captured by value because answer() has returned by then; the other
            // captures are locals of the test and still exist.
            QTimer::singleShot(0, [&, name] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                filters = dialog->nameFilters();
                suffix = dialog->defaultSuffix();
                confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
                owner = dialog->parentWidget();
                if (name.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(name);
                    // QFileDialog declares accept() protected while QDialog has it public. The
                    // cast makes the call compile, and being virtual it still runs the file
                    // dialog's version.
                    static_cast<QDialog*>(dialog)->accept();
                }
            });
        };
        // The name is given without an ending; the default suffix turns it into recorder.txt,
        // which is the path checked below.
        answer(station.dir.FilePath("recorder"));
        QTest::mouseClick(browser.m_pSave, Qt::LeftButton);
        QCOMPARE(filters, (QStringList{"Text Files (*.txt)", "All Files (*.*)"}));
        QCOMPARE(suffix, QStringLiteral("txt"));
        QVERIFY(confirms);
        QCOMPARE(owner, &browser);
        QCOMPARE(browser.m_strSavedPath, station.dir.FilePath("recorder.txt"));
        QCOMPARE(station.dir.ReadFile("recorder.txt"), Fixture("recorder-view.txt"));

        // Cancelled: nothing written, the last path kept.
        answer(QString());
        QTest::mouseClick(browser.m_pSave, Qt::LeftButton);
        QCOMPARE(browser.m_strSavedPath, station.dir.FilePath("recorder.txt"));
        // The folder holds the one saved file and nothing else, so neither the save nor the
        // cancelled dialog left a temporary file behind.
        QCOMPARE(QDir(station.dir.Path()).entryList(QDir::Files), QStringList{"recorder.txt"});
        QVERIFY(browser.isVisible());
    }

    void aFailedSaveSaysSoAndTheBrowserStays_data() {
        QTest::addColumn<QString>("path");
        // The test creates this folder itself before saving. The other relative path points into a
        // folder that is not created, and the absolute path is used as it stands.
        QTest::newRow("a directory at the path") << QStringLiteral("taken");
        QTest::newRow("no such folder") << QStringLiteral("missing/recorder.txt");
        QTest::newRow("a device at the path") << QStringLiteral("/dev/full");
    }

    // A disk that fills while the file is written keeps the file that was there, whole.
    void aSaveOntoAFullDiskKeepsTheOldFile() {
        Station station;
        station.dir.WriteFile("recorder.txt", "old");
        CJournalBrowseDialog browser(station.app, kEntries, kInput, &station.page);
        {
            // The limit is held for this block only, so it no longer applies when the messages and
            // the folder are looked at.
            FileSizeLimit limit(8);
            QVERIFY(!browser.SaveTo(station.dir.FilePath("recorder.txt")));
        }
        QCOMPARE(station.messages.Texts(),
                 QStringList{"Ошибка создания/открытия/записи в файл регистратора !"});
        QCOMPARE(station.dir.ReadFile("recorder.txt"), QByteArray("old"));
        // Besides keeping the old content, the failed save must have removed whatever it had
        // written on the side.
        QCOMPARE(QDir(station.dir.Path()).entryList(QDir::Files), QStringList{"recorder.txt"});
    }

    void aFailedSaveSaysSoAndTheBrowserStays() {
        QFETCH(QString, path);
        Station station;
        QVERIFY(QDir(station.dir.Path()).mkdir("taken"));
        CJournalBrowseDialog browser(station.app, kEntries, kInput, &station.page);
        QSignalSpy closed(&browser, &CJournalBrowseDialog::Closed);
        browser.show();
        const QString target = path.startsWith('/') ? path : station.dir.FilePath(path);
        QVERIFY(!browser.SaveTo(target));
        QCOMPARE(station.messages.Texts(),
                 QStringList{"Ошибка создания/открытия/записи в файл регистратора !"});
        QVERIFY(browser.isVisible());
        // The target must survive the failure: the folder is still a folder, and the device has
        // not been replaced by a regular file, which writing aside and renaming over it could do.
        QVERIFY(QFileInfo(station.dir.FilePath("taken")).isDir());
        QVERIFY(QFileInfo("/dev/full").exists() && !QFileInfo("/dev/full").isFile());
        DeliverQueuedSignals();
        QCOMPARE(closed.size(), 0);
    }

    void journalFileShowsTheNewestLineFirst() {
        Station station;
        // Mixed line ends, text of the code page, a last line without its line end.
        const QByteArray content = platform::EncodeCp1251Lossy(
            "3, Ввод 1 секции, Дуговое замыкание, Авария, 14/03/07 10:22:05\r\nB\n\r\nC");
        station.dir.WriteFile("Journal_3.txt", content);
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        VerifyBrowserWindow(&browser);
        QCOMPARE(browser.windowTitle(), QStringLiteral("Журнал событий объекта Ввод 1 секции"));
        // The content splits into four lines: the long one, B, an empty one and C. Both "\r\n" and
        // "\n" end a line, the empty line is kept as a row, and C counts although nothing ends it.
        // No wait is needed, as a journal this small is complete when the constructor returns.
        QCOMPARE(ShownLines(browser.m_pList),
                 (QStringList{"C", "", "B",
                              "3, Ввод 1 секции, Дуговое замыкание, Авария, 14/03/07 10:22:05"}));
        QCOMPARE(browser.m_pList->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(browser.m_pClose->isDefault());
        QCOMPARE(station.dir.ReadFile("Journal_3.txt"), content);
        QVERIFY(station.messages.Texts().isEmpty());

        // A line end at the very end of the file closes the last line and does not start another:
        // three rows, with no empty one on top.
        station.dir.WriteFile("Journal_5.txt", "A\r\nB\r\nC\r\n");
        CLogFileBrowseDialog other(station.app, kOther, &station.page);
        QCOMPARE(ShownLines(other.m_pList), (QStringList{"C", "B", "A"}));
    }

    void aMissingJournalIsCreatedEmpty() {
        Station station;
        QVERIFY(!QFile::exists(station.dir.FilePath("Journal_3.txt")));
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QCOMPARE(browser.m_pList->model()->rowCount(), 0);
        QVERIFY(QFileInfo(station.dir.FilePath("Journal_3.txt")).isFile());
        QCOMPARE(station.dir.ReadFile("Journal_3.txt"), QByteArray());
        QVERIFY(station.messages.Texts().isEmpty());
    }

    void anUnreadableJournalIsReportedAndLeftAlone() {
        Station station;
        // A folder in the journal's place cannot be read as a file even by root, so the test works
        // under any user. The folder inside it shows afterwards that nothing was cleared away to
        // make room for a new journal.
        QVERIFY(QDir(station.dir.Path()).mkpath("Journal_3.txt/kept"));
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QCOMPARE(station.messages.Texts(),
                 QStringList{"Ошибка открытия/чтения журнального файла Journal_3.txt"});
        QCOMPARE(browser.m_pList->model()->rowCount(), 0);
        QCOMPARE(browser.windowTitle(), QStringLiteral("Журнал событий объекта Ввод 1 секции"));
        QVERIFY(QFileInfo(station.dir.FilePath("Journal_3.txt/kept")).isDir());
    }

    // A journal that its reader may not write is read as it is; where the reader cannot create
    // one, it is told. Run as another user (tests run as root, who may write anything).
    void aJournalTheReaderCannotWriteIsOnlyRead() {
        // The function plays two parts. Started normally it prepares a folder and runs this same
        // program as another user with the variable set; in that second process the variable leads
        // into this branch, which does the actual checks and returns.
        if (qEnvironmentVariableIsSet("TAVOLIN_AS_OTHER_USER")) {
            Station station;
            // Under root the permissions would not hold anything back and the checks below would
            // prove nothing, so the change of user is confirmed first.
            QVERIFY(::geteuid() != 0);
            const QString shared = qEnvironmentVariable("TAVOLIN_AS_OTHER_USER");
            station.app.SetDataDirectory(shared);
            CLogFileBrowseDialog kept(station.app, kInput, &station.page);
            QCOMPARE(ShownLines(kept.m_pList), (QStringList{"C", "B", "A"}));
            QVERIFY(station.messages.Texts().isEmpty());
            // Object 5 has no journal in the shared folder. The window would normally create one,
            // but may not write there, so it reports the file and stays empty.
            CLogFileBrowseDialog missing(station.app, kOther, &station.page);
            QCOMPARE(station.messages.Texts(),
                     QStringList{"Ошибка открытия/чтения журнального файла Journal_5.txt"});
            QCOMPARE(missing.m_pList->model()->rowCount(), 0);
            return;
        }
        // A folder that everyone may read and nobody but root may write, outside the
        // test's private working directory (made with its mode, never changed).
        const QString base =
            QDir::tempPath() +
            QStringLiteral("/tavolin-journal-%1").arg(QCoreApplication::applicationPid());
        const QString shared = base + "/shared";
        // The owner may do everything, others may list and enter but not write, which is mode
        // 0755. Both levels need it, because a folder that cannot be entered hides whatever lies
        // inside.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther;
        QDir(base).removeRecursively();
        QVERIFY(QDir().mkdir(base, open) && QDir().mkdir(shared, open));
        const std::unique_ptr<void, std::function<void(void*)>> cleanup(
            this, [base](void*) { QDir(base).removeRecursively(); });
        QFile journal(shared + "/Journal_3.txt");
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write("A\r\nB\r\nC\r\n");
        journal.close();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TAVOLIN_AS_OTHER_USER", shared);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this executable under another user and group. The supplementary groups are
        // cleared as well, since they could still grant access. The function name as argument
        // makes QtTest run just this test in the child.
        child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                QCoreApplication::applicationFilePath(),
                                "aJournalTheReaderCannotWriteIsOnlyRead"});
        // Also false when the program could not be started at all. The exit status is checked
        // before the exit code because the code means nothing after a crash.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // Back in the first process: the journal has the same bytes as before, and the one that
        // was missing has not appeared.
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QCOMPARE(journal.readAll(), QByteArray("A\r\nB\r\nC\r\n"));
        QVERIFY(!QFile::exists(shared + "/Journal_5.txt"));
    }

    void journalFilterNarrowsTheListAndExportsWhatIsShown() {
        Station station;
        // The four lines differ on purpose: a name with quotes and a comma in it, a state written
        // before the message, years of two and of four digits, a time without seconds, and an
        // empty message field.
        const QByteArray content = platform::EncodeCp1251Lossy(
            "3, Ввод \"1\", секция, Дуговое замыкание, Авария, 14/03/24 10:22:05\r\n"
            "3, Ввод 1 секции, Возврат, Норм, 15/03/24 08:00:00\r\n"
            "3, Ввод 1 секции, Авария, ДУГОВОЕ замыкание, 16/03/2024 09:15\r\n"
            "3, Ввод 1 секции, , Нет связи, 17/03/2024 11:00:00\r\n");
        station.dir.WriteFile("Journal_3.txt", content);
        const QString journalPath = station.dir.FilePath("Journal_3.txt");
        // Taken before the window opens and compared at the end, so that even rewriting the
        // journal with the same content would be noticed.
        const QDateTime modified = QFileInfo(journalPath).lastModified();
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QSignalSpy finished(&browser, &CLogFileBrowseDialog::SearchFinished);
        QCOMPARE(browser.m_pStatus->text(), QStringLiteral("Строк: 4"));

        browser.m_pText->setText(QStringLiteral("дуговое"));
        browser.ApplyFilter();
        QTRY_VERIFY(!browser.IsSearching());
        QCOMPARE(browser.ShownLines(), (std::vector<int>{2, 0}));
        QCOMPARE(ShownLines(browser.m_pList).size(), 2);
        QVERIFY(ShownLines(browser.m_pList)[0].contains(QStringLiteral("ДУГОВОЕ")));
        QCOMPARE(browser.m_pStatus->text(), QStringLiteral("Найдено строк: 2 из 4"));
        QVERIFY(browser.m_pExport->isEnabled());

        const QString csv = station.dir.FilePath("out.csv");
        QVERIFY(browser.ExportTo(csv));
        // The export follows the filtered list, newest first, with line numbers counted from 1:
        // indexes 2 and 0 become 3 and 1. In the first row the state stood before the message and
        // is put into its proper column. The name with a comma and quotes is quoted, its inner
        // quotes doubled. The file starts with the UTF-8 byte order mark.
        QCOMPARE(
            station.dir.ReadFile("out.csv"),
            "\xEF\xBB\xBF" +
                QStringLiteral("Строка,Индекс,Название,Сообщение,Состояние,Время\r\n"
                               "3,3,Ввод 1 секции,ДУГОВОЕ замыкание,Авария,16/03/2024 09:15\r\n"
                               "1,3,\"Ввод \"\"1\"\", секция\",Дуговое замыкание,Авария,14/03/24 "
                               "10:22:05\r\n")
                    .toUtf8());
        QVERIFY(browser.m_pStatus->text().contains(QStringLiteral("в CSV записано строк: 2")));

        // Text and range together; the range is inclusive to the end of its last day.
        browser.m_pFrom->setText(QStringLiteral("2024-03-15"));
        browser.m_pTo->setText(QStringLiteral("16.03.2024"));
        browser.ApplyFilter();
        QTRY_VERIFY(!browser.IsSearching());
        QCOMPARE(browser.ShownLines(), (std::vector<int>{2}));
        browser.m_pText->clear();
        browser.ApplyFilter();
        QTRY_VERIFY(!browser.IsSearching());
        QCOMPARE(browser.ShownLines(), (std::vector<int>{2, 1}));

        browser.ResetFilter();
        QVERIFY(browser.m_pText->text().isEmpty() && browser.m_pFrom->text().isEmpty());
        QCOMPARE(browser.ShownLines(), (std::vector<int>{3, 2, 1, 0}));
        QCOMPARE(browser.m_pStatus->text(), QStringLiteral("Строк: 4"));
        // Three calls of ApplyFilter gave three signals. ResetFilter restores the full list at
        // once and is not reported as a search.
        QCOMPARE(finished.size(), 3);

        QVERIFY(station.messages.Texts().isEmpty());
        QCOMPARE(station.dir.ReadFile("Journal_3.txt"), content);
        QCOMPARE(QFileInfo(journalPath).lastModified(), modified);
    }

    void enterInAFilterFieldFiltersAndKeepsTheWindow() {
        Station station;
        station.dir.WriteFile("Journal_3.txt",
                              "3, A, x, y, 01/01/24 00:00:00\r\n"
                              "3, B, x, y, 02/01/24 00:00:00\r\n");
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QSignalSpy closed(&browser, &CLogFileBrowseDialog::Closed);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        browser.m_pText->setFocus();
        QTest::keyClicks(browser.m_pText, QStringLiteral("b"));
        // The close button is the default of this dialog, and Enter in a dialog normally presses
        // the default button. The window has to keep the key for the filter field, or filtering
        // would close it.
        QTest::keyClick(browser.m_pText, Qt::Key_Return);
        QTRY_VERIFY(!browser.IsSearching());
        QCOMPARE(ShownLines(browser.m_pList), QStringList{"3, B, x, y, 02/01/24 00:00:00"});
        QVERIFY(browser.isVisible());
        DeliverQueuedSignals();
        QCOMPARE(closed.size(), 0);
    }

    void aDateThatCannotBeReadIsToldAndChangesNothing_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        QTest::newRow("words") << "вчера"
                               << ""
                               << "Неверная дата \"вчера\"";
        QTest::newRow("no 30 February") << ""
                                        << "2024-02-30"
                                        << "Неверная дата \"2024-02-30\"";
        // Both dates are valid taken alone, so only the comparison of the two can reject them.
        QTest::newRow("reversed") << "2024-03-02"
                                  << "2024-03-01"
                                  << "Начало периода позже его конца !";
    }
    void aDateThatCannotBeReadIsToldAndChangesNothing() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        Station station;
        station.dir.WriteFile("Journal_3.txt", "A\r\nB\r\n");
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        // The text alone would leave one line of the two. As the list still shows both afterwards,
        // a bad date must stop the whole filter and not just the date part of it.
        browser.m_pText->setText("A");
        browser.m_pFrom->setText(from);
        browser.m_pTo->setText(to);
        browser.ApplyFilter();
        QVERIFY(!browser.IsSearching());
        // One message and no search started: the dates are checked before any work begins. The
        // text is compared by its beginning, as a hint may follow it.
        QCOMPARE(station.messages.Texts().size(), 1);
        QVERIFY2(station.messages.Texts().front().startsWith(message),
                 qPrintable(station.messages.Texts().front()));
        QCOMPARE(browser.ShownLines(), (std::vector<int>{1, 0}));
    }

    void anExportThatCannotBeWrittenIsToldAndLeavesNothing() {
        Station station;
        station.dir.WriteFile("Journal_3.txt", "A\r\nB\r\n");
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QVERIFY(QDir(station.dir.Path()).mkpath("taken.csv/kept"));
        QVERIFY(!browser.ExportTo(station.dir.FilePath("taken.csv")));
        QVERIFY(!browser.ExportTo("/dev/full"));
        const QStringList texts = station.messages.Texts();
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0], QStringLiteral("Ошибка записи файла ") +
                               station.dir.FilePath("taken.csv") + QStringLiteral(": это папка"));
        // The beginning alone is compared, because the reason after the colon comes from the
        // failed write.
        QVERIFY2(texts[1].startsWith(QStringLiteral("Ошибка записи файла /dev/full: ")),
                 qPrintable(texts[1]));
        QVERIFY(QFileInfo(station.dir.FilePath("taken.csv/kept")).isDir());
        // Folders are not listed by this filter, so the journal is the one regular file expected;
        // a half-written export would show up here.
        QCOMPARE(QDir(station.dir.Path()).entryList(QDir::Files), QStringList{"Journal_3.txt"});
    }

    void linesThatAreNotWindows1251AreShownReplacedAndNamedOnce() {
        Station station;
        // The length 33 is given because the text contains a NUL byte, at which the constructor
        // without a length would stop. It counts the line end too, so it has to be adjusted
        // whenever the text changes.
        const QByteArray content = "3, A, x, y, 01/01/24 00:00:00\r\n" +
                                   QByteArray("3, B\0\x07, x, y, 02/01/24 00:00:00\r\n", 33) +
                                   QStringLiteral("3, Ввод, x, y, 03/01/24 00:00:00\r\n").toUtf8();
        station.dir.WriteFile("Journal_3.txt", content);
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QTRY_VERIFY(!browser.IsSearching());
        // The two control bytes are shown as one replacement character each, while the UTF-8 line
        // is decoded and readable. Both are still counted as odd lines and named by their numbers
        // from 1, which gives 2 and 3.
        QCOMPARE(ShownLines(browser.m_pList),
                 (QStringList{"3, Ввод, x, y, 03/01/24 00:00:00",
                              "3, B\uFFFD\uFFFD, x, y, 02/01/24 00:00:00",
                              "3, A, x, y, 01/01/24 00:00:00"}));
        QVERIFY(!browser.m_pOddLines->isHidden());
        QVERIFY2(browser.m_pOddLines->text().startsWith(
                     QStringLiteral("Строк не в кодировке Windows-1251: 2 (№ 2, 3);")),
                 qPrintable(browser.m_pOddLines->text()));
        // The UTF-8 line is found by its text.
        browser.m_pText->setText(QStringLiteral("ВВОД"));
        browser.ApplyFilter();
        QTRY_VERIFY(!browser.IsSearching());
        QCOMPARE(browser.ShownLines(), (std::vector<int>{2}));
        QVERIFY(station.messages.Texts().isEmpty());
        QCOMPARE(station.dir.ReadFile("Journal_3.txt"), content);
    }

    // The newest chunk shows at once and the rest joins behind, read without the journal's
    // lock: a poll line's exclusive lock, taken once the window is up, is had at once, and the
    // window reads to the end while it is held. What is appended meanwhile is not shown.
    void aLargeJournalIsReadBehindWithoutTheLock() {
        // The newest lines take 36 bytes each, so a chunk of 256 bytes holds 7 whole ones. That is
        // why the window has some rows at first but fewer than 20, and still has most of the 300
        // to read.
        LimitsForTest limits(256);
        Station station;
        station.dir.WriteFile("Journal_3.txt", NumberedLines(300));
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QSignalSpy read(&browser, &CLogFileBrowseDialog::ReadingFinished);
        QVERIFY(browser.IsReading());
        const int firstRows = browser.m_pList->model()->rowCount();
        QVERIFY2(firstRows > 0 && firstRows < 20, qPrintable(QString::number(firstRows)));
        QVERIFY(ShownLines(browser.m_pList).front().endsWith(", 300"));
        QVERIFY(browser.m_pStatus->text().startsWith(QStringLiteral("Чтение журнала... ")));
        QVERIFY(!browser.m_pExport->isEnabled());

        const int writer = ::open(QFile::encodeName(station.dir.FilePath("Journal_3.txt")),
                                  O_WRONLY | O_APPEND | O_CLOEXEC);
        QVERIFY(writer >= 0);
        // flock ties a lock to the open file description, so one held by the window would conflict
        // with this one even within the same process. LOCK_NB makes the call fail at once instead
        // of waiting, which turns "is had at once" into something that can be checked.
        QCOMPARE(::flock(writer, LOCK_EX | LOCK_NB), 0);
        QCOMPARE(::write(writer, "3, A, x, y, 01/01/24 00:00:00, 301\r\n", 36), ssize_t(36));
        // The lock is released only after reading has finished, so a reader that needed it would
        // run into the 10 second limit here.
        QVERIFY(read.wait(10000));
        ::close(writer);
        QVERIFY(!browser.IsReading());
        const QStringList lines = ShownLines(browser.m_pList);
        QCOMPARE(lines.size(), 300);
        QVERIFY(lines.front().endsWith(", 300") && lines.back().endsWith(", 1"));
        QCOMPARE(browser.m_pStatus->text(), QStringLiteral("Строк: 300"));
        QVERIFY(browser.m_pExport->isEnabled());
        QVERIFY(browser.m_pOddLines->isHidden());
        QVERIFY(station.messages.Texts().isEmpty());
    }

    // A journal cut back after the window took its size: the window shows what it read, says
    // the file changed, and nothing breaks.
    void aJournalCutBackWhileReadIsToldNotCrashedOn() {
        LimitsForTest limits(256);
        Station station;
        station.dir.WriteFile("Journal_3.txt", NumberedLines(300));
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        // The reader thread starts from the event loop, after the cut.
        QVERIFY(QFile::resize(station.dir.FilePath("Journal_3.txt"), 1000));
        QTRY_VERIFY(!browser.IsReading());
        QTRY_VERIFY(!browser.IsSearching());
        QVERIFY(!browser.m_pOddLines->isHidden());
        QVERIFY2(browser.m_pOddLines->text().startsWith(
                     QStringLiteral("Журнал изменился во время чтения")),
                 qPrintable(browser.m_pOddLines->text()));
        const QStringList lines = ShownLines(browser.m_pList);
        // Some rows, because the first chunk was already in, but not all 300. Showing the window
        // afterwards makes it paint these rows, the empty last one among them.
        QVERIFY(!lines.isEmpty() && lines.size() < 300);
        QVERIFY(lines.back().isEmpty());
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
    }

    // Closed while still reading: the reader stops and the window goes, whatever was on its
    // way to it.
    void closingMidReadStopsTheReader() {
        // With 64 bytes a chunk holds a single whole line, so reading 20000 lines takes long
        // enough to be interrupted.
        LimitsForTest limits(64);
        Station station;
        station.dir.WriteFile("Journal_3.txt", NumberedLines(20000));
        station.page.show();
        auto* browser = new CLogFileBrowseDialog(station.app, kInput, &station.page);
        connect(browser, &CLogFileBrowseDialog::Closed, &station.page,
                [browser] { delete browser; });
        QSignalSpy destroyed(browser, &QObject::destroyed);
        browser->show();
        QVERIFY(QTest::qWaitForWindowExposed(browser));
        // Waiting for more than 100 rows makes sure the reader has started and is delivering; the
        // next check makes sure it has not finished. Closing earlier or later would not test a
        // stop in the middle.
        QTRY_VERIFY(browser->m_pList->model()->rowCount() > 100);
        QVERIFY(browser->IsReading());
        browser->reject();
        QVERIFY(destroyed.wait(5000));
    }

    // A line too long to show (64 MB of NULs froze the old window) is cut and named.
    void anOverlongLineIsShownCut() {
        Station station;
        // 1 << 20 is 1048576, the byte count that the cut line must name. The line end is not part
        // of it.
        station.dir.WriteFile("Journal_3.txt", "3, A, x, y, 01/01/24 00:00:00\r\n" +
                                                   QByteArray(1 << 20, '\0') + "\r\n");
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QTRY_VERIFY(!browser.IsReading() && !browser.IsSearching());
        const QStringList lines = ShownLines(browser.m_pList);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.front().endsWith(QStringLiteral("[строка обрезана: в ней 1048576 байт]")));
        // The shown text is bounded by the 4096 bytes kept plus the note about the cut, which
        // stays below 5000 characters.
        QVERIFY(lines.front().size() < 5000);
        QVERIFY(browser.m_pOddLines->text().contains(
            QStringLiteral("Строк длиннее 4096 байт: 1 (№ 2)")));
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
    }

    // A large journal is filtered a slice at a time; a filter given meanwhile replaces the one
    // that runs, and only its result is shown.
    void aNewFilterReplacesOneStillRunning() {
        Station station;
        // Each thousandth line reads "Дуга" with its number, 200 in all, and the other 199800 read
        // "Норм". The first filter thus matches nearly everything and the second very little, so a
        // mix of the two results could not pass unnoticed.
        QByteArray content;
        for (int k = 0; k < 200000; ++k) {
            content += platform::EncodeCp1251Lossy(
                QStringLiteral("3, Ввод 1 секции, %1, Авария, 14/03/24 10:22:05\r\n")
                    .arg(k % 1000 == 0 ? QStringLiteral("Дуга %1").arg(k)
                                       : QStringLiteral("Норм")));
        }
        station.dir.WriteFile("Journal_3.txt", content);
        CLogFileBrowseDialog browser(station.app, kInput, &station.page);
        QSignalSpy finished(&browser, &CLogFileBrowseDialog::SearchFinished);
        browser.m_pText->setText(QStringLiteral("норм"));
        browser.ApplyFilter();
        // Its end can reach the window only through the event loop, which has not run since.
        QVERIFY(browser.IsSearching());
        browser.m_pText->setText(QStringLiteral("дуга 19"));
        browser.ApplyFilter();
        QTRY_VERIFY(!browser.IsSearching());
        // How many ends are signalled is left open, because the replaced search may or may not
        // report its own; the list below decides whether the right result is shown.
        QVERIFY(!finished.isEmpty());
        // 19000 and 190000..199000, newest first.
        std::vector<int> expected;
        // Matching is by part of the text, so "дуга 19" finds each number that begins with 19.
        // Among multiples of 1000 below 200000 these are 19000 and the ten from 190000 to 199000,
        // 11 lines together, as the status line says.
        for (int k = 199000; k >= 190000; k -= 1000) {
            expected.push_back(k);
        }
        expected.push_back(19000);
        QCOMPARE(browser.ShownLines(), expected);
        QCOMPARE(browser.m_pStatus->text(), QStringLiteral("Найдено строк: 11 из 200000"));
    }
};

// The test class is declared in a .cpp file and uses Q_OBJECT, so its generated moc code has to be
// included here, after the class, for the program to link.
QTEST_MAIN(ResultBrowsersTest)
#include "test_result_browsers.moc"
