/*
 * Checks the observation page, where objects are marked for observation, and the counters that
 * have to follow each mark. A Station saves three objects to a file, loads them into an
 * application and opens the administrator's window on the page; the tests then act on its list and
 * compare the cells with the application's object list, the per-port channel counts and the alarm
 * window row counts. The page reads its rows from the objects file when it is shown, while the
 * marks live in the application, so several tests switch tabs to force a reload and see whether
 * both still agree.
 */
#include "app/CMainApp.h"
#include "data/ObjectsFile.h"
#include "platform/PortMap.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"
#include "ui/ResultBrowsers.h"
#include "ui/Workstation.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

using namespace uitest;

namespace {

// These indices hold for a window with the administrator's pages; an operator's window has the
// observation page alone, at index 0.
constexpr int kObjectsTab = 1;
constexpr int kObservationTab = 2;

// Objects 3 and 5 on port 4 and object 9 on port 2, saved and loaded; an administrator's
// main window on the observation page, with alarm window objects that count their rows.
struct Station {
    // Being the first member, the directory exists before the application and is removed after
    // everything else in the station is gone.
    TempWorkDir dir;
    CMainApp app;
    // Owns the alarm windows that the factory hands out as plain pointers. It is declared before
    // the sheet, so the windows outlive the sheet and its page.
    std::map<int, std::unique_ptr<RecordingAlarmWindow>> windows;
    std::unique_ptr<CTavolinPropertySheet> sheet;
    // Not owned: it points at the page inside the sheet and is valid only as long as the sheet is.
    CObservationPropertyPage* page = nullptr;

    Station() {
        // A separate application writes the file, so the one under test gets its objects by
        // loading, as it does in the program, and starts without marks.
        CMainApp writer;
        for (auto [port, id, name] :
             {std::tuple{4, 3, "Ввод 1"}, {4, 5, "Ввод 2"}, {2, 9, "ТП-9"}}) {
            // AddObject returns the index of the new entry, and SetObjectId then gives that entry
            // its number. The list keeps the order of adding, so rows 0, 1 and 2 are objects 3, 5
            // and 9.
            writer.SetObjectId(id, writer.AddObject(port, 1, name));
        }
        QVERIFY(writer.SaveObjects());
        QVERIFY(app.LoadObjects());
        // The map entry keeps the window alive after the pointer has been returned. A second call
        // for the same port would replace the entry and destroy the earlier window, so one window
        // per port has to be enough.
        app.SetAlarmWindowFactory([this](int port) {
            windows[port] = std::make_unique<RecordingAlarmWindow>(port);
            return windows[port].get();
        });
        // The group must be set before the window is built, because it decides which tabs exist
        // and with them whether kObservationTab is a valid index.
        app.SetCurrentUser(QString(), 1);
        sheet = ui::BuildMainWindow(app);
        page = sheet->ObservationPage();
        sheet->show();
        sheet->m_pTabs->setCurrentIndex(kObservationTab);
    }

    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < page->m_pObjectList->rowCount(); ++row) {
            texts.append(CellText(page->m_pObjectList, row, column));
        }
        return texts;
    }

    // Gives -1 when the port has no channel, which keeps "never used" apart from a channel whose
    // count has gone back to 0.
    int ObservedCount(int port) const {
        return app.Channel(port) ? app.Channel(port)->ObservedCount() : -1;
    }

    // Everything a mark changes: the marks shown and kept, the counts and the alarm window
    // objects' row counts.
    QStringList MarkState() const {
        // With rows 0 and 1 marked this begins "V", "V", "", then "2" for the total, then "1",
        // "1", "0" for the objects. Port 4 adds "4:2/2", its observed count and alarm window rows,
        // and a port without channel and window adds "-1/-1" after its number.
        QStringList state = Column(2);
        state.append(QString::number(app.SelectedObjects()));
        for (int index = 0; index < app.Objects().size(); ++index) {
            state.append(QString::number(app.IsObjectObserved(index)));
        }
        // All ports are listed, not just 2 and 4, so a count that lands on a wrong port shows up
        // as a difference too.
        for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
            const auto window = windows.find(port);
            state.append(QStringLiteral("%1:%2/%3")
                             .arg(port)
                             .arg(ObservedCount(port))
                             .arg(window == windows.end() ? -1 : window->second->m_nRowCount));
        }
        return state;
    }
};

