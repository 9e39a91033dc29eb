/*
 * Exercises the text store of event rules through rules_file::Load, Save and MessageProblem,
 * checking the parsed rules, the highest id, the reported texts and the raw bytes on disk. Each
 * loading or saving test works in its own TempWorkDir, and Describe flattens rules to strings so
 * that whole lists can be compared at once. Where reports matter, a MessageCollector is
 * constructed before the call under test and read after it. One table also drives the objects and
 * settings loaders, because all three must refuse a FIFO or a device in the same way.
 */
#include "data/EventRule.h"
#include "data/ObjectsFile.h"
#include "data/SettingsFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <sys/stat.h>
#include <QDir>
#include <QtTest>
#include <future>
#include <memory>
#include <thread>

namespace {

const QString kFile = QStringLiteral("Rules.txt");
// These texts are compared in full, so a change of wording in the loader has to be repeated here.
const QString kBadId =
    QStringLiteral("В Файле описания ограничений ошибка : указан некорректный ид-р ограничения");
const QString kBadLS =
    QStringLiteral("В Файле описания ограничений ошибка : некорректное значение ЛС");
const QString kBadMTZ =
    QStringLiteral("В Файле описания ограничений ошибка : некорректное значение МТЗ");

// "id/LS/MTZ/message" per rule, which keeps the tables readable.
QStringList Describe(const QList<EventRule>& rules) {
    QStringList lines;
    for (const EventRule& rule : rules) {
        // The message is substituted last, so a percent sign followed by a digit inside it is not
        // taken for a placeholder.
        lines.append(QStringLiteral("%1/%2/%3/%4")
                         .arg(rule.nId)
                         .arg(rule.nLS)
                         .arg(rule.nMTZ)
                         .arg(rule.strMessage));
    }
    return lines;
}

// The casts are needed because brace initialisation refuses to narrow an int. A value above 255
// wraps (256 becomes 0), so keep the arguments within a byte.
EventRule Rule(int id, int ls, int mtz, const QString& message) {
    return EventRule{id, static_cast<std::uint8_t>(ls), static_cast<std::uint8_t>(mtz), message};
}

// Windows-1251 of ASCII and the letters А..я, written out independently of the codec.
QByteArray Cp1251(const char* utf8) {
    QByteArray bytes;
    for (QChar c : QString::fromUtf8(utf8)) {
        // The letters А..я are contiguous in both encodings, so one offset serves: Д is U+0414,
        // giving 0x14 + 0xC0 = 0xD4 - 0x10 + 0x10 = 0xD4. Ё and № lie outside that run and would
        // come out as wrong bytes.
        bytes += c.unicode() < 0x80 ? char(c.unicode()) : char(c.unicode() - 0x410 + 0xC0);
    }
    return bytes;
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in _data fills the table for the slot
// of the same name without that suffix.
class RulesFileTest : public QObject {
    Q_OBJECT

private slots:
    void loadSplitsFieldsLikeTheOldReader_data() {
        // Column names and types must match the QFETCH calls in the test body, or the fetch fails
        // at run time.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("maxId");
        QTest::newRow("one rule") << QByteArray("2,1,3,Arc\r\n") << QStringList{"2/1/3/Arc"}
                                  << QStringList() << 2;
        QTest::newRow("cyrillic, Windows-1251")
            << Cp1251("3,0,0,Дуга в ячейке\r\n") << QStringList{"3/0/0/Дуга в ячейке"}
            << QStringList() << 3;
        // A fifth field becomes a further rule with the id, LS and MTZ of its line, its leading
        // blank kept.
        QTest::newRow("message with a comma gives two rules")
            << QByteArray("4,2,1,Arc, cell 5\r\n") << QStringList{"4/2/1/Arc", "4/2/1/ cell 5"}
            << QStringList() << 4;
        // Empty fields are dropped, which leaves 5, 1, 2 and Text; the trailing commas therefore
        // add no rule with an empty message.
        QTest::newRow("commas in a row count as one")
            << QByteArray("5,,1,,,2,,Text,,\r\n") << QStringList{"5/1/2/Text"} << QStringList()
            << 5;
        // Numbers tolerate blanks around them, while the message keeps its two leading and two
        // trailing ones.
        QTest::newRow("blanks stay part of the fields")
            << QByteArray(" 6, 1 ,2,  Padded  \r\n") << QStringList{"6/1/2/  Padded  "}
            << QStringList() << 6;
        // Short lines are skipped without a report, yet their first field still counts: 9 becomes
        // the maximum although no rule is added.
        QTest::newRow("fewer than four fields add nothing but raise the id")
            << QByteArray("9\r\n7,1,1\r\n") << QStringList() << QStringList() << 9;
        // 3 is the largest MTZ accepted in this table and 4 is refused. Only the faulty line is
        // lost.
        QTest::newRow("MTZ of 4 rejects the line, the next still loads")
            << QByteArray("2,1,4,Bad\r\n3,1,1,Good\r\n") << QStringList{"3/1/1/Good"}
            << QStringList{kBadMTZ} << 3;
        QTest::newRow("rejected line still raises the id")
            << QByteArray("12,5,0,Bad LS\r\n") << QStringList() << QStringList{kBadLS} << 12;
        QTest::newRow("negative LS")
            << QByteArray("1,-1,0,x\n") << QStringList() << QStringList{kBadLS} << 1;
        // Text that is no number is reported just like 0 and -3, and none of the three moves the
        // maximum from 0.
        QTest::newRow("identifier not a number, zero, negative")
            << QByteArray("abc,1,1,x\r\n0,1,1,y\r\n-3,1,1,z\r\n") << QStringList()
            << QStringList{kBadId, kBadId, kBadId} << 0;
        QTest::newRow("leading digits count, the rest of the field is ignored")
            << QByteArray("8x,2y,3z,m\r\n") << QStringList{"8/2/3/m"} << QStringList() << 8;
        // The first line has both LS and MTZ wrong but yields only the LS text, so LS is checked
        // first and a line stops at its first error. The last line loads without a line end.
        QTest::newRow("one message per rejected line, loading goes on")
            << QByteArray("1,9,9,a\r\n2,0,9,b\r\n0,0,0,c\r\n4,0,0,d") << QStringList{"4/0/0/d"}
            << QStringList{kBadLS, kBadMTZ, kBadId} << 4;
        // Only LF ends a line; a CR is dropped just before it and kept elsewhere.
        QTest::newRow("LF only and a lone CR inside the message")
            << QByteArray("1,0,0,a\rb\n") << QStringList{"1/0/0/a\rb"} << QStringList() << 1;
        QTest::newRow("empty lines and empty file")
            << QByteArray("\r\n\r\n") << QStringList() << QStringList() << 0;
    }
    void loadSplitsFieldsLikeTheOldReader() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, rules);
        QFETCH(QStringList, messages);
        QFETCH(int, maxId);
        TempWorkDir dir;
        dir.WriteFile(kFile, content);
        QList<EventRule> loaded;
        int maxRuleId = 0;
        MessageCollector collector;
        // Load returns true even when every line is rejected: a bad line is reported, but it is
        // not a failure of the file.
        QVERIFY(rules_file::Load(dir.FilePath(kFile), loaded, maxRuleId));
        QCOMPARE(Describe(loaded), rules);
        QCOMPARE(collector.Texts(), messages);
        QCOMPARE(maxRuleId, maxId);
    }

