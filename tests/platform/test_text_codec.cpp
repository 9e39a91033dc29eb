#include "platform/TextCodec.h"

#include <QtTest>

class TextCodecTest : public QObject {
    Q_OBJECT

private slots:
    void roundTripsCyrillic() {
        const QString text = QStringLiteral("Нет связи Ёё №");
        std::optional<QByteArray> bytes = platform::EncodeCp1251(text);
        QVERIFY(bytes);
        QCOMPARE(bytes->toHex(' '), QByteArray("cd e5 f2 20 f1 e2 ff e7 e8 20 a8 b8 20 b9"));
        QCOMPARE(platform::DecodeCp1251(*bytes), text);
    }

    void refusesCharactersOutsideTheCodePage() {
        QVERIFY(!platform::EncodeCp1251(QStringLiteral("Ω омега")));
        QVERIFY(!platform::EncodeCp1251(QStringLiteral("日本")));
        QCOMPARE(platform::EncodeCp1251Lossy(QStringLiteral("aΩb")), QByteArray("a?b"));
    }

    void fieldProblems_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<bool>("fits");
        QTest::newRow("empty") << QString() << 9 << true;
        QTest::newRow("nine cyrillic") << QStringLiteral("Оператор1") << 9 << true;
        QTest::newRow("ten cyrillic") << QStringLiteral("Оператор12") << 9 << false;
        QTest::newRow("outside code page") << QStringLiteral("Ω") << 9 << false;
        QTest::newRow("embedded nul") << QString(QChar(0)) << 9 << false;
    }
    void fieldProblems() {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        QFETCH(bool, fits);
        std::optional<QString> problem = platform::Cp1251FieldProblem(text, maxBytes);
        QCOMPARE(!problem.has_value(), fits);
        if (problem) {
            QVERIFY(!problem->isEmpty());
        }
    }
};

QTEST_APPLESS_MAIN(TextCodecTest)
#include "test_text_codec.moc"
