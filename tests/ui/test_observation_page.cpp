#include "app/CMainApp.h"
#include "data/ObjectsFile.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"
#include "ui/Workstation.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

using namespace uitest;

namespace {

constexpr int kObjectsTab = 1;
constexpr int kObservationTab = 2;

// Objects 3 and 5 on port 4 and object 9 on port 2, saved and loaded; an administrator's
// main window on the observation page, with alarm window objects that count their rows.
struct Station {
    TempWorkDir dir;
    CMainApp app;
    std::map<int, std::unique_ptr<RecordingAlarmWindow>> windows;
    std::unique_ptr<CTavolinPropertySheet> sheet;
    CObservationPropertyPage* page = nullptr;

    Station() {
        CMainApp writer;
        for (auto [port, id, name] :
             {std::tuple{4, 3, "Ввод 1"}, {4, 5, "Ввод 2"}, {2, 9, "ТП-9"}}) {
            writer.m_arrObjects[writer.AddObject(port, 1, name)].nId = id;
        }
        QVERIFY(writer.SaveObjects());
        QVERIFY(app.LoadObjects());
        app.m_fnCreateAlarmWindow = [this](int port) {
            windows[port] = std::make_unique<RecordingAlarmWindow>(port);
            return windows[port].get();
        };
        app.m_nUserGroup = 1;
        sheet = ui::BuildMainWindow(app);
        page = app.m_pObservationPage;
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

    int ObservedCount(int port) const {
        return app.m_pPortChannels[port] ? app.m_pPortChannels[port]->m_nObservedCount.load() : -1;
    }
};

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
        QCOMPARE(station.page->m_pObjectList->rowCount(), 3);
        station.sheet->m_pTabs->setCurrentIndex(kObservationTab);
        QCOMPARE(station.Column(0), (QStringList{"5", "9"}));

        QVERIFY(QFile::remove(objects_file::kFileName));
        MessageCollector messages;
        station.sheet->m_pTabs->setCurrentIndex(0);
        station.sheet->m_pTabs->setCurrentIndex(kObservationTab);
        QCOMPARE(station.page->m_pObjectList->rowCount(), 0);
        QVERIFY(messages.Texts().isEmpty());
    }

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
        QCOMPARE(station.app.m_nSelectedObjects, int(marked));
        QCOMPARE(station.ObservedCount(4), marked ? 1 : -1);
    }

    // Space or Enter on the "Выбор" cell marks as a double-click does; on other cells they
    // change nothing.
    void keyboardMarksOnTheChoiceCell() {
        Station station;
        QTableWidget* list = station.page->m_pObjectList;
        list->setFocus();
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
        QCOMPARE(station.app.m_nSelectedObjects, 1);
    }

    // An operator's window (the page alone) shows all the list's columns, scroll bar and all.
    void everyColumnIsInView() {
        TempWorkDir dir;
        CMainApp app;
        for (int i = 0; i < 40; ++i) {
            app.AddObject(1, i % 32, QStringLiteral("Ячейка %1").arg(i));
        }
        QVERIFY(app.SaveObjects());
        app.m_nUserGroup = 2;
        std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        sheet->show();
        QTableWidget* list = app.m_pObservationPage->m_pObjectList;
        QCOMPARE(list->rowCount(), 40);
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    }

    void marksCountPerPortAndToggleBack() {
        Station station;
        QTableWidget* list = station.page->m_pObjectList;
        DoubleClickCell(list, 0, 2);
        DoubleClickCell(list, 1, 2);
        DoubleClickCell(list, 2, 2);
        QCOMPARE(station.Column(2), (QStringList{"V", "V", "V"}));
        QCOMPARE(station.app.m_nSelectedObjects, 3);
        QCOMPARE(station.ObservedCount(4), 2);
        QCOMPARE(station.ObservedCount(2), 1);
        QCOMPARE(station.windows.size(), std::size_t(2));
        QCOMPARE(station.windows[4]->m_nRowCount, 2);
        QCOMPARE(station.page->AlarmWindow(4), station.windows[4].get());

        DoubleClickCell(list, 1, 2);
        QCOMPARE(station.Column(2), (QStringList{"V", "", "V"}));
        QCOMPARE(station.app.m_nSelectedObjects, 2);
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
        station.app.AddObject(6, 2, "Новый");
        station.sheet->m_pTabs->setCurrentIndex(0);
        station.sheet->m_pTabs->setCurrentIndex(kObservationTab);

        DoubleClickCell(station.page->m_pObjectList, 1, 2);  // object 5
        QCOMPARE(station.app.IsObjectObserved(0), 1);
        QCOMPARE(station.app.GetObjectId(0), 5);
        QCOMPARE(station.app.IsObjectObserved(1), 0);
        QCOMPARE(station.app.IsObjectObserved(2), 0);

        // Object 3 is gone from the list: its row marks nothing.
        DoubleClickCell(station.page->m_pObjectList, 0, 2);
        QCOMPARE(CellText(station.page->m_pObjectList, 0, 2), QString());
        QCOMPARE(station.app.m_nSelectedObjects, 1);
    }

    void deletingAMarkedObjectTakesItsMarkBack() {
        Station station;
        DoubleClickCell(station.page->m_pObjectList, 0, 2);
        DoubleClickCell(station.page->m_pObjectList, 1, 2);
        station.sheet->m_pTabs->setCurrentIndex(kObjectsTab);
        auto* objects = qobject_cast<CListPropertyPage*>(station.sheet->m_pTabs->widget(1));
        ClickCell(objects->m_pList, 1, 0);
        QTest::mouseClick(objects->m_pDelete, Qt::LeftButton);
        QCOMPARE(station.app.m_arrObjects.size(), 2);
        QCOMPARE(station.app.m_nSelectedObjects, 1);
        QCOMPARE(station.ObservedCount(4), 1);
        QCOMPARE(station.windows[4]->m_nRowCount, 1);
        // An unmarked one changes no counter.
        ClickCell(objects->m_pList, 1, 0);
        QTest::mouseClick(objects->m_pDelete, Qt::LeftButton);
        QCOMPARE(station.app.m_nSelectedObjects, 1);
        QCOMPARE(station.ObservedCount(4), 1);
    }
};

QTEST_MAIN(ObservationPageTest)
#include "test_observation_page.moc"