    // Load adds to the list it is given and only ever raises the maximum: id 3 leaves 20 as it is.
    // A caller that wants the file's rules alone has to pass an empty list.
    void loadAppendsAndKeepsALargerMaximum() {
        TempWorkDir dir;
        dir.WriteFile(kFile, "3,0,0,new\r\n");
        QList<EventRule> rules{Rule(1, 0, 0, "old")};
        int maxRuleId = 20;
        QVERIFY(rules_file::Load(dir.FilePath(kFile), rules, maxRuleId));
        QCOMPARE(Describe(rules), (QStringList{"1/0/0/old", "3/0/0/new"}));
        QCOMPARE(maxRuleId, 20);
    }

    void missingFileIsReported() {
        TempWorkDir dir;
        QList<EventRule> rules;
        int maxRuleId = 0;
        MessageCollector collector;
        QVERIFY(!rules_file::Load(dir.FilePath(kFile), rules, maxRuleId));
        QCOMPARE(collector.Texts(), QStringList{"Файл ограничений не доступен"});
    }

    // A FIFO with no writer, or a link to a device, at a store's name is not available: the
    // load says so at once rather than wait for a writer or read /dev/zero without end.
    void storesThatAreNoRegularFilesAreNotAvailable_data() {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("kind");
        for (const char* store : {"rules", "objects", "settings"}) {
            for (const char* kind : {"fifo", "device"}) {
                // Three stores by two kinds give six rows, named like "rules at a fifo".
                QTest::addRow("%s at a %s", store, kind) << store << kind;
            }
        }
    }
    void storesThatAreNoRegularFilesAreNotAvailable() {
        QFETCH(QString, store);
        QFETCH(QString, kind);
        TempWorkDir dir;
        const QString path = dir.FilePath("store");
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QVERIFY(QFile::link("/dev/zero", path));
        }
        MessageCollector collector;
        // Run aside: a load that waits on the FIFO must fail the test, not hold it.
        auto done = std::make_shared<std::promise<bool>>();
        // The future is taken before the thread starts. The thread shares ownership of the
        // promise, so a load that returns after the test has given up still has somewhere to put
        // its result.
        std::future<bool> loaded = done->get_future();
        // Everything the load writes to is local to the thread, and store and path are copied, so
        // the detached thread holds no reference to this function's variables.
        std::thread([done, store, path] {
            QList<EventRule> rules;
            QList<ObservationObject> objects;
            int maxId = 0;
            std::uint8_t sync = 0;
            done->set_value(store == QLatin1String("rules") ? rules_file::Load(path, rules, maxId)
                            : store == QLatin1String("objects")
                                ? objects_file::Load(path, objects, maxId)
                                : settings_file::Load(path, sync));
        }).detach();
        // QCOMPARE leaves the function on failure, so get() below is reached only once the result
        // is ready and cannot block. The future of a plain promise does not wait in its destructor
        // either.
        QCOMPARE(loaded.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        QVERIFY(!loaded.get());
        QCOMPARE(collector.Texts().size(), 1);
        // The loaders word their reports differently, so only the shared phrase is checked. The
        // size check above guarantees that first() has an element.
        QVERIFY2(collector.Texts().first().contains(QStringLiteral("не доступен")),
                 qPrintable(collector.Texts().first()));
    }

