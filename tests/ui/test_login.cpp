/*
 * Drives the login dialog through its real widgets against account stores written into a temporary
 * directory, and checks the names that windows and fields report to a screen reader. A login case
 * makes the directory, stores accounts, builds CMainApp and then the dialog, types and clicks, and
 * reads the outcome from the dialog's result and from the user name and group kept in CMainApp.
 * The order counts: accounts are stored before the application object exists, and the directory is
 * declared first so that it is destroyed last, after the objects that work in it.
 */
#include "app/CMainApp.h"
#include "platform/KeyStore.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Accessibility.h"
#include "ui/AlarmViews.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/LineOverview.h"
#include "ui/Workstation.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using uitest::StoreAccount;

class LoginTest : public QObject {
    Q_OBJECT

private:
    // Types into the dialog the way an operator does and presses "Ввод".
    static void TypeLogin(CAutorizationDialog& dialog, const QString& name,
                          const QString& password) {
        // Text and click go through the widgets themselves, so the dialog's signal connections are
        // exercised along with its password check.
        uitest::TypeText(dialog.m_pUserName, name);
        uitest::TypeText(dialog.m_pPassword, password);
        QTest::mouseClick(dialog.m_pEnter, Qt::LeftButton);
    }

private slots:
    // Qt Test runs this slot once before the other tests, so the accessible names compared below
    // are produced with the program's own accessibility support in place.
    void initTestCase() { ui::InstallAccessibility(); }

    // A screen reader names each field as its label reads, and the label is tied to it.
    void fieldsAreNamedAsTheirLabels() {
        TempWorkDir dir;
        CMainApp app;
        CAutorizationDialog dialog(app);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Each field is paired with the exact text of its label, so one string serves to check the
        // accessible name, to find the label and to check the relation between them.
        const std::pair<QLineEdit*, QString> fields[] = {
            {dialog.m_pUserName, QStringLiteral("Пользователь")},
            {dialog.m_pPassword, QStringLiteral("Пароль")}};
        for (const auto& [field, name] : fields) {
            QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(field);
            QVERIFY(edit);
            QCOMPARE(edit->role(), QAccessible::EditableText);
            QCOMPARE(edit->text(QAccessible::Name), name);
            QLabel* label = nullptr;
            // The label is looked up by its text because the dialog offers no member for it here;
            // the null check after the loop stops the test before buddy() is called on nothing.
            for (QLabel* candidate : dialog.findChildren<QLabel*>()) {
                if (candidate->text() == name) {
                    label = candidate;
                }
            }
            QVERIFY(label);
            QCOMPARE(label->buddy(), field);
            const auto labelledBy = edit->relations(QAccessible::Label);
            // Exactly one label relation is required, and since a failed QCOMPARE leaves the
            // function, front() below is reached only with an element present.
            QCOMPARE(labelledBy.size(), 1);
            QCOMPARE(labelledBy.front().first->text(QAccessible::Name), name);
        }
        // The passwordEdit state is what tells assistive software to treat the content as secret;
        // a matching name alone would not show that it is set.
        QVERIFY(QAccessible::queryAccessibleInterface(dialog.m_pPassword)->state().passwordEdit);
    }

    // Windows are named by their title for a screen reader, minimised as well (where Qt
    // would name them by an icon text nobody sets); a title changed meanwhile is followed, and
    // a name the program gave a window stays.
    void windowsAreNamedByTheirTitleMinimisedToo() {
        TempWorkDir dir;
        CMainApp app;
        CAutorizationDialog dialog(app);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The same interface is queried throughout, so the later comparisons show that the name is
        // worked out at each request and not remembered from the first one.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dialog);
        dialog.showMinimized();
        QVERIFY(dialog.isMinimized());
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Авторизация"));
        dialog.setWindowTitle(QStringLiteral("Авторизация: подтверждение"));
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Авторизация: подтверждение"));
        dialog.showNormal();
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Авторизация: подтверждение"));

        // Titled before showing, the "[*]" mark as the caption shows it.
        QWidget edited;
        // Qt replaces "[*]" in a title by an asterisk while the window is modified and by nothing
        // otherwise, so the expected names are "Объекты*" and then "Объекты", never the raw
        // placeholder.
        edited.setWindowTitle(QStringLiteral("Объекты[*]"));
        edited.setWindowModified(true);
        edited.showMinimized();
        QCOMPARE(QAccessible::queryAccessibleInterface(&edited)->text(QAccessible::Name),
                 QStringLiteral("Объекты*"));
        edited.setWindowModified(false);
        QCOMPARE(QAccessible::queryAccessibleInterface(&edited)->text(QAccessible::Name),
                 QStringLiteral("Объекты"));

        QWidget named;
        // An explicit accessible name takes precedence over the title, even though the title is
        // set after it and the window is shown minimised.
        named.setAccessibleName(QStringLiteral("Свое имя"));
        named.setWindowTitle(QStringLiteral("Заголовок"));
        named.showMinimized();
        QCOMPARE(QAccessible::queryAccessibleInterface(&named)->text(QAccessible::Name),
                 QStringLiteral("Свое имя"));
    }

