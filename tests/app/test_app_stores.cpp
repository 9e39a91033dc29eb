/*
 * Checks what CMainApp leaves on disk for its settings, rules, journals and user action log,
 * comparing raw bytes or decoded text with what its methods were told to store. Each test makes a
 * TempWorkDir before its CMainApp, and file names resolve there until SetDataDirectory points
 * elsewhere. Failures are provoked on the file system itself, by a size limit or a directory in a
 * file's place, while MessageCollector gathers what the operator would be told.
 */
#include "app/CMainApp.h"
#include "platform/TextCodec.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <QRegularExpression>
#include <QtTest>

class AppStoresTest : public QObject {
    Q_OBJECT

private slots:
    void storesResolveAgainstTheDataDirectory() {
        QTemporaryDir data;
        TempWorkDir work;
        CMainApp app;
        QCOMPARE(app.DataFilePath("Rules.txt"), work.FilePath("Rules.txt"));
        app.SetDataDirectory(data.path());
        QVERIFY(app.SetAutoTimeSync(true));
        QFile settings(data.filePath("Tavolin_01.cfg"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QCOMPARE(settings.readAll(), QByteArray(1, '\1'));
        CMainApp again;
        again.SetDataDirectory(data.path());
        // SetDataDirectory reads nothing by itself: the flag stays off in the new object until
        // LoadSettings takes the stored byte.
        QVERIFY(!again.AutoTimeSync());
        QVERIFY(again.LoadSettings());
        QVERIFY(again.AutoTimeSync());
        QVERIFY(!QFile::exists(work.FilePath("Tavolin_01.cfg")));
    }

    void aSettingThatCannotBeSavedGoesBackToTheStoredOne() {
        TempWorkDir work;
        CMainApp app;
        QVERIFY(app.SetAutoTimeSync(true));
        MessageCollector messages;
        {
            // With no byte allowed in a file the save must fail; the braces end the limit before
            // the checks below.
            FileSizeLimit full(0);
            QVERIFY(!app.SetAutoTimeSync(false));
        }
        QVERIFY(app.AutoTimeSync());
        QCOMPARE(work.ReadFile("Tavolin_01.cfg"), QByteArray(1, '\1'));
        QCOMPARE(messages.Texts(),
                 QStringList{"Ошибка создания/записи файла конфигурации приложения !"});
    }

    void ruleListOperations() {
        TempWorkDir dir;
        // Both rules carry id 2, so the lookup by id below must return the first. The leading 9
        // belongs to no rule but still sets the highest id, which is why the added rule gets 10.
        dir.WriteFile("Rules.txt", "9\r\n2,1,3,first\r\n2,0,0,second\r\n");
        CMainApp app;
        QVERIFY(app.LoadRules());
        QCOMPARE(app.MaxRuleId(), 9);
        QCOMPARE(app.GetRuleMessage(2), QStringLiteral("first"));
        QCOMPARE(app.GetRuleMessage(5), QString());

        QCOMPARE(app.AddRule(0, 0, ""), 2);
        QCOMPARE(app.Rules()[2].nId, 10);
        QVERIFY(!app.IsRuleSavable(2));
        QVERIFY(app.SetRuleMessage("Дуга", 2));
        app.SetRuleLS(0x103, 2);  // the low byte is stored
        app.SetRuleMTZ(2, 2);
        QCOMPARE(app.Rules()[2], (EventRule{10, 3, 2, "Дуга"}));
        QVERIFY(app.IsRuleSavable(2));
        // Index 1 is the second rule; with this value it is not savable, and SaveRules below
        // leaves it out.
        app.SetRuleLS(4, 1);
        QVERIFY(!app.IsRuleSavable(1));
        QVERIFY(!app.IsRuleSavable(3));

        MessageCollector collector;
        QVERIFY(!app.SetRuleMessage("a\r\nb", 2));
        QCOMPARE(collector.Texts(),
                 QStringList{"Текст сообщения не может содержать перевод строки !"});
        // Index 3 is one past the end and -1 is before the start: both leave the list alone, and
        // DeleteRule returns its unchanged size.
        QVERIFY(!app.SetRuleMessage("x", 3));
        app.SetRuleLS(1, -1);
        QCOMPARE(app.DeleteRule(3), 3);

        QVERIFY(app.SaveRules());
        // The highest id gets no line of its own, and Cyrillic text takes one CP1251 byte per
        // letter.
        QCOMPARE(dir.ReadFile("Rules.txt"),
                 QByteArray("2,1,3,first\r\n10,3,2,\xC4\xF3\xE3\xE0\r\n"));
        QCOMPARE(app.DeleteRule(0), 2);
        QCOMPARE(app.DeleteRule(0), 1);
        QCOMPARE(app.DeleteRule(0), 0);
        // Saving an empty list removes the file instead of leaving an empty one.
        QVERIFY(app.SaveRules());
        QVERIFY(!QFile::exists(dir.FilePath("Rules.txt")));
    }

    void writeJournalAndLogUserAction() {
        TempWorkDir dir;
        CMainApp app;
        StateRow row;
        row.nId = 12;
        row.strName = "Ввод";
        row.strState = "Нет связи";
        row.strTime = "07/03/24 09:05:04";
        QVERIFY(app.WriteJournal(row));
        row.strState = "Авария";
        row.strMessage = "Дуга";
        QVERIFY(app.WriteJournal(row));
        const QStringList lines =
            platform::DecodeCp1251(dir.ReadFile("Journal_12.txt")).split("\r\n");
        QCOMPARE(lines, (QStringList{"12, Ввод, , Нет связи, 07/03/24 09:05:04",
                                     "12, Ввод, Дуга, Авария, 07/03/24 09:05:04", ""}));

        app.SetCurrentUser("Oper", 1);
        app.LogUserAction("Запуск программы");
        const QString action = platform::DecodeCp1251(dir.ReadFile("UserActions.txt"));
        QVERIFY2(QRegularExpression("^1, Oper, Запуск программы, "
                                    "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n$")
                     .match(action)
                     .hasMatch(),
                 qPrintable(action));
    }

    // A journal that cannot be appended to says so, and the caller learns the line is not
    // stored (so that it does not count the event).
    void aJournalLineNotStoredIsReported() {
        TempWorkDir dir;
        MessageCollector messages;
        // A directory under the journal's name makes the append fail even for root, whom file
        // permissions would not stop.
        QVERIFY(QDir(dir.Path()).mkdir("Journal_12.txt"));
        CMainApp app;
        StateRow row;
        row.nId = 12;
        row.strState = "Авария";
        QVERIFY(!app.WriteJournal(row));
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY(messages.Texts()[0].contains("Journal_12.txt"));
    }
};

QTEST_GUILESS_MAIN(AppStoresTest)
#include "test_app_stores.moc"