    // Of the five rules two are left out, id 3 for its empty message and "LS too big" for its LS
    // of 4, and Save still returns true. The two rules with id 4 stay separate lines.
    void saveWritesSavableRulesByteExact() {
        TempWorkDir dir;
        const QList<EventRule> rules{Rule(2, 1, 3, "Дуга"), Rule(3, 0, 0, ""),
                                     Rule(4, 4, 0, "LS too big"), Rule(4, 2, 1, "Arc"),
                                     Rule(4, 2, 1, " cell 5")};
        QVERIFY(rules_file::Save(dir.FilePath(kFile), rules));
        const QByteArray expected =
            "2,1,3," + Cp1251("Дуга") + "\r\n4,2,1,Arc\r\n4,2,1, cell 5\r\n";
        QCOMPARE(dir.ReadFile(kFile), expected);

        // Loading the result and saving it again must give the same bytes, so repeated saves do
        // not alter the file.
        QList<EventRule> loaded;
        int maxRuleId = 0;
        QVERIFY(rules_file::Load(dir.FilePath(kFile), loaded, maxRuleId));
        QCOMPARE(Describe(loaded), (QStringList{"2/1/3/Дуга", "4/2/1/Arc", "4/2/1/ cell 5"}));
        QVERIFY(rules_file::Save(dir.FilePath(kFile), loaded));
        QCOMPARE(dir.ReadFile(kFile), expected);
    }

