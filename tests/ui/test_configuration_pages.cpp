/*
 * Drives the configuration pages of the main window with mouse clicks and key presses, then checks
 * the table cells, the messages, the records in CMainApp and the files on disk. Most tests build a
 * Station, switch to a tab with Show, open an edit by clicking a cell and end it with Enter or
 * Escape. A Snapshot taken before the action tells whether the stored configuration changed. A
 * MessageCollector is created before the action whose messages it has to report. File checks use
 * relative names, so a TempWorkDir has to exist before anything is saved.
 */
#include "app/CMainApp.h"
#include "data/EventRule.h"
#include "data/ObjectsFile.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CInPlaceEdit.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"
#include "ui/Workstation.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

using namespace uitest;

namespace {

// These are positions in the sheet's tab widget, so they must follow the order in which the pages
// are added there. Index 2 is not used by these tests.
constexpr int kSettings = 0;
constexpr int kObjects = 1;
constexpr int kRules = 3;
constexpr int kUsers = 4;

// An administrator's main window over a small configuration: two objects, one rule and the
// accounts "admin" and "oper".
struct Station {
    // Members are destroyed in reverse order: the sheet goes first, then the application it was
    // built over, and the directory last. Reordering them would leave the window with a dead
    // application.
    TempWorkDir dir;
    CMainApp app;
    std::unique_ptr<CTavolinPropertySheet> sheet;

    Station() {
        // The first two arguments are the port and the address, so row 0 starts as port 1, address
        // 5 and row 1 as port 2, address 7.
        app.AddObject(1, 5, "Щит 1");
        app.AddObject(2, 7, "Щит 2");
        // Gives row 1 the identifier 7, so that identifiers and row numbers cannot be confused:
        // deleting row 0 must leave 7 in first place, and the next object created must get 8.
        app.SetObjectId(7, 1);
        app.AddRule(1, 2, "Дуга");
        // Legacy plain passwords: hashing is slow and none of these tests logs in.
        app.AppendAccount({"admin", "a1", 1});
        app.AppendAccount({"oper", "o2", 2});
        app.SetCurrentUser(QString(), 1);
        sheet = ui::BuildMainWindow(app);
        // A child widget reports isVisible() only while its window is shown, so without this call
        // the visibility checks on the edits would fail.
        sheet->show();
    }