// Runs one of the page's mark actions the way the operator would: its shortcut with the focus
// in the list, its button, or its entry in the list's context menu.
void Trigger(CObservationPropertyPage* page, QAction* action, const QString& how) {
    // The values are "keys" and "button"; anything else takes the context menu.
    if (how == "keys") {
        page->m_pObjectList->setFocus();
        // The shortcut is read from the action and not written out here, so this way of triggering
        // follows a change of the key.
        const QKeyCombination keys = action->shortcut()[0];
        QTest::keyClick(page->m_pObjectList, keys.key(), keys.keyboardModifiers());
    } else if (how == "button") {
        // A button and its action are matched by their equal tooltips. If the texts differed, no
        // button would be clicked and the state would stay as it was.
        for (QPushButton* button : page->findChildren<QPushButton*>()) {
            if (button->toolTip() == action->toolTip()) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
    } else {
        // The handler is registered before the event is sent, because the menu may run its own
        // event loop and keep sendEvent() from returning until it closes.
        WhenShown<QMenu>([action](QMenu* menu) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
        QWidget* viewport = page->m_pObjectList->viewport();
        const QPoint at = viewport->rect().center();
        // The event carries the position twice, in viewport and in screen coordinates, as a real
        // right click would.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
    }
}

}  // namespace

class ObservationPageTest : public QObject {
    Q_OBJECT

private slots:
    void listIsReadFromTheFileEachTimeThePageIsShown() {
        Station station;
        QCOMPARE(station.Column(0), (QStringList{"3", "5", "9"}));
        QCOMPARE(station.Column(1), (QStringList{"Ввод 1", "Ввод 2", "ТП-9"}));
        QCOMPARE(station.Column(2), (QStringList{"", "", ""}));

        station.app.DeleteObject(0);
        QVERIFY(station.app.SaveObjects());
        station.sheet->m_pTabs->setCurrentIndex(0);
        // Still three rows: while the page is hidden the list is left alone, although the file
        // already holds two objects. The new content appears only when the tab is shown again.
        QCOMPARE(station.page->m_pObjectList->rowCount(), 3);
        station.sheet->m_pTabs->setCurrentIndex(kObservationTab);
        QCOMPARE(station.Column(0), (QStringList{"5", "9"}));

        // A missing file empties the list without a message; an operator switching tabs is not
        // interrupted by it.
        QVERIFY(QFile::remove(objects_file::kFileName));
        MessageCollector messages;
        station.sheet->m_pTabs->setCurrentIndex(0);
        station.sheet->m_pTabs->setCurrentIndex(kObservationTab);
        QCOMPARE(station.page->m_pObjectList->rowCount(), 0);
        QVERIFY(messages.Texts().isEmpty());
    }

    // The four rows cover a double-click on each column while idle and one on the choice column
    // while busy; only the idle click on column 2 may mark.
    void onlyTheChoiceColumnToggles_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("marked");
        QTest::newRow("index") << 0 << false << false;
        QTest::newRow("name") << 1 << false << false;
        QTest::newRow("choice") << 2 << false << true;
        QTest::newRow("choice while busy") << 2 << true << false;
    }

    void onlyTheChoiceColumnToggles() {
        QFETCH(int, column);
        QFETCH(bool, busy);
        QFETCH(bool, marked);
        Station station;
        if (busy) {
            station.app.IncrementActiveThreads();
        }
        DoubleClickCell(station.page->m_pObjectList, 0, column);
        QCOMPARE(CellText(station.page->m_pObjectList, 0, 2), marked ? "V" : "");
        QCOMPARE(station.app.IsObjectObserved(0), int(marked));
        QCOMPARE(station.app.SelectedObjects(), int(marked));
        // Without a mark the expected value is -1 and not 0: a refused click must not even create
        // the channel for port 4.
        QCOMPARE(station.ObservedCount(4), marked ? 1 : -1);
    }

    // Space or Enter on the "Выбор" cell marks as a double-click does; on other cells they
    // change nothing.
    void keyboardMarksOnTheChoiceCell() {
        Station station;
        QTableWidget* list = station.page->m_pObjectList;
        list->setFocus();
        // The walk starts on the name cell of row 1, where Space must do nothing. Right reaches
        // the choice cell and Space marks it; Down moves to row 2, where the first Enter marks and
        // the second takes the mark back, leaving one object selected.
        list->setCurrentCell(1, 1);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(station.Column(2), (QStringList{"", "", ""}));
        QTest::keyClick(list, Qt::Key_Right);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(station.Column(2), (QStringList{"", "V", ""}));
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(station.Column(2), (QStringList{"", "V", "V"}));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(station.Column(2), (QStringList{"", "V", ""}));
        QCOMPARE(station.app.SelectedObjects(), 1);
    }

    // An operator's window (the page alone) shows all the list's columns, scroll bar and all.
    void everyColumnIsInView() {
        TempWorkDir dir;
        CMainApp app;
        // Forty rows are more than the list can show at once, which forces the vertical scroll bar
        // to appear and take width from the columns.
        for (int i = 0; i < 40; ++i) {
            app.AddObject(1, i % 32, QStringLiteral("Ячейка %1").arg(i));
        }
        QVERIFY(app.SaveObjects());
        app.SetCurrentUser(QString(), 2);
        std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        sheet->show();
        QTableWidget* list = sheet->ObservationPage()->m_pObjectList;
        QCOMPARE(list->rowCount(), 40);
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        // A maximum of 0 means that there is nothing to scroll sideways, so every column fits
        // beside the vertical bar.
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    }

    void marksCountPerPortAndToggleBack() {
        Station station;
        QTableWidget* list = station.page->m_pObjectList;
        DoubleClickCell(list, 0, 2);
        DoubleClickCell(list, 1, 2);
        DoubleClickCell(list, 2, 2);
        QCOMPARE(station.Column(2), (QStringList{"V", "V", "V"}));
        QCOMPARE(station.app.SelectedObjects(), 3);
        QCOMPARE(station.ObservedCount(4), 2);
        QCOMPARE(station.ObservedCount(2), 1);
        // Three marks but two windows: objects 3 and 5 share the one for port 4, whose row count
        // is 2.
        QCOMPARE(station.windows.size(), std::size_t(2));
        QCOMPARE(station.windows[4]->m_nRowCount, 2);
        QCOMPARE(station.page->AlarmWindow(4), station.windows[4].get());

        // Unmarking row 1 lowers the counts of port 4 from 2 to 1 and leaves the number of windows
        // alone; a window is not removed or made anew for it.
        DoubleClickCell(list, 1, 2);
        QCOMPARE(station.Column(2), (QStringList{"V", "", "V"}));
        QCOMPARE(station.app.SelectedObjects(), 2);
        QCOMPARE(station.ObservedCount(4), 1);
        QCOMPARE(station.windows[4]->m_nRowCount, 1);
        QCOMPARE(station.windows.size(), std::size_t(2));

        // The marks live in the context list: showing the page again keeps them.
        station.sheet->m_pTabs->setCurrentIndex(0);
        station.sheet->m_pTabs->setCurrentIndex(kObservationTab);
        QCOMPARE(station.Column(2), (QStringList{"V", "", "V"}));
    }

    void aMarkLandsOnTheObjectOfItsRowAfterUnsavedEdits() {
        Station station;
        // Unsaved on the objects page: object 3 deleted, a new one appended.
        station.app.DeleteObject(0);
        // The page still lists 3, 5 and 9 from the file, while the application now holds 5, 9 and
        // the new object. Row numbers and indices no longer match, so a mark has to find its
        // object by number.
        station.app.AddObject(6, 2, "Новый");
        station.sheet->m_pTabs->setCurrentIndex(0);
        station.sheet->m_pTabs->setCurrentIndex(kObservationTab);

        DoubleClickCell(station.page->m_pObjectList, 1, 2);  // object 5
        // Row 1 must mark index 0, which is object 5. Taking the row number as the index would
        // have marked object 9 instead.
        QCOMPARE(station.app.IsObjectObserved(0), 1);
        QCOMPARE(station.app.GetObjectId(0), 5);
        QCOMPARE(station.app.IsObjectObserved(1), 0);
        QCOMPARE(station.app.IsObjectObserved(2), 0);

        // Object 3 is gone from the list: its row marks nothing.
        DoubleClickCell(station.page->m_pObjectList, 0, 2);
        QCOMPARE(CellText(station.page->m_pObjectList, 0, 2), QString());
        QCOMPARE(station.app.SelectedObjects(), 1);
    }

    // Marking many at once ends exactly where marking each row by double-click ends: same
    // marks, counts and alarm window rows, nothing counted twice, nothing while busy.
    void markingManyIsMarkingEach_data() {
        // The columns are the way of triggering, the action, the rows marked beforehand, the
        // current row, whether the application is busy, and the rows marked at the end. Six cases
        // for each of three ways make eighteen runs.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QList<int>>("after");
        for (const QString how : {"keys", "button", "menu"}) {
            // Starts a row, fills in its first column and returns the address of the row, since an
            // auto return type would drop the reference and try to copy it. The callers
            // dereference it and stream the remaining columns.
            const auto row = [&how](const char* name) {
                return &(QTest::newRow(qPrintable(how + ": " + name)) << how);
            };
            *row("all") << "all" << QList<int>{1} << 0 << false << QList<int>{0, 1, 2};
            *row("clear") << "clear" << QList<int>{0, 2} << 0 << false << QList<int>{};
            *row("port of row 0") << "port" << QList<int>{} << 0 << false << QList<int>{0, 1};
            *row("port, one marked")
                << "port" << QList<int>{1, 2} << 0 << false << QList<int>{0, 1, 2};
            *row("port all marked: unmarked")
                << "port" << QList<int>{0, 1, 2} << 1 << false << QList<int>{2};
            *row("all while busy") << "all" << QList<int>{2} << 0 << true << QList<int>{2};
        }
    }

    void markingManyIsMarkingEach() {
        QFETCH(QString, how);
        QFETCH(QString, what);
        QFETCH(QList<int>, before);
        QFETCH(int, current);
        QFETCH(bool, busy);
        QFETCH(QList<int>, after);
        Station station;
        // The second station reaches the expected end by double-clicks alone, so the bulk action
        // is measured against single marks and not against numbers written down here.
        Station reference;
        for (Station* s : {&station, &reference}) {
            for (int row : before) {
                DoubleClickCell(s->page->m_pObjectList, row, 2);
            }
        }
        // The reference gets there one double-click per row that changes.
        for (int row = 0; row < 3; ++row) {
            // Only rows that differ between start and end are clicked, because a double-click
            // toggles. With 0, 1 and 2 marked before and only 2 after, rows 0 and 1 are clicked
            // once each.
            if (before.contains(row) != after.contains(row)) {
                DoubleClickCell(reference.page->m_pObjectList, row, 2);
            }
        }
        // The current row chooses the port for the port action: row 0 or 1 means port 4, so object
        // 9 on port 2 keeps its mark or lack of one.
        station.page->m_pObjectList->setCurrentCell(current, 1);
        if (busy) {
            // The station becomes busy only now, after the starting marks are set, as a busy
            // application would have refused those double-clicks as well.
            station.app.IncrementActiveThreads();
        }
        CObservationPropertyPage* page = station.page;
        QAction* action = what == "all"     ? page->m_pMarkAllAction
                          : what == "clear" ? page->m_pUnmarkAllAction
                                            : page->m_pMarkPortAction;
        Trigger(page, action, how);
        // The comparison is retried while events are processed, so an action that comes through
        // the menu's event loop has time to take effect.
        QTRY_COMPARE(station.MarkState(), reference.MarkState());
        if (busy) {
            station.app.DecrementActiveThreads();
        }
    }

    // Right after login the page's keys work: the keyboard is in the list, not on the tabs.
    void theMarkKeysWorkRightAfterLogin() {
        TempWorkDir dir;
        CMainApp app;
        for (int i = 0; i < 3; ++i) {
            app.AddObject(1, i, QStringLiteral("Ячейка %1").arg(i));
        }
        QVERIFY(app.SaveObjects());
        app.SetCurrentUser(QString(), 2);
        std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        sheet->show();
        sheet->activateWindow();
        // Qt reports a focus widget only for the active window, so the check below has to wait for
        // the activation.
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        CObservationPropertyPage* page = sheet->ObservationPage();
        QCOMPARE(QApplication::focusWidget(), page->m_pObjectList);
        // The key goes to whatever has the focus, not to the list by name; if the tabs had it,
        // nothing would be marked.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(app.SelectedObjects(), 3);
    }

    void markActionsSayTheirKeys() {
        Station station;
        CObservationPropertyPage* page = station.page;
        // The full texts are fixed here, shortcut included, so a changed key must be followed in
        // the tooltip. Trigger also depends on button and action sharing this text.
        QCOMPARE(page->m_pMarkAll->toolTip(), "Выбрать все объекты (Ctrl+A)");
        QCOMPARE(page->m_pUnmarkAll->toolTip(), "Снять выбор со всех объектов (Ctrl+Shift+A)");
        QCOMPARE(page->m_pMarkPort->toolTip(), "Выбрать объекты порта текущей строки (Ctrl+P)");
    }

    // "Журнал" opens one window per marked unit: above 20 the operator is asked first, and
    // a "no" leaves everything as it was.
    void manyWindowsAreOpenedOnlyWhenTheOperatorAgrees_data() {
        // The rows sit on both sides of the limit: 20 windows open without a question, 21 need an
        // answer, and the answer decides between none and all of them. An empty answer means that
        // no question is expected.
        QTest::addColumn<int>("objects");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("opened");
        QTest::newRow("20: not asked") << 20 << "" << 20;
        QTest::newRow("21: declined") << 21 << "Нет" << 0;
        QTest::newRow("21: accepted") << 21 << "Да" << 21;
    }

    void manyWindowsAreOpenedOnlyWhenTheOperatorAgrees() {
        QFETCH(int, objects);
        QFETCH(QString, answer);
        QFETCH(int, opened);
        TempWorkDir dir;
        CMainApp app;
        for (int i = 0; i < objects; ++i) {
            app.AddObject(1, i, QStringLiteral("Ячейка %1").arg(i));
        }
        QVERIFY(app.SaveObjects());
        // COM1 is a device that is not there: the command ends at once, its windows open.
        dir.WriteFile("Tavolin_01.ports", "COM1=" + dir.FilePath("gone").toUtf8() + "\n");
        // The port map has to read the file just written, so that COM1 leads to the missing path
        // before the command uses it.
        platform::PortMap::Reload();
        app.SetCurrentUser(QString(), 1);
        MessageCollector messages;
        std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        sheet->show();
        sheet->m_pTabs->setCurrentIndex(kObservationTab);
        CObservationPropertyPage* page = sheet->ObservationPage();
        QTest::keyClick(page->m_pObjectList, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(app.SelectedObjects(), objects);

        QString asked;
        // The handler is registered only when a question is expected, and it copies the text
        // first, so that it can still be compared once the box has closed.
        if (!answer.isEmpty()) {
            WhenModal<QMessageBox>([&asked, answer](QMessageBox* box) {
                asked = box->text();
                for (QAbstractButton* button : box->buttons()) {
                    // The button is found by its caption, so the test also depends on the box
                    // showing "Да" and "Нет" in Russian.
                    if (button->text() == answer) {
                        QTest::mouseClick(button, Qt::LeftButton);
                    }
                }
            });
        }
        QTest::mouseClick(page->m_pJournal, Qt::LeftButton);
        // The command goes on after the click has returned. Both conditions must hold before
        // windows and messages are counted, or the counts could be taken too early.
        QTRY_VERIFY(!page->IsCommandRunning() && !app.IsBusy());
        QCOMPARE(asked, answer.isEmpty() ? QString()
                                         : QStringLiteral("Команда откроет 21 окно. Продолжить?"));
        int open = 0;
        for (CLogFileBrowseDialog* browser : page->m_arrLogFileBrowsers) {
            // Entries may be null, so the pointer is tested before isVisible(); each open window
            // adds 1.
            open += browser && browser->isVisible();
        }
        QCOMPARE(open, opened);
        // Declined: nothing ran, so nothing failed to open either.
        QCOMPARE(messages.Texts().isEmpty(), opened == 0);
        platform::PortMap::Reload();
    }

    void deletingAMarkedObjectTakesItsMarkBack() {
        Station station;
        // Rows 0 and 1 are both on port 4, so its count stands at 2 before one of the two objects
        // is deleted.
        DoubleClickCell(station.page->m_pObjectList, 0, 2);
        DoubleClickCell(station.page->m_pObjectList, 1, 2);
        station.sheet->m_pTabs->setCurrentIndex(kObjectsTab);
        auto* objects = qobject_cast<CListPropertyPage*>(station.sheet->m_pTabs->widget(1));
        ClickCell(objects->m_pList, 1, 0);
        QTest::mouseClick(objects->m_pDelete, Qt::LeftButton);
        QCOMPARE(station.app.Objects().size(), 2);
        // Deleting a marked object has to lower the total, the channel count and the alarm window
        // rows together, each from 2 to 1.
        QCOMPARE(station.app.SelectedObjects(), 1);
        QCOMPARE(station.ObservedCount(4), 1);
        QCOMPARE(station.windows[4]->m_nRowCount, 1);
        // An unmarked one changes no counter.
        ClickCell(objects->m_pList, 1, 0);
        // Row 1 is now object 9, which moved up after the first deletion and was never marked, so
        // the total and the count of port 4 both stay at 1.
        QTest::mouseClick(objects->m_pDelete, Qt::LeftButton);
        QCOMPARE(station.app.SelectedObjects(), 1);
        QCOMPARE(station.ObservedCount(4), 1);
    }
};

QTEST_MAIN(ObservationPageTest)
#include "test_observation_page.moc"