    // A list with rules in it, none of them savable, leaves a file of zero bytes, unlike an empty
    // list, which removes the file.
    void onlyUnsavableRulesLeaveAnEmptyFile() {
        TempWorkDir dir;
        QVERIFY(rules_file::Save(dir.FilePath(kFile), {Rule(1, 0, 0, "")}));
        QVERIFY(QFile::exists(dir.FilePath(kFile)));
        QCOMPARE(dir.ReadFile(kFile), QByteArray());
    }

    void emptyListRemovesTheFile() {
        TempWorkDir dir;
        dir.WriteFile(kFile, "1,0,0,x\r\n");
        QVERIFY(rules_file::Save(dir.FilePath(kFile), {}));
        QVERIFY(!QFile::exists(dir.FilePath(kFile)));
        // Saving an empty list again succeeds although there is no longer a file to remove.
        QVERIFY(rules_file::Save(dir.FilePath(kFile), {}));
    }

    void failedSaveKeepsThePreviousFile() {
        TempWorkDir dir;
        dir.WriteFile(kFile, "1,0,0,old\r\n");
        MessageCollector collector;
        {
            // The new line needs 11 bytes against a limit of 4, so the write must fail. The inner
            // block ends the limit before the results are checked.
            FileSizeLimit full(4);
            QVERIFY(!rules_file::Save(dir.FilePath(kFile), {Rule(2, 0, 0, "new")}));
        }
        QCOMPARE(collector.Texts(), QStringList{"Ошибка создания/записи файла ограничений"});
        QCOMPARE(dir.ReadFile(kFile), QByteArray("1,0,0,old\r\n"));
    }

    // An empty problem marks a message that can be stored; "*" asks for some problem without
    // fixing its text.
    void messagesThatCannotBeStoredAreNamed_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("problem");
        QTest::newRow("cyrillic") << QStringLiteral("Дуга: ячейка №5") << QString();
        QTest::newRow("line break")
            << QStringLiteral("a\nb")
            << QStringLiteral("Текст сообщения не может содержать перевод строки !");
        QTest::newRow("comma") << QStringLiteral("Дуга, ячейка №5")
                               << QStringLiteral(
                                      "Текст сообщения не может содержать запятую: в файле "
                                      "Rules.txt запятая разделяет поля !");
        QTest::newRow("outside the code page") << QStringLiteral("Σ") << QStringLiteral("*");
    }
    void messagesThatCannotBeStoredAreNamed() {
        QFETCH(QString, message);
        QFETCH(QString, problem);
        const std::optional<QString> found = rules_file::MessageProblem(message);
        QCOMPARE(found.has_value(), !problem.isEmpty());
        if (found && problem != "*") {
            QCOMPARE(*found, problem);
        }
    }

    // What the page refuses is exactly what the file could not give back as one rule.
    void aStorableMessageComesBackAsOneRule() {
        // Colon, semicolon and № pass through unharmed. Accepting a message in MessageProblem and
        // reading it back whole have to stay in step, so a change to the separators affects both.
        TempWorkDir dir;
        const QString message = QStringLiteral("Дуга: ячейка №5; МТЗ");
        QVERIFY(!rules_file::MessageProblem(message));
        QVERIFY(rules_file::Save(dir.FilePath(kFile), {Rule(4, 1, 2, message)}));
        QList<EventRule> rules;
        int maxId = 0;
        QVERIFY(rules_file::Load(dir.FilePath(kFile), rules, maxId));
        QCOMPARE(rules.size(), 1);
        QCOMPARE(rules[0].strMessage, message);
    }
};

// Runs under QCoreApplication, so no display is needed. The .moc include has to follow the class,
// because a Q_OBJECT class defined in a .cpp has no header for moc to process.
QTEST_GUILESS_MAIN(RulesFileTest)
#include "test_rules_file.moc"
