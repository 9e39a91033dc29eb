/*
 * Tests the overview grid that shows each port as a row and each unit as a cell, from the pure
 * functions that choose a cell's text and colours up to a station polling a simulator.
 * OverviewStation drives the real windows through the observation page, so replies, alarms and
 * lost lines reach the grid as they do in use. OverviewOnScreen feeds rows in by hand, which lets
 * a full station be laid out for a given screen size without any unit. Ports are counted from 1,
 * while unit positions and grid rows and columns are counted from 0. The last test closes and
 * rebuilds the main window to check that the window layout is kept.
 */
#include "app/CMainApp.h"
#include "comm/Protocol.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/StationWindow.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AlarmWindowOwner.h"
#include "ui/CAlarmDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/LineOverview.h"
#include "ui/Workstation.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QtTest>
#include <memory>

using namespace uitest;
using line_overview::CellKind;

namespace {

constexpr int kTimeout = 10000;

// Units 1 and 2 on COM1 (objects 3 and 5), unit 5 on COM2 (object 9).
struct OverviewStation : StationWindow {
    OverviewStation()
        : StationWindow(R"({"lines": [
                {"name": "COM1", "port": 1, "units": [{"address": 1}, {"address": 2}]},
                {"name": "COM2", "port": 2, "units": [{"address": 5}]}]})",
                        QStringLiteral("night"), QStringLiteral("Secret2"), 2, AlarmWindows::Real) {
    }

    // Marks the three objects and starts polling through the page's own controls, as an operator
    // would. A second call on the same station comes after "unmark all", so that the double clicks
    // again meet unmarked rows.
    void StartPollingAll() {
        for (int row = 0; row < 3; ++row) {
            DoubleClickCell(page->m_pObjectList, row, CObservationPropertyPage::kMarkColumn);
        }
        QTest::mouseClick(page->m_pStartPolling, Qt::LeftButton);
    }

    // Asks each existing channel to stop before waiting, so the ports wind down side by side.
    // Ports without a channel give null and are passed over. The wait processes events until the
    // count of active threads is zero.
    void StopPolling() {
        for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
            if (CPortChannel* channel = app.Channel(port)) {
                channel->StopPolling();
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.ActiveThreads(), 0, 20000);
    }

    // The page owns the dialog, so the pointer is good only as long as the page. After the main
    // window is rebuilt it has to be fetched again.
    CLineOverviewDialog* Overview() const { return page->m_pLineOverview.get(); }
};

// Sets just the fields these tests vary; the others keep their defaults.
StateRow Row(int id, const QString& state, int eventCode, bool linkFault, bool degraded) {
    StateRow row;
    row.nId = id;
    row.strState = state;
    row.nEventCode = eventCode;
    row.bLinkFault = linkFault;
    row.link.bDegraded = degraded;
    return row;
}

}  // namespace

// An overview with no units yet, on a screen of the given size.
struct OverviewOnScreen {
    explicit OverviewOnScreen(QSize screen) { overview.SetScreenArea(QRect(QPoint(0, 0), screen)); }
    // The overview refers to the application and so is declared after it: it is built later and
    // destroyed earlier. The constructor body above runs once all three members exist.
    TempWorkDir dir;
    CMainApp app;
    CLineOverviewDialog overview{app, nullptr};
};

