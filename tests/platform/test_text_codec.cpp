/*
 * Checks the conversion between QString and Windows-1251 bytes. EncodeCp1251 gives no value when a
 * character has no place in the code page, EncodeCp1251Lossy puts '?' there, and
 * Cp1251FieldProblem says why a text does not fit a field of limited bytes.
 */
#include "platform/TextCodec.h"

#include <QtTest>
#include <thread>

class TextCodecTest : public QObject {
    Q_OBJECT

private slots:
    void roundTripsCyrillic() {
        const QString text = QStringLiteral("Нет связи Ёё №");
        std::optional<QByteArray> bytes = platform::EncodeCp1251(text);
        QVERIFY(bytes);
        // One byte for each of the 14 characters. Ё, ё and № lie outside the run from 0xC0 to 0xFF
        // that holds the other letters.
        QCOMPARE(bytes->toHex(' '), QByteArray("cd e5 f2 20 f1 e2 ff e7 e8 20 a8 b8 20 b9"));
        QCOMPARE(platform::DecodeCp1251(*bytes), text);
    }

    // The decoder is kept per thread: a byte the code page leaves undefined (0x98) or a text cut
    // anywhere leaves nothing behind for the next call, which decodes as a fresh decoder would.
    void decodesEachCallAfresh() {
        const QByteArray undefined("\xcd\x98", 2);
        const QString first = platform::DecodeCp1251(undefined);
        // The undefined byte still yields one character. Which one is left open; the later call
        // just has to give the same.
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(0), QChar(0x041D));
        QCOMPARE(platform::DecodeCp1251(QByteArray("\xe0\xe1")), QStringLiteral("аб"));
        QCOMPARE(platform::DecodeCp1251(undefined), first);
        QCOMPARE(platform::DecodeCp1251(QByteArray()), QString());
        QString fromOtherThread;
        // A new thread starts with a decoder of its own; the join makes its result readable here.
        std::thread other([&] { fromOtherThread = platform::DecodeCp1251(QByteArray("\xa8")); });
        other.join();
        QCOMPARE(fromOtherThread, QStringLiteral("Ё"));
    }

    void refusesCharactersOutsideTheCodePage() {
        // One foreign character refuses the whole text, although "омега" alone would encode.
        QVERIFY(!platform::EncodeCp1251(QStringLiteral("Ω омега")));
        QVERIFY(!platform::EncodeCp1251(QStringLiteral("日本")));
        QCOMPARE(platform::EncodeCp1251Lossy(QStringLiteral("aΩb")), QByteArray("a?b"));
    }

    void fieldProblems_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<bool>("fits");
        QTest::newRow("empty") << QString() << 9 << true;
        // The limit counts code page bytes: eight letters and a digit are 9 here, but would be 17
        // in UTF-8.
        QTest::newRow("nine cyrillic") << QStringLiteral("Оператор1") << 9 << true;
        QTest::newRow("ten cyrillic") << QStringLiteral("Оператор12") << 9 << false;
        QTest::newRow("outside code page") << QStringLiteral("Ω") << 9 << false;
        // One byte long, so it is refused for its content and not its length.
        QTest::newRow("embedded nul") << QString(QChar(0)) << 9 << false;
    }
    void fieldProblems() {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        QFETCH(bool, fits);
        std::optional<QString> problem = platform::Cp1251FieldProblem(text, maxBytes);
        // No value means the text fits; a problem must come with words to show.
        QCOMPARE(!problem.has_value(), fits);
        if (problem) {
            QVERIFY(!problem->isEmpty());
        }
    }
};

QTEST_APPLESS_MAIN(TextCodecTest)
#include "test_text_codec.moc"