    // Makes the page current before returning it, because widgets on a hidden tab are not visible
    // and EditCell would find no open edit there. The cast gives null for a page that is not a
    // CListPropertyPage.
    CListPropertyPage* Show(int index) {
        sheet->m_pTabs->setCurrentIndex(index);
        return qobject_cast<CListPropertyPage*>(sheet->m_pTabs->widget(index));
    }
};

// Holds its own copies of the three lists, so later changes in the application do not reach a
// snapshot already taken.
struct Snapshot {
    QList<ObservationObject> objects;
    QList<EventRule> rules;
    QList<UserAccount> users;
    explicit Snapshot(const CMainApp& app)
        : objects(app.Objects()), rules(app.Rules()), users(app.Users()) {}
    // The size check has to come before std::equal, which takes its length from the first list and
    // would read past the end of a shorter second one.
    bool operator==(const Snapshot& other) const {
        return rules == other.rules && users == other.users &&
               objects.size() == other.objects.size() &&
               std::equal(objects.begin(), objects.end(), other.objects.begin(),
                          [](const ObservationObject& a, const ObservationObject& b) {
                              // Objects are compared by their encoded record, with bObserved
                              // compared separately so that a change of that flag counts as well.
                              return EncodeObjectRecord(a) == EncodeObjectRecord(b) &&
                                     a.bObserved == b.bObserved;
                          });
    }
};

// Clicks the cell of the selected row, types the text over what the edit holds, and presses
// a key in the edit.
CInPlaceEdit* EditCell(CListPropertyPage* page, int row, int column, const QString& text,
                       Qt::Key key = Qt::Key_Return) {
    ClickCell(page->m_pList, row, column);
    // A page has an edit per editable column, so the right one is found by its column and by being
    // visible. If the click opened nothing, the result is null, which callers must check.
    for (CInPlaceEdit* edit : page->Edits()) {
        if (edit->Column() == column && edit->isVisible()) {
            edit->selectAll();
            // Clears the old text explicitly. Typing an empty string presses no keys, so without
            // this the rows that test an empty value would submit the old one.
            QTest::keyClick(edit, Qt::Key_Delete);
            TypeText(edit, text);
            QTest::keyClick(edit, key);
            return edit;
        }
    }
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row, here with a new Station each time.
class ConfigurationPagesTest : public QObject {
    Q_OBJECT

private slots:
    // The rows apply to row 0 of the fixture. An accepted value must differ from the stored one,
    // since cellEdits also requires the snapshot to change: port 9 replaces 1, and group 3
    // replaces 1.
    void cellEdits_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::addColumn<QString>("shown");    // the cell's text once stored

        // clang-format off
        const QString badPort = "Неправильный номер порта !";
        const QString badAddress = "Неправильный адрес объекта !";
        const QString badGroup = "Номер группы пользователя должен быть от 1 до 3";
        const QString taken = "Пользователь уже существует в БД ! Введите другое имя";
        // This text has 28 characters, one more than the 27 it mentions.
        const QString longName = "Название, которое длиннее 27";
        QTest::newRow("port 0") << kObjects << 1 << "0" << badPort << "";
        QTest::newRow("port 10") << kObjects << 1 << "10" << badPort << "";
        QTest::newRow("port x") << kObjects << 1 << "x" << badPort << "";
        QTest::newRow("port 9") << kObjects << 1 << "9" << "" << "9";
        // Leading digits are enough: "5x" is stored as 5, while "x" has none and gets the same
        // refusal as port 0.
        QTest::newRow("port 5x") << kObjects << 1 << "5x" << "" << "5";
        QTest::newRow("address 0") << kObjects << 2 << "0" << "" << "0";
        // 31 is the highest address accepted and 0 the lowest; the next two rows step just outside
        // at 32 and -1.
        QTest::newRow("address 31") << kObjects << 2 << "31" << "" << "31";
        QTest::newRow("address 32") << kObjects << 2 << "32" << badAddress << "";
        QTest::newRow("address -1") << kObjects << 2 << "-1" << badAddress << "";
        QTest::newRow("object name") << kObjects << 3 << "Ввод 2" << "" << "Ввод 2";
        QTest::newRow("object name empty") << kObjects << 3 << "" << "Незадано название объекта !" << "";
        // The expected text comes from ObjectNameProblem itself, so the row checks that the page
        // shows that message whatever its wording. The dereference relies on the name being one
        // the function rejects.
        QTest::newRow("object name too long") << kObjects << 3 << longName << *ObjectNameProblem(longName) << "";
        // The sign № exists in cp1251, so the check mark is the character that makes this name
        // unacceptable.
        QTest::newRow("object name outside cp1251") << kObjects << 3 << "Щит №1 ✓" << *ObjectNameProblem("Щит №1 ✓") << "";
        QTest::newRow("LS 3") << kRules << 1 << "3" << "" << "3";
        // An empty cell counts as 0 here, unlike an empty name, password or group, which is
        // refused. The fixture's rule has 1 in this column, so the change can be seen.
        QTest::newRow("LS empty is 0") << kRules << 1 << "" << "" << "0";
        QTest::newRow("LS 4") << kRules << 1 << "4" << "Неправильное значение ЛС !" << "";
        QTest::newRow("MTZ 0") << kRules << 2 << "0" << "" << "0";
        QTest::newRow("MTZ -1") << kRules << 2 << "-1" << "Неправильное значение МТЗ !" << "";
        QTest::newRow("message empty") << kRules << 3 << "" << "Незадан текст сообщения !" << "";
        QTest::newRow("message") << kRules << 3 << "Дуга; МТЗ" << "" << "Дуга; МТЗ";
        // The comma is refused although the semicolon in the row above is accepted.
        QTest::newRow("message with a comma") << kRules << 3 << "Дуга, МТЗ" << *rules_file::MessageProblem("Дуга, МТЗ") << "";
        QTest::newRow("user name") << kUsers << 0 << "Петров" << "" << "Петров";
        QTest::newRow("user name empty") << kUsers << 0 << "" << "Введите имя пользователя !" << "";
        // The name is compared without regard to case: "OPER" collides with the existing "oper".
        QTest::newRow("user name taken") << kUsers << 0 << "OPER" << taken << "";
        // The row being edited is not exempt from the check, so entering the name it already has
        // is refused too.
        QTest::newRow("user name its own") << kUsers << 0 << "admin" << taken << "";
        QTest::newRow("user name too long") << kUsers << 0 << "Иванов-Петров" << *accounts::NameProblem("Иванов-Петров") << "";
        QTest::newRow("password empty") << kUsers << 1 << "" << "Введите пароль пользователя !" << "";
        QTest::newRow("group 3") << kUsers << 2 << "3" << "" << "3";
        QTest::newRow("group 0") << kUsers << 2 << "0" << badGroup << "";
        QTest::newRow("group 4") << kUsers << 2 << "4" << badGroup << "";
        QTest::newRow("group empty") << kUsers << 2 << "" << "Введите номер группы пользователя !" << "";
        // clang-format on
    }

    void cellEdits() {
        QFETCH(int, page);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        Station station;
        CListPropertyPage* list = station.Show(page);
        const Snapshot before(station.app);
        MessageCollector messages;

        CInPlaceEdit* edit = EditCell(list, 0, column, text);
        QVERIFY(edit);
        if (message.isEmpty()) {
            QVERIFY(messages.Texts().isEmpty());
            QVERIFY(!edit->isVisible());
            QCOMPARE(CellText(list->m_pList, 0, column), shown);
            // Comparing the records as well as the cell proves that the value reached the
            // application and was not merely drawn in the table.
            QVERIFY(!(Snapshot(station.app) == before));
        } else {
            QCOMPARE(messages.Texts(), QStringList{message});
            // A refused edit stays open with the typed text intact, so the operator can correct
            // it, and the records are unchanged.
            QVERIFY(edit->isVisible());
            QCOMPARE(edit->text(), text);
            QVERIFY(Snapshot(station.app) == before);
        }
    }

    void escapeKeepsTheStoredValue() {
        Station station;
        CListPropertyPage* objects = station.Show(kObjects);
        const Snapshot before(station.app);
        // 4 would be a valid port, so the 2 that remains in the cell is due to Escape and not to a
        // refusal.
        CInPlaceEdit* edit = EditCell(objects, 1, 1, "4", Qt::Key_Escape);
        QVERIFY(edit);
        QVERIFY(!edit->isVisible());
        QVERIFY(Snapshot(station.app) == before);
        QCOMPARE(CellText(objects->m_pList, 1, 1), QStringLiteral("2"));
    }

    // The edit opened over row 0 stores into row 0, though row 1 is selected when Enter comes.
    void anEditStoresIntoTheRowItWasOpenedOver() {
        Station station;
        CListPropertyPage* objects = station.Show(kObjects);
        ClickCell(objects->m_pList, 0, 1);
        CInPlaceEdit* edit = objects->Edit(CObjectConfigurationPropertyPage::kPortEdit);
        QVERIFY(edit->isVisible());
        // Column 0 has no edit on this page, so the click moves the selection without opening a
        // second edit.
        ClickCell(objects->m_pList, 1, 0);
        QCOMPARE(objects->m_nSelectedRow, 1);
        edit->selectAll();
        QTest::keyClicks(edit, "4");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(station.app.Objects()[0].nPort, 4);
        // Row 1 would hold 4 here if the edit stored into the selected row instead of the row it
        // remembers.
        QCOMPARE(station.app.Objects()[1].nPort, 2);
        QCOMPARE(CellText(objects->m_pList, 0, 1), QStringLiteral("4"));
    }

    // An edit opened before a command started stores nothing while it runs (the workers read
    // the addresses as they go), and stores once the command has been told.
    void anOpenEditStoresNothingWhileACommandRuns() {
        Station station;
        CListPropertyPage* objects = station.Show(kObjects);
        ClickCell(objects->m_pList, 0, 2);
        CInPlaceEdit* edit = objects->Edit(CObjectConfigurationPropertyPage::kAddressEdit);
        QVERIFY(edit->isVisible());
        station.app.BeginCommand();
        edit->selectAll();
        QTest::keyClicks(edit, "9");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(station.app.Objects()[0].nAddress, 5);
        // The edit is still open with the 9 in it, so a second Enter after EndCommand stores that
        // text without retyping.
        QVERIFY(edit->isVisible());
        station.app.EndCommand();
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(station.app.Objects()[0].nAddress, 9);
    }

    // Without the mouse: the arrows walk the cells, F2 or Enter opens the edit of the current
    // one, Tab leaves the list.
    void keyboardOpensTheEditOfTheCurrentCell() {
        Station station;
        CListPropertyPage* objects = station.Show(kObjects);
        objects->m_pList->setFocus();
        objects->m_pList->setCurrentCell(1, 0);
        // Two steps right from column 0 reach column 2, the address.
        QTest::keyClick(objects->m_pList, Qt::Key_Right);
        QTest::keyClick(objects->m_pList, Qt::Key_Right);
        QTest::keyClick(objects->m_pList, Qt::Key_F2);
        CInPlaceEdit* address = objects->Edit(CObjectConfigurationPropertyPage::kAddressEdit);
        QVERIFY(address->isVisible());
        QCOMPARE(address->Row(), 1);
        QTest::keyClick(address, Qt::Key_Escape);
        QVERIFY(!address->isVisible());
        QVERIFY(!objects->m_pList->tabKeyNavigation());
    }

    // A row typed in from the keyboard: Enter stores a cell and leaves the current cell where
    // it was, so Right and Enter open the next column's edit (not the first column's).
    void enterThatStoresKeepsTheCurrentCell() {
        Station station;
        CListPropertyPage* objects = station.Show(kObjects);
        QTableWidget* list = objects->m_pList;
        list->setFocus();
        list->setCurrentCell(1, 1);
        // The explicit std::pair in the first element fixes the element type; the braced entries
        // after it could not be deduced alone. The columns must ascend by one, because a single
        // Right key leads from each to the next.
        for (const auto& [column, text] : {std::pair{1, QStringLiteral("3")},
                                           {2, QStringLiteral("12")},
                                           {3, QStringLiteral("Щит 9")}}) {
            QCOMPARE(list->currentColumn(), column);
            QTest::keyClick(list, Qt::Key_Return);
            const QList<CInPlaceEdit*> edits = objects->Edits();
            // Looks for whichever edit is open rather than asking for the expected one, so the
            // column check below catches an Enter that opened the wrong cell.
            const auto open = std::find_if(edits.begin(), edits.end(),
                                           [](CInPlaceEdit* e) { return e->isVisible(); });
            QVERIFY(open != edits.end());
            CInPlaceEdit* edit = *open;
            QCOMPARE(edit->Column(), column);
            // Nothing is selected beforehand, yet the port must end as 3 and not 23: the typed
            // text has to replace what the edit held.
            TypeText(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
            QVERIFY(!edit->isVisible());
            QCOMPARE(list->currentRow(), 1);
            QCOMPARE(list->currentColumn(), column);
            QTest::keyClick(list, Qt::Key_Right);
        }
        QCOMPARE(station.app.Objects()[1].nPort, 3);
        QCOMPARE(station.app.Objects()[1].nAddress, 12);
        QCOMPARE(station.app.Objects()[1].Name(), QStringLiteral("Щит 9"));
        QCOMPARE(station.app.Objects()[0].nPort, 1);
    }

    void onlyEditableCellsOpenAnEditAndNotWhileBusy() {
        Station station;
        // In both of these lists column 0 shows a number that cannot be edited. The accounts page
        // is left out because its column 0 is the user name, which can.
        for (int index : {kObjects, kRules}) {
            CListPropertyPage* page = station.Show(index);
            ClickCell(page->m_pList, 0, 0);
            for (CInPlaceEdit* edit : page->Edits()) {
                QVERIFY(!edit->isVisible());
            }
        }
        CListPropertyPage* objects = station.Show(kObjects);
        // A nonzero count of active threads makes the pages busy. The name cell clicked next would
        // otherwise open its edit.
        station.app.IncrementActiveThreads();
        ClickCell(objects->m_pList, 0, 3);
        QVERIFY(!objects->Edit(CObjectConfigurationPropertyPage::kNameEdit)->isVisible());
    }

    void passwordIsHiddenAndHashed() {
        Station station;
        CListPropertyPage* users = station.Show(kUsers);
        // The mask has a fixed length: seven stars for the two-character "a1", and seven again
        // below after an eight-character password is stored. It reveals nothing about the length.
        QCOMPARE(CellText(users->m_pList, 0, 1), QStringLiteral("*******"));
        ClickCell(users->m_pList, 0, 1);
        CInPlaceEdit* edit = users->Edit(CUserAccountsPropertyPage::kPasswordEdit);
        QVERIFY(edit->isVisible());
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(edit->placeholderText(), QStringLiteral("*******"));
        QTest::keyClicks(edit, "n3w-Pass");
        QTest::keyClick(edit, Qt::Key_Return);
        const QByteArray stored = station.app.Users()[0].szPassword;
        QVERIFY(accounts::IsHashedPassword(stored));
        QVERIFY(!stored.contains("n3w-Pass"));
        // The stored bytes are tested through PasswordMatches, not against a fixed hash, so the
        // test does not depend on the exact hash value.
        QVERIFY(accounts::PasswordMatches(stored, "n3w-Pass"));
        QCOMPARE(CellText(users->m_pList, 0, 1), QStringLiteral("*******"));
    }

    void createAppendsAndSelects_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("firstCell");
        // The new identifier follows the highest one in use: the fixture has 1 and 7, so 8 is
        // expected, where counting rows would give 3.
        QTest::newRow("objects") << kObjects << "8";
        QTest::newRow("rules") << kRules << "2";
        QTest::newRow("users") << kUsers << "";
    }

    void createAppendsAndSelects() {
        QFETCH(int, page);
        QFETCH(QString, firstCell);
        Station station;
        CListPropertyPage* list = station.Show(page);
        const int rows = list->m_pList->rowCount();
        QTest::mouseClick(list->m_pCreate, Qt::LeftButton);
        QCOMPARE(list->m_pList->rowCount(), rows + 1);
        // The old row count is also the index of the appended row: with two objects the new one is
        // row 2.
        QCOMPARE(list->m_nSelectedRow, rows);
        QCOMPARE(list->m_pList->currentRow(), rows);
        QCOMPARE(CellText(list->m_pList, rows, 0), firstCell);
        QCOMPARE(CellText(list->m_pList, rows, 1), QString());
        if (page == kObjects) {
            const ObservationObject& object = station.app.Objects().last();
            // Port 0 stands for a port not entered yet. Its cell is blank, as checked above, and
            // typing 0 there is refused.
            QCOMPARE(object.nPort, 0);
            QCOMPARE(object.nAddress, 0);
            QCOMPARE(object.Name(), QString());
        } else if (page == kUsers) {
            QCOMPARE(station.app.Users().last(), (UserAccount{{}, {}, 2}));
        }
    }

    void deleteFollowsTheSelection() {
        Station station;
        // Nothing selected: nothing deleted, the list is refilled.
        CListPropertyPage* objects = station.Show(kObjects);
        // Sets the page's own selection field directly, since a click in the table would select a
        // row.
        objects->m_nSelectedRow = -1;
        QTest::mouseClick(objects->m_pDelete, Qt::LeftButton);
        QCOMPARE(station.app.Objects().size(), 2);
        QCOMPARE(objects->m_pList->rowCount(), 2);

        // The objects page keeps its selection; the others select the first row.
        ClickCell(objects->m_pList, 0, 0);
        QTest::mouseClick(objects->m_pDelete, Qt::LeftButton);
        QCOMPARE(station.app.GetObjectId(0), 7);
        QCOMPARE(objects->m_nSelectedRow, 0);
        CListPropertyPage* users = station.Show(kUsers);
        ClickCell(users->m_pList, 1, 0);
        QTest::mouseClick(users->m_pDelete, Qt::LeftButton);
        QCOMPARE(station.app.Users().size(), 1);
        // The deleted account was in row 1, which no longer exists, so the selection has to move
        // to the remaining row 0.
        QCOMPARE(users->m_nSelectedRow, 0);

        // The only record: the list is empty, no row is selected, the edits are emptied.
        CListPropertyPage* rules = station.Show(kRules);
        // Column 3 is editable, so this click opens an edit and the record is deleted beneath it.
        // The edit must be closed, because its row is gone.
        ClickCell(rules->m_pList, 0, 3);
        QTest::mouseClick(rules->m_pDelete, Qt::LeftButton);
        QVERIFY(station.app.Rules().isEmpty());
        QCOMPARE(rules->m_pList->rowCount(), 0);
        QCOMPARE(rules->m_nSelectedRow, -1);
        for (CInPlaceEdit* edit : rules->Edits()) {
            QVERIFY(edit->text().isEmpty());
            QVERIFY(!edit->isVisible());
        }
    }

    void buttonsAreRefusedWhileBusy() {
        Station station;
        CListPropertyPage* objects = station.Show(kObjects);
        const Snapshot before(station.app);
        station.app.IncrementActiveThreads();
        for (QPushButton* button : {objects->m_pCreate, objects->m_pDelete, objects->m_pSave}) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QVERIFY(Snapshot(station.app) == before);
        QCOMPARE(objects->m_pList->rowCount(), 2);
        QVERIFY(!QFile::exists(objects_file::kFileName));
        // The same Save button works once the count is back to zero, which shows that the busy
        // state caused the refusal above.
        station.app.DecrementActiveThreads();
        QTest::mouseClick(objects->m_pSave, Qt::LeftButton);
        // The file is exactly two records long, with nothing before or after them.
        QCOMPARE(QFileInfo(objects_file::kFileName).size(), 2 * ObservationObject::kRecordSize);
    }

    // "Сохранить" after another program added an object under the identifier the page gave
    // its new row: nothing is saved over it, and the operator is told which object.
    void savingTheObjectsPageKeepsAnotherProgramsObject() {
        // Station is not used because the object file must exist before the window's application
        // loads it. Three applications share this directory in turn, as separate programs would.
        TempWorkDir dir;
        {
            CMainApp first;
            first.AddObject(1, 5, QStringLiteral("Щит 1"));
            QVERIFY(first.SaveObjects());
        }
        CMainApp app;
        QVERIFY(app.LoadObjects());
        app.SetCurrentUser(QString(), 1);
        const std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        sheet->show();
        sheet->m_pTabs->setCurrentIndex(kObjects);
        auto* objects = qobject_cast<CListPropertyPage*>(sheet->m_pTabs->widget(kObjects));
        QTest::mouseClick(objects->m_pCreate, Qt::LeftButton);
        QCOMPARE(CellText(objects->m_pList, 1, 0), QStringLiteral("2"));
        // Fills in the new row completely, so that blank fields cannot be the reason why nothing
        // is saved.
        QVERIFY(EditCell(objects, 1, 1, "2"));
        QVERIFY(EditCell(objects, 1, 2, "3"));
        QVERIFY(EditCell(objects, 1, 3, QStringLiteral("Щит 2")));
        {
            CMainApp other;
            QVERIFY(other.LoadObjects());
            // This application loaded the same single object, so its new one also gets identifier
            // 2, the one already shown in the page's unsaved row.
            other.AddObject(3, 4, QStringLiteral("Чужой"));
            QVERIFY(other.SaveObjects());
        }
        // Read after the other application's save, so the comparison below shows that not one byte
        // of its file was changed.
        const QByteArray theirs = dir.ReadFile(objects_file::kFileName);

        MessageCollector messages;
        QTest::mouseClick(objects->m_pSave, Qt::LeftButton);
        QCOMPARE(dir.ReadFile(objects_file::kFileName), theirs);
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY2(
            messages.Texts()[0].contains(QStringLiteral("объект 2: добавлен другой программой")),
            qPrintable(messages.Texts()[0]));
    }

    void savingTheAccountsPageWritesTheStore() {
        Station station;
        CListPropertyPage* users = station.Show(kUsers);
        QTest::mouseClick(users->m_pSave, Qt::LeftButton);
        CMainApp reader;
        // The expected 1 is not a count of accounts, since the fixture has two. The comparison of
        // the lists below checks the contents.
        QCOMPARE(reader.LoadUsers(), 1);
        QCOMPARE(reader.Users(), station.app.Users());
    }

    void settingsCheckBoxWritesOneByte() {
        Station station;
        station.Show(kSettings);
        auto* page = qobject_cast<CPortSetupPropertyPage*>(station.sheet->m_pTabs->widget(0));
        QVERIFY(!page->m_pAutoTimeSync->isChecked());
        station.app.IncrementActiveThreads();  // the one control that works regardless
        QTest::mouseClick(page->m_pAutoTimeSync, Qt::LeftButton);
        QVERIFY(station.app.AutoTimeSync());
        // The file is written by the click itself, with no Save. The explicit length matters for
        // the zero byte below, which would otherwise be taken as the end of an empty string. One
        // byte after the second click also shows that the file is replaced, not appended to.
        QCOMPARE(station.dir.ReadFile("Tavolin_01.cfg"), QByteArray("\x01", 1));
        QTest::mouseClick(page->m_pAutoTimeSync, Qt::LeftButton);
        QCOMPARE(station.dir.ReadFile("Tavolin_01.cfg"), QByteArray("\x00", 1));
    }
};

// Supplies main() with the QApplication that widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(ConfigurationPagesTest)
#include "test_configuration_pages.moc"