class LineOverviewTest : public QObject {
    Q_OBJECT

private slots:
    // A cell's text has three parts divided by line breaks: object id, state and mark. With no
    // mark the last part is empty but its break stays, as in "3\nНорм\n". A unit not heard yet
    // shows a single dot instead. The enums travel through the table as int and are cast back in
    // the test.
    void aCellSaysItsStateAndMarkInWords_data() {
        QTest::addColumn<StateRow>("row");
        QTest::addColumn<int>("mark");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attention");
        using M = alarms::RowMark;
        QTest::newRow("not heard yet")
            << StateRow() << int(M::None) << int(CellKind::Waiting) << QStringLiteral("·") << false;
        QTest::newRow("healthy") << Row(3, "Норм", 0, false, false) << int(M::None)
                                 << int(CellKind::Quiet) << QStringLiteral("3\nНорм\n") << false;
        QTest::newRow("degraded link")
            << Row(3, "Норм", 0, false, true) << int(M::None) << int(CellKind::Degraded)
            << QStringLiteral("3\nНорм\n") << false;
        // In this table only the New mark demands attention. The same alarm, once acknowledged or
        // shelved, keeps its kind and loses the demand.
        QTest::newRow("new alarm")
            << Row(5, "Авария", 3, false, false) << int(M::New) << int(CellKind::Alarm)
            << QStringLiteral("5\nАвария\n● новая") << true;
        QTest::newRow("acknowledged alarm")
            << Row(5, "Авария", 3, false, false) << int(M::Acknowledged) << int(CellKind::Alarm)
            << QStringLiteral("5\nАвария\nквит.") << false;
        // A lost unit whose link was also degraded is a communication alarm, not amber.
        QTest::newRow("no link") << Row(9, "Нет связи", 0, true, true) << int(M::New)
                                 << int(CellKind::LinkAlarm)
                                 << QStringLiteral("9\nНет связи\n● новая") << true;
        // The kind follows the present state, so a unit that is back to normal is Quiet even
        // though its alarm was not acknowledged; only the text tells of it.
        QTest::newRow("cleared unacknowledged")
            << Row(9, "Норм", 0, false, false) << int(M::ClearedUnacknowledged)
            << int(CellKind::Quiet) << QStringLiteral("9\nНорм\nснята") << false;
        QTest::newRow("shelved alarm")
            << Row(5, "Авария", 3, false, false) << int(M::Shelved) << int(CellKind::Alarm)
            << QStringLiteral("5\nАвария\nотложена") << false;
    }

