/*
 * Checks that the one-byte settings store loads as 0 or 1, saves as exactly one byte and survives
 * a failed save. Each test uses its own TempWorkDir and passes the setting as a std::uint8_t that
 * Load changes in place, while a MessageCollector catches the reports where they matter.
 */
#include "data/SettingsFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/TempWorkDir.h"

#include <QDir>
#include <QtTest>

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void loadTakesAnyNonZeroByteAsOn_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // The count constructor is needed for a zero byte, since a "\0" literal would be read as
        // an empty string.
        QTest::newRow("0") << QByteArray(1, '\0') << 1 << 0;
        QTest::newRow("1") << QByteArray(1, '\1') << 0 << 1;
        // Only the first byte counts, and it is normalised: 5 loads as 1, not as 5.
        QTest::newRow("5 with a tail") << QByteArray("\x05xyz") << 0 << 1;
        // An empty file is no error: Load returns true, reports nothing and leaves the caller's
        // value alone.
        QTest::newRow("empty keeps the value") << QByteArray() << 1 << 1;
    }
    void loadTakesAnyNonZeroByteAsOn() {
        QFETCH(QByteArray, content);
        QFETCH(int, before);
        QFETCH(int, after);
        TempWorkDir dir;
        dir.WriteFile(settings_file::kFileName, content);
        std::uint8_t value = static_cast<std::uint8_t>(before);
        MessageCollector collector;
        QVERIFY(settings_file::Load(dir.FilePath(settings_file::kFileName), value));
        QCOMPARE(int(value), after);
        QCOMPARE(collector.Texts(), QStringList());
    }

    void missingFileIsReportedAndLeavesTheSettingOff() {
        TempWorkDir dir;
        std::uint8_t value = 0;
        MessageCollector collector;
        QVERIFY(!settings_file::Load(dir.FilePath(settings_file::kFileName), value));
        QCOMPARE(value, std::uint8_t(0));
        QCOMPARE(collector.Texts(), QStringList{"Файл конфигурации приложения не доступен !"});
    }

    void saveWritesExactlyOneByte() {
        TempWorkDir dir;
        const QString path = dir.FilePath(settings_file::kFileName);
        QVERIFY(settings_file::Save(path, 1));
        QCOMPARE(dir.ReadFile(settings_file::kFileName), QByteArray(1, '\1'));
        // Eight bytes are put in place first, so a save that overwrote only the start would leave
        // a tail and fail the comparison.
        dir.WriteFile(settings_file::kFileName, "\x01 longer");
        QVERIFY(settings_file::Save(path, 0));
        QCOMPARE(dir.ReadFile(settings_file::kFileName), QByteArray(1, '\0'));
    }

    void failedSaveKeepsThePreviousFile() {
        TempWorkDir dir;
        dir.WriteFile(settings_file::kFileName, QByteArray(1, '\1'));
        MessageCollector collector;
        {
            // With a limit of 0 not even the single byte fits; the old value 1 must still be there
            // afterwards.
            FileSizeLimit full(0);
            QVERIFY(!settings_file::Save(dir.FilePath(settings_file::kFileName), 0));
        }
        QCOMPARE(collector.Texts(),
                 QStringList{"Ошибка создания/записи файла конфигурации приложения !"});
        QCOMPARE(dir.ReadFile(settings_file::kFileName), QByteArray(1, '\1'));
    }
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "test_settings_file.moc"
