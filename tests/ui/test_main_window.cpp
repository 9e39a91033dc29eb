/*
 * Checks the main window and the run of the program around it: which tabs a user group gets, the
 * frame's buttons, the path from login through loading and logging to a confirmed exit, and the
 * parsing of a leading integer. Dialogs that block the caller are answered by handlers passed to
 * WhenModal or WhenShown, which have to be registered before the call that opens the dialog.
 * Results are read from the tab captions, the action log, the collected messages and the state
 * left in CMainApp.
 */
#include "app/CMainApp.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CInPlaceEdit.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/ConfigurationPages.h"
#include "ui/Workstation.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

using namespace uitest;

namespace {

// Captions are returned in tab order, so comparing the list checks the order of the pages as well
// as their presence.
QStringList TabCaptions(const CTavolinPropertySheet& sheet) {
    QStringList captions;
    for (int i = 0; i < sheet.m_pTabs->count(); ++i) {
        captions.append(sheet.m_pTabs->tabText(i));
    }
    return captions;
}

// Returns the first tab whose widget is a Page, or nullptr when the group has no such tab; the
// page type therefore need not be tied to a tab index.
template <typename Page>
Page* FindPage(const CTavolinPropertySheet& sheet) {
    for (int i = 0; i < sheet.m_pTabs->count(); ++i) {
        if (auto* page = qobject_cast<Page*>(sheet.m_pTabs->widget(i))) {
            return page;
        }
    }
    return nullptr;
}

// The order is part of the expectation, because it is compared with the tabs from left to right.
const QStringList kAdministratorPages{"Настройки", "Конфигурация объектов", "Объекты наблюдения",
                                      "События наблюдения", "Учетные записи"};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Groups 1 and 3 see the same five pages and differ only in the recorder buttons. Groups 0 and
    // 7 stand for a missing and an unknown value and must fall back to the single page of group 2,
    // the most restricted view.
    void pagesByGroup_data() {
        QTest::addColumn<int>("group");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<bool>("recorderButtons");
        QTest::newRow("1") << 1 << kAdministratorPages << false;
        QTest::newRow("2") << 2 << QStringList{"Объекты наблюдения"} << false;
        QTest::newRow("3") << 3 << kAdministratorPages << true;
        QTest::newRow("missing group") << 0 << QStringList{"Объекты наблюдения"} << false;
        QTest::newRow("unexpected") << 7 << QStringList{"Объекты наблюдения"} << false;
    }

    void pagesByGroup() {
        QFETCH(int, group);
        QFETCH(QStringList, pages);
        QFETCH(bool, recorderButtons);
        TempWorkDir dir;
        CMainApp app;
        app.SetCurrentUser(QString(), group);
        std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        QCOMPARE(TabCaptions(*sheet), pages);
        QCOMPARE(sheet->m_pTabs->currentIndex(), 0);
        auto* observation = FindPage<CObservationPropertyPage>(*sheet);
        // The accessor and the search through the tabs must give the same object, so other code
        // may use ObservationPage() without knowing where the tab is.
        QCOMPARE(sheet->ObservationPage(), observation);
        for (QPushButton* button :
             {observation->m_pDump, observation->m_pWriteByte, observation->m_pClearRecorder}) {
            // isHidden() is asked because the window is never shown here: isVisible() would be
            // false for every button, whatever the group.
            QCOMPARE(!button->isHidden(), recorderButtons);
        }
        QVERIFY(!observation->m_pStartPolling->isHidden());
        QVERIFY(!observation->m_pRecorder->isHidden());
    }

    void frame() {
        TempWorkDir dir;
        CMainApp app;
        CTavolinPropertySheet sheet(app);
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Ирвена. v.3.1."));
        QVERIFY(!sheet.windowIcon().isNull());
        QCOMPARE(sheet.m_pClose->text(), QStringLiteral("Закрыть"));
        QCOMPARE(sheet.m_pMinimize->text(), QStringLiteral("Свернуть"));
        sheet.show();
        // The positions are compared only after show(), since the layout gives the buttons their
        // final geometry then.
        QVERIFY(sheet.m_pMinimize->geometry().right() < sheet.m_pClose->geometry().left());
        QTest::mouseClick(sheet.m_pMinimize, Qt::LeftButton);
        QVERIFY(sheet.windowState() & Qt::WindowMinimized);
    }