    void aCellSaysItsStateAndMarkInWords() {
        QFETCH(StateRow, row);
        QFETCH(int, mark);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, attention);
        const line_overview::Cell cell = line_overview::CellOf(row, alarms::RowMark(mark));
        QCOMPARE(int(cell.kind), kind);
        QCOMPARE(cell.text, text);
        QCOMPARE(cell.bDemandsAttention, attention);
        // Equal colours would make the text invisible.
        QVERIFY(cell.background != cell.foreground);
    }

    void kindsNeverShareABackground() {
        const QList<StateRow> rows{
            StateRow(), Row(1, "Норм", 0, false, false), Row(1, "Норм", 0, false, true),
            Row(1, "Авария", 3, false, false), Row(1, "Нет связи", 0, true, false)};
        // The set drops duplicates, so its size equals the number of rows only if all five
        // backgrounds differ.
        QSet<QRgb> backgrounds;
        for (const StateRow& row : rows) {
            backgrounds.insert(line_overview::CellOf(row, alarms::RowMark::None).background.rgb());
        }
        QCOMPARE(backgrounds.size(), rows.size());
        // Shelved is told apart from every state it covers.
        const QRgb shelved =
            line_overview::CellOf(rows[3], alarms::RowMark::Shelved).background.rgb();
        // The row used is the plain alarm, whose own background is in the set too, so shelving
        // must change the colour of that alarm as well.
        QVERIFY(!backgrounds.contains(shelved));
    }

    void theOverviewFollowsEveryPortAndOpensAUnitsWindow() {
        OverviewStation station;
        station.StartPollingAll();
        CLineOverviewDialog* overview = station.Overview();
        // A fixed area keeps the layout independent of the screen the test runs on.
        overview->SetScreenArea(QRect(0, 0, 1920, 1080));
        QTest::mouseClick(station.page->m_pLineOverviewButton, Qt::LeftButton);
        QVERIFY(overview->isVisible());
        QCOMPARE(overview->m_pGrid->rowCount(), 2);
        QCOMPARE(overview->PortOfGridRow(0), 1);
        QCOMPARE(overview->PortOfGridRow(1), 2);
        // The arguments are port and unit position: position 0 on COM2 is the unit with address 5,
        // shown by its object id 9.
        QTRY_COMPARE_WITH_TIMEOUT(overview->CellText(2, 0), QStringLiteral("9\nНорм\n"), kTimeout);

        // The simulator raises event 3 at unit 2 of COM1. That is object 5 at position 1, so the
        // cell to watch is CellText(1, 1).
        QVERIFY(station.sim.Control("event COM1 2 3").startsWith("ok"));
        const QString alarm = QStringLiteral("5\n") + protocol::AlarmText(3);
        QTRY_COMPARE_WITH_TIMEOUT(overview->CellText(1, 1), alarm + QStringLiteral("\n● новая"),
                                  kTimeout);
        // The same cell addressed by grid row and column: port 1 is row 0, and position 1 is
        // column 1.
        QCOMPARE(overview->m_pGrid->item(0, 1)->background().color(), QColor(255, 0, 0));

        // Acknowledged in its window, the cell says so without waiting for the next reply.
        CAlarmDialog* window = station.page->m_apAlarmWnds[1].get();
        // The state list has one row per unit in the same order as the grid, so row 1 is object 5.
        window->m_pStateList->selectRow(1);
        QTest::mouseClick(window->m_pAcknowledge, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(overview->CellText(1, 1), alarm + QStringLiteral("\nквит."),
                                  kTimeout);

        // A lost line shows as lost.
        QVERIFY(station.sim.Control("unplug COM2").startsWith("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(
            overview->CellText(2, 0).startsWith(QStringLiteral("9\nНет связи")), kTimeout);

        // Enter on a cell brings up the unit's window with its row selected.
        window->m_pStateList->clearSelection();
        // The selection has been cleared and the window is minimized, so the checks below can pass
        // only if Enter restores the one and sets the other.
        window->showMinimized();
        overview->activateWindow();
        overview->m_pGrid->setFocus();
        overview->m_pGrid->setCurrentCell(0, 1);
        QTest::keyClick(overview->m_pGrid, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), kTimeout);
        const QModelIndexList selected = window->m_pStateList->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].row(), 1);

        // Polling stopped, the last "Норм" is greyed like every other cell of the port: it was
        // not heard now.
        // Each port's stop reaches the overview on its own, so each is waited for.
        const QColor quiet = overview->m_pGrid->item(0, 0)->background().color();
        // The colour kept in "quiet" was copied while COM1 was still polled; taken after the stop,
        // it would be the faded colour and the comparison below would prove nothing.
        station.StopPolling();
        const auto background = [overview](int row, int column) {
            return overview->m_pGrid->item(row, column)->background().color();
        };
        // The header text is the sign that the stop of this port has reached the overview.
        for (int row : {0, 1}) {
            QTRY_VERIFY_WITH_TIMEOUT(
                overview->m_pGrid->verticalHeaderItem(row)->text().contains("остановлен"),
                kTimeout);
        }
        // Before the stop these cells showed a normal unit, an acknowledged alarm and a lost unit.
        // They must now share one background, and it must differ from the live colour of the
        // normal unit.
        QTRY_VERIFY_WITH_TIMEOUT(background(0, 0) != quiet &&
                                     background(0, 1) == background(0, 0) &&
                                     background(1, 0) == background(0, 0),
                                 kTimeout);
    }

    // A full station (nine lines of 32 units) fits the screen whole at both desk sizes: every
    // cell in view without scrolling, also once a line is stopped and its header says so.
    void everyLineAndUnitFitsTheScreen_data() {
        // These sizes also serve the test of whole texts, whose data function calls this one.
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("1366x768") << QSize(1366, 768);
    }
    void everyLineAndUnitFitsTheScreen() {
        QFETCH(QSize, screen);
        OverviewOnScreen station(screen);
        CLineOverviewDialog& overview = station.overview;
        constexpr int kUnits = CLineOverviewDialog::kMaxUnitsOnLine;
        for (int port = 1; port <= 9; ++port) {
            // Rebuild sets the number of units on the port, and the rows are filled in after it.
            // The id is port * 100 + position, so port 3, position 7 gives 307; with 32 units to a
            // line no two ids are equal. Even positions show a mismatch with event code 4, odd
            // ones a lost link.
            overview.Rebuild(port, kUnits);
            for (int i = 0; i < kUnits; ++i) {
                overview.ShowRow(port, i,
                                 Row(port * 100 + i, i % 2 ? "Нет связи" : "Несоотв", i % 2 ? 0 : 4,
                                     i % 2, false));
            }
        }
        // Stopped before the window is shown, so the layout measured below includes the longer
        // header text.
        overview.ShowStopped(9);
        overview.show();
        // Sizes and cell positions are read only after the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&overview));
        const line_overview::GridShape& shape = overview.Shape();
        QVERIFY(shape.bFits);
        // The width and height of a widget leave out the window frame, so the allowance is added
        // to the height before it is compared with the screen.
        QVERIFY2(overview.width() <= screen.width() &&
                     overview.height() + CLineOverviewDialog::kFrameAllowance <= screen.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(overview.width()).arg(overview.height())));
        const QRect view = overview.m_pGrid->viewport()->rect();
        for (int port = 1; port <= 9; ++port) {
            for (int i = 0; i < kUnits; ++i) {
                // The point holds the column in x and the row in y, while the model index takes
                // the row first, hence the swapped order.
                const QPoint cell = overview.GridCellOf(port, i);
                const QRect rect = overview.m_pGrid->visualRect(
                    overview.m_pGrid->model()->index(cell.y(), cell.x()));
                QVERIFY2(view.contains(rect),
                         qPrintable(QStringLiteral("COM%1 unit %2").arg(port).arg(i)));
                // The id in the text shows that the cell belongs to this port and position, not
                // merely that some cell is in view.
                QVERIFY(overview.CellText(port, i).startsWith(QString::number(port * 100 + i)));
            }
        }
        QVERIFY(overview.m_pGrid->verticalHeaderItem(overview.GridCellOf(9, 0).y())
                    ->text()
                    .contains(QStringLiteral("остановлен")));
    }

    // In a flood every cell is a new alarm, drawn bold: its text is still shown whole, the
    // widest state wrapped onto a line of its own rather than cut.
    void everyCellsTextIsShownWhole_data() { everyLineAndUnitFitsTheScreen_data(); }
    void everyCellsTextIsShownWhole() {
        QFETCH(QSize, screen);
        OverviewOnScreen station(screen);
        CMainApp& app = station.app;
        CLineOverviewDialog& overview = station.overview;
        constexpr int kUnits = CLineOverviewDialog::kMaxUnitsOnLine;
        const QList<StateRow> kinds{Row(0, "Нет связи", 0, true, false),
                                    Row(0, "Несоотв", 1, false, false),
                                    Row(0, "Авария", 3, false, false)};
        for (int port = 1; port <= 9; ++port) {
            overview.Rebuild(port, kUnits);
            for (int i = 0; i < kUnits; ++i) {
                // The kinds change from cell to cell and shift by one from port to port, so each
                // line holds all three. At port 1, position 0 the index is 1, the mismatch; at
                // position 2 it is 0, the lost link.
                StateRow row = kinds[(port + i) % kinds.size()];
                row.nId = port * 100 + i;
                // The alarm list has to know the row before it is shown: ShowRow is handed no
                // mark, and the cell must come out as a new alarm.
                app.Alarms().Observe(port, row);
                overview.ShowRow(port, i, row);
            }
        }
        overview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overview));
        QTableWidget* grid = overview.m_pGrid;
        // The margin the item view keeps on each side of a cell's text.
        const int margin =
            grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
        for (int port = 1; port <= 9; ++port) {
            for (int i = 0; i < kUnits; ++i) {
                const QPoint cell = overview.GridCellOf(port, i);
                const QTableWidgetItem* item = grid->item(cell.y(), cell.x());
                // A bold font takes more room than a plain one. If a cell were not bold, the
                // measurement below would pass on an easier case than the flood it is meant for.
                QVERIFY(item && item->font().bold());
                const QRect shown = grid->visualRect(grid->model()->index(cell.y(), cell.x()));
                // The text is laid out in the width left after both margins, with word wrap. The
                // height of 1000 is only a generous limit, so the result is the height the wrapped
                // text really needs, which is then compared with the height of the cell.
                const QRect needed =
                    QFontMetrics(item->font())
                        .boundingRect(QRect(0, 0, shown.width() - 2 * margin, 1000),
                                      Qt::AlignCenter | Qt::TextWordWrap, item->text());
                QVERIFY2(needed.height() <= shown.height(),
                         qPrintable(
                             QStringLiteral("COM%1 unit %2: %3 needs %4 px, has %5")
                                 .arg(port)
                                 .arg(i)
                                 .arg(item->text().replace(QLatin1Char('\n'), QLatin1String(" / ")))
                                 .arg(needed.height())
                                 .arg(shown.height())));
            }
        }
    }

    // A cell brings up its unit through the page that keeps the overview, and through nothing
    // once the page's widget is gone.
    void aCellAsksItsPageAsLongAsThePageLives() {
        // A page that records the requests to show a unit and answers the other calls with
        // nothing. Its widget is a separate object, so it can be destroyed while the page itself
        // lives on.
        struct Page : IAlarmWindowOwner {
            std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
            QList<QPair<int, int>> shown;
            QWidget* OwnerWidget() override { return widget.get(); }
            void ShowUnitRow(int port, int id) override { shown.append({port, id}); }
            void ShowAlarmSummary() override {}
            void HideAlarmWindow(int) override {}
            bool AnnounceDockedPort(int) override { return false; }
            bool StopPolling(int) override { return false; }
            void OnPollingEnded() override {}
        };
        TempWorkDir dir;
        CMainApp app;
        Page page;
        CLineOverviewDialog overview(app, &page);
        // Port 4 gets two units and only the second is filled, with object 17. The request
        // recorded below must carry port and object id, not the grid position that was opened.
        overview.Rebuild(4, 2);
        overview.ShowRow(4, 1, Row(17, "Норм", 0, false, false));
        const QPoint cell = overview.GridCellOf(4, 1);
        overview.OpenCell(cell.y(), cell.x());
        QCOMPARE(page.shown, (QList<QPair<int, int>>{{4, 17}}));
        page.widget.reset();
        // The grid still holds the cell, so opening it is a valid request; it must simply lead
        // nowhere. The count staying at 1 shows that the page was not asked again.
        overview.OpenCell(cell.y(), cell.x());
        QCOMPARE(page.shown.size(), 1);
    }

    void aStoppedPortsCellsAreFadedWhateverTheyShowed() {
        const QList<StateRow> rows{Row(1, "Норм", 0, false, false), Row(1, "Норм", 0, false, true),
                                   Row(1, "Авария", 3, false, false),
                                   Row(1, "Нет связи", 0, true, false)};
        QSet<QRgb> faded;
        for (const StateRow& row : rows) {
            // All rows carry the New mark, the one that demands attention while polling runs, so
            // the check below shows that fading takes the demand away.
            const line_overview::Cell live = line_overview::CellOf(row, alarms::RowMark::New);
            const line_overview::Cell cell = line_overview::Faded(live);
            QCOMPARE(cell.text, live.text);
            QVERIFY(!cell.bDemandsAttention);
            QVERIFY(cell.background != live.background);
            faded.insert(cell.background.rgb());
        }
        // All four states fade to one background, so the colour of the text has to tell an alarm
        // from a quiet unit, as checked next.
        QCOMPARE(faded.size(), 1);
        // An alarm stays told from a quiet unit.
        QVERIFY(
            line_overview::Faded(line_overview::CellOf(rows[2], alarms::RowMark::None))
                .foreground !=
            line_overview::Faded(line_overview::CellOf(rows[0], alarms::RowMark::None)).foreground);
    }

    void theStationRemembersWhereItsWindowsWere() {
        OverviewStation station;
        station.StartPollingAll();
        QTest::mouseClick(station.page->m_pLineOverviewButton, Qt::LeftButton);
        // The alarm windows are indexed by port number, so this is the window of COM2.
        CAlarmDialog* window = station.page->m_apAlarmWnds[2].get();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), kTimeout);
        window->move(410, 330);
        // The position is read back because the window system may place the window elsewhere than
        // asked.
        const QPoint placed = window->pos();
        // All port threads have ended before the main window is destroyed.
        station.StopPolling();
        // The program ends: its page takes the layout along into the data folder.
        station.sheet.reset();
        // This store is opened on the file in the data folder, so it shows what the closing page
        // has saved and not what some window still remembers.
        WindowLayoutStore stored(
            station.app.DataFilePath(QString::fromLatin1(WindowLayoutStore::kFileName)));
        QVERIFY(stored.OverviewOpen());
        QVERIFY(!stored.AlarmWindowGeometry(2).isEmpty());

        // The next start of the workstation on this station.
        station.sheet = ui::BuildMainWindow(station.app);
        // The old page went with the old main window, so the pointer must be renewed before
        // anything uses it. The alarm windows are then installed for the new page, before the
        // window is shown.
        station.page = station.sheet->ObservationPage();
        ui::InstallAlarmWindows(station.app, station.page);
        station.sheet->show();
        // The layout says the overview was open, yet it stays hidden at the start; it comes back
        // only once polling has begun.
        QVERIFY(!station.Overview()->isVisible());
        // The marks of the first run are taken off and made anew, as after a restart.
        QTest::mouseClick(station.page->m_pUnmarkAll, Qt::LeftButton);
        station.StartPollingAll();
        QTRY_VERIFY_WITH_TIMEOUT(station.Overview()->isVisible(), kTimeout);
        CAlarmDialog* again = station.page->m_apAlarmWnds[2].get();
        QTRY_VERIFY_WITH_TIMEOUT(again->isVisible(), kTimeout);
        QCOMPARE(again->pos(), placed);

        // Put away, it stays away at the next start.
        station.Overview()->hide();
        // The same store object answered true before, so it reflects what is saved now, and hiding
        // the overview is saved at once, without closing the program.
        QVERIFY(!stored.OverviewOpen());
    }
};

QTEST_MAIN(LineOverviewTest)
#include "test_line_overview.moc"
