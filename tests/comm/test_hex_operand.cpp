#include "comm/HexOperand.h"

#include <QtTest>

class HexOperandTest : public QObject {
    Q_OBJECT

private slots:
    void readsLikeStrtolBase16_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // -1: refused
        QTest::newRow("spin's text, blank first") << " FF" << 255;
        QTest::newRow("lower case") << "ff" << 255;
        QTest::newRow("256") << "100" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("minus zero") << "-0" << 0;
        QTest::newRow("plus sign") << "+1f" << 31;
        QTest::newRow("three digits over") << "1FF" << -1;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("blanks only") << "   " << 0;
        QTest::newRow("no digit") << "zz" << 0;
        QTest::newRow("0x prefix") << "0x1F" << 31;
        QTest::newRow("0X prefix") << "0X1f" << 31;
        QTest::newRow("prefix alone") << "0x" << 0;
        QTest::newRow("stops at G") << "1G" << 1;
        QTest::newRow("tab and trailing text") << "\t7f zz" << 127;
        QTest::newRow("leading zeros") << "000000000000000000000000FF" << 255;
        QTest::newRow("wraps an unsigned long") << "-FFFFFFFFFFFFFFFF" << -1;
        QTest::newRow("past a long") << "FFFFFFFFFFFFFFFFFFFF" << -1;
        QTest::newRow("Cyrillic first") << "А1" << 0;
    }

    void readsLikeStrtolBase16() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const std::optional<std::uint8_t> value = ParseHexByte(text);
        QCOMPARE(value.has_value(), expected >= 0);
        if (value) {
            QCOMPARE(int(*value), expected);
        }
    }
};

QTEST_APPLESS_MAIN(HexOperandTest)
#include "test_hex_operand.moc"