    // The program's own windows, minimised, still tell their title.
    void minimisedProgramWindowsTellTheirTitle() {
        TempWorkDir dir;
        CMainApp app;
        // Group 1 with an empty user name is enough to build the main window without going through
        // a login.
        app.SetCurrentUser(QString(), 1);
        const std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
        CObservationPropertyPage* page = sheet->ObservationPage();
        // The dialogs are declared after the sheet and are therefore destroyed before it, while
        // the page they were given still belongs to a living window.
        CAlarmDialog alarm(app, 1, page);
        CAlarmSummaryDialog summary(app, page);
        CLineOverviewDialog overview(app, page);
        for (QWidget* window :
             std::initializer_list<QWidget*>{sheet.get(), &alarm, &summary, &overview}) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            window->showMinimized();
            QVERIFY(window->isMinimized());
            // Without this check two empty strings would compare equal below and a window without
            // a title would pass. The class name in the failure message tells which window of the
            // loop it was.
            QVERIFY2(!window->windowTitle().isEmpty(), window->metaObject()->className());
            QCOMPARE(QAccessible::queryAccessibleInterface(window)->text(QAccessible::Name),
                     window->windowTitle());
        }
    }

    void dialogTexts() {
        TempWorkDir dir;
        CMainApp app;
        CAutorizationDialog dialog(app);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Авторизация"));
        QCOMPARE(dialog.m_pEnter->text(), QStringLiteral("Ввод"));
        QCOMPARE(dialog.m_pCancel->text(), QStringLiteral("Отмена"));
        // The default button is what lets Enter in a text field submit the login, which the
        // keyboard test further down relies on.
        QVERIFY(dialog.m_pEnter->isDefault());
        QCOMPARE(dialog.m_pPassword->echoMode(), QLineEdit::Password);
    }

    // Each row gives a name, a password and the one message expected for them. The stored account
    // is "Admin" with "Secret1" in group 1, so the rows fail in turn on an empty name, an unknown
    // name and a wrong password.
    void failuresKeepTheDialogOpen_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << ""
                                 << "Secret1"
                                 << "Введите имя пользователя !";
        QTest::newRow("unknown") << "nobody"
                                 << "Secret1"
                                 << "Пользователь с таким именем не найден !";
        QTest::newRow("wrong password") << "Admin"
                                        << "Secret2"
                                        << "Пароль не верен. Введите правильный пароль!";
        // Here "admin" does find the account "Admin", since names ignore case, but "secret1" is
        // not "Secret1"; the message is therefore the one about the password and not the one about
        // an unknown user.
        QTest::newRow("password case counts") << "admin"
                                              << "secret1"
                                              << "Пароль не верен. Введите правильный пароль!";
    }

    void failuresKeepTheDialogOpen() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        TempWorkDir dir;
        StoreAccount("Admin", "Secret1", 1);
        CMainApp app;
        MessageCollector messages;
        CAutorizationDialog dialog(app);
        dialog.show();
        TypeLogin(dialog, name, password);
        // Comparing the whole list proves that exactly one message appeared, not merely that the
        // expected one was among several.
        QCOMPARE(messages.Texts(), QStringList{message});
        QVERIFY(dialog.isVisible());
        // A failed attempt must leave no trace in the application: the user name stays empty and
        // the group stays 0.
        QVERIFY(app.UserName().isEmpty());
        QCOMPARE(app.UserGroup(), 0);
        // The field to retype has the focus, its text selected so that typing replaces it.
        QLineEdit* field = name.isEmpty() ? dialog.m_pUserName : dialog.m_pPassword;
        QCOMPARE(dialog.focusWidget(), field);
        QCOMPARE(field->selectedText(), field->text());
        // The typed text is kept after a failure, so selecting it has something to select. In the
        // row without a name the name field is empty, and both the text and the selection are
        // empty strings.
        QCOMPARE(field->text(), name.isEmpty() ? name : password);
    }

    // After a wrong password the keyboard goes on in the password field: the right one typed
    // over it and Enter log in.
    void aWrongPasswordIsRetypedFromTheKeyboard() {
        TempWorkDir dir;
        StoreAccount("Admin", "Secret1", 1);
        CMainApp app;
        MessageCollector messages;
        CAutorizationDialog dialog(app);
        dialog.show();
        uitest::TypeText(dialog.m_pUserName, "Admin");
        uitest::TypeText(dialog.m_pPassword, "Secret2");
        QTest::keyClick(dialog.m_pPassword, Qt::Key_Return);
        QCOMPARE(messages.Texts(), QStringList{"Пароль не верен. Введите правильный пароль!"});
        // The second attempt is typed into whichever widget holds the focus, as it would be from a
        // real keyboard; the comparison after this line makes sure that it is the password field.
        QWidget* focus = dialog.focusWidget();
        QCOMPARE(focus, dialog.m_pPassword);
        uitest::TypeText(focus, "Secret1");
        QTest::keyClick(focus, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(app.UserGroup(), 1);
        // Still one message, the one from the first attempt: the successful retry added none.
        QCOMPARE(messages.Texts().size(), 1);
    }

    // The account uses Cyrillic letters, so the lookup has to fold case beyond ASCII. The
    // application keeps the name as it was typed, "аДМИН", and not as it is stored, "Админ", while
    // the group 3 comes from the store.
    void nameIsFoundWhateverItsCase() {
        TempWorkDir dir;
        StoreAccount("Админ", "Secret1", 3);
        CMainApp app;
        MessageCollector messages;
        CAutorizationDialog dialog(app);
        dialog.show();
        TypeLogin(dialog, "аДМИН", "Secret1");
        QVERIFY(messages.Texts().isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(app.UserName(), QStringLiteral("аДМИН"));
        QCOMPARE(app.UserGroup(), 3);
    }

    void legacyPlainPasswordAndMissingGroup() {
        TempWorkDir dir;
        // An old store: a plain password and no "Group" value.
        QVERIFY(platform::KeyStore(QString::fromLatin1(accounts::kStoreFileName))
                    .Update([](platform::KeyNode& root) {
                        // The key is written directly because StoreAccount takes a group, and this
                        // test needs an entry that lacks one.
                        platform::KeyNode& key =
                            root.Create(accounts::kUsersKey + QStringLiteral("\\Old"));
                        // The length 4 takes in the terminating zero byte after "abc", so the
                        // stored string is zero-terminated; the login with the three letters must
                        // still match it.
                        key.SetValue(accounts::kPasswordValue, platform::KeyValueType::String,
                                     QByteArray("abc", 4));
                        return true;
                    }));
        CMainApp app;
        CAutorizationDialog dialog(app);
        dialog.show();
        TypeLogin(dialog, "old", "abc");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // A missing group does not prevent the login; it is read as 0, which the main window
        // treats like a plain operator's group.
        QCOMPARE(app.UserGroup(), 0);
    }

    void firstStartCreatesTheDefaultAccount() {
        TempWorkDir dir;
        // The file ends in a newline, yet "abcd" alone logs in below, so the line end must not
        // become part of the password.
        dir.WriteFile(QString::fromLatin1(accounts::kInitialPasswordFileName), "abcd\n");
        CMainApp app;
        CAutorizationDialog dialog(app);
        // The initial password file is used once: by the time the dialog has been built it is
        // gone, and the account created from it has to be enough for the login that follows.
        QVERIFY(!QFile::exists(QString::fromLatin1(accounts::kInitialPasswordFileName)));
        dialog.show();
        TypeLogin(dialog, "oper", "abcd");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(app.UserGroup(), 1);
    }

    void cancelRejects() {
        TempWorkDir dir;
        CMainApp app;
        CAutorizationDialog dialog(app);
        dialog.show();
        QTest::mouseClick(dialog.m_pCancel, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
};

// The macro supplies main() with a QApplication, which widgets need. The .moc include has to
// follow because a class with Q_OBJECT is declared in this source file.
QTEST_MAIN(LoginTest)
#include "test_login.moc"