    // Runs a whole session in which one user logs in and another confirms the exit. The two log
    // entries and the final user name show that the confirmation makes "night" the current user
    // before the exit is logged.
    void startUpLoadsTheStoresAndExitLogsTheConfirmingUser() {
        TempWorkDir dir;
        StoreAccount("admin", "Secret1", 1);
        StoreAccount("night", "Secret2", 2);
        MessageCollector messages;
        CMainApp app;
        QStringList seenPages;
        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, "admin", "Secret1"); });
        WhenShown<CTavolinPropertySheet>([&](CTavolinPropertySheet* sheet) {
            seenPages = TabCaptions(*sheet);
            // Login and confirmation are the same dialog class, so this handler is registered only
            // once the main window is up; registered earlier it could answer the login instead.
            WhenModal<CAutorizationDialog>([](CAutorizationDialog* confirmation) {
                AnswerLogin(confirmation, "night", "Secret2");
            });
            QTest::mouseClick(sheet->m_pClose, Qt::LeftButton);
        });
        // Control returns here only after the window has been closed, so the handlers above must
        // already be waiting.
        ui::RunWorkstation(app);

        QCOMPARE(seenPages, kAdministratorPages);
        QCOMPARE(app.Users().size(), 2);
        // The missing settings, objects and rules files were each reported; none stopped it.
        QCOMPARE(messages.Texts().size(), 3);
        const QStringList log = ActionLog();
        QCOMPARE(log.size(), 2);
        // Only the beginning of each entry is compared; what follows the last comma is left open.
        QVERIFY(log[0].startsWith("1, admin, Запуск программы, "));
        QVERIFY(log[1].startsWith("2, night, Выход из прог-мы, "));
        QCOMPARE(app.UserName(), QStringLiteral("night"));
        // Nothing of the closed window is left installed in the context.
        QVERIFY(!app.HasAlarmWindowFactory());
    }

    // Leaving the login ends the run before anything is loaded: the account exists in the store,
    // yet Users() stays empty, and none of the missing files that the session above reports is
    // mentioned.
    void cancelledLoginEndsWithoutALogLine() {
        TempWorkDir dir;
        StoreAccount("admin", "Secret1", 1);
        MessageCollector messages;
        CMainApp app;
        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, QString(), QString()); });
        ui::RunWorkstation(app);
        QVERIFY(!QFile::exists("UserActions.txt"));
        QVERIFY(messages.Texts().isEmpty());
        QVERIFY(app.Users().isEmpty());
    }

    // Goes through the refusals first and the accepted exit last, because a closed window could
    // not be used for the others.
    void exitIsGuarded() {
        TempWorkDir dir;
        StoreAccount("admin", "Secret1", 1);
        CMainApp app;
        app.SetCurrentUser(QString(), 1);
        std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        sheet->show();
        int confirmations = 0;
        // One call arms the answer for one confirmation, so it is repeated before each attempt to
        // close; the counter shows that each attempt really asked.
        auto cancelConfirmation = [&confirmations] {
            WhenModal<CAutorizationDialog>([&confirmations](CAutorizationDialog* login) {
                ++confirmations;
                AnswerLogin(login, QString(), QString());
            });
        };

        // Busy: neither the button, the close box nor Esc and Enter ask or close.
        app.IncrementActiveThreads();
        QTest::mouseClick(sheet->m_pClose, Qt::LeftButton);
        sheet->close();
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        QTest::keyClick(FindPage<CObjectConfigurationPropertyPage>(*sheet)->m_pList,
                        Qt::Key_Return);
        QCOMPARE(confirmations, 0);
        QVERIFY(sheet->isVisible());
        // The count has to return to its former value, or the window would still be busy and the
        // attempts below would be refused without a question.
        app.DecrementActiveThreads();

        // Idle: a cancelled confirmation leaves it open, from the button and the close box.
        cancelConfirmation();
        QTest::mouseClick(sheet->m_pClose, Qt::LeftButton);
        cancelConfirmation();
        sheet->close();
        QCOMPARE(confirmations, 2);
        QVERIFY(sheet->isVisible());
        QVERIFY(ActionLog().isEmpty());

        WhenModal<CAutorizationDialog>(
            [](CAutorizationDialog* login) { AnswerLogin(login, "ADMIN", "Secret1"); });
        sheet->close();
        QVERIFY(!sheet->isVisible());
        QCOMPARE(sheet->result(), int(QDialog::Accepted));
        // One entry only: the two cancelled attempts wrote nothing. The name is logged as typed,
        // "ADMIN", although the account is stored as "admin".
        QCOMPARE(ActionLog().size(), 1);
        QVERIFY(ActionLog()[0].startsWith("1, ADMIN, Выход из прог-мы, "));
    }

    // Parsing stops at the first character that does not fit, so "5x" gives 5, and text without
    // digits gives 0. Leading blanks and a sign are accepted. A number beyond the range of int,
    // such as 99999999999, ends at the largest int and does not wrap around.
    void leadingInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("digits") << "31" << 31;
        QTest::newRow("trailing text") << "5x" << 5;
        QTest::newRow("no digits") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("sign") << "-2" << -2;
        QTest::newRow("plus and blanks") << " +7" << 7;
        QTest::newRow("huge") << "99999999999" << std::numeric_limits<int>::max();
    }

    void leadingInteger() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(LeadingInteger(text), value);
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
