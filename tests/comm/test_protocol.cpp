#include "comm/ClockSetting.h"
#include "comm/Protocol.h"

#include <QtTest>

using namespace protocol;

namespace {

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray Bytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

std::span<const Byte> View(const QByteArray& bytes) {
    return {reinterpret_cast<const Byte*>(bytes.constData()), size_t(bytes.size())};
}

ClockSetting Wednesday14March2007At102205() {
    const QDateTime moment(QDate(2007, 3, 14), QTime(10, 22, 5));
    ClockSetting setting([moment] { return std::optional(moment); },
                         [moment] { return std::optional(moment); });
    setting.Capture();
    return setting;
}

}  // namespace

class ProtocolTest : public QObject {
    Q_OBJECT

private slots:
    // The digits are written without a format string: every byte under every mask reads as
    // "%d%d" of the tens and units (with mask 0, "%02d" of the units) did.
    void bcdDigitsAsPrintfWroteThem() {
        for (const Byte mask : {kSecondsMask, kMinutesMask, kHoursMask, kDayMask, kYearMask,
                                kMonthMask, Byte(0xF0)}) {
            for (int value = 0; value < 256; ++value) {
                const int units = value & 0x0F;
                const QString expected =
                    mask == 0 ? QString::asprintf("%02d", units)
                              : QString::asprintf("%d%d", (value >> 4) & (mask >> 4), units);
                QCOMPARE(FormatBcd(Byte(value), mask), expected);
            }
        }
        const std::array<Byte, kStateReplyLength> reply{0x5A, 0x7F, 0x3F, 0x3F, 0x1F, 0xFF, 0};
        QCOMPARE(ParseStateReply(reply).strTime, QStringLiteral("315/15/1515 315:715:510"));
    }

    void requestFrames_data() {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("request state") << Bytes(BuildStateRequest(5)) << Hex("66 05 AA AA AA 36");
        QTest::newRow("read clock") << Bytes(BuildReadClockRequest(5)) << Hex("63 05 99");
        QTest::newRow("reset") << Bytes(BuildResetRequest(5)) << Hex("67 05 AA AA AA AA 9D");
        QTest::newRow("recorder block 32")
            << Bytes(BuildReadRecorderBlockRequest(5, 32)) << Hex("64 05 20 BE");
        QTest::newRow("set clock") << Bytes(BuildSetClockRequest(5, Wednesday14March2007At102205()))
                                   << Hex("6A 05 05 22 10 04 14 03 07 B3");
        const QByteArray write = Bytes(BuildWriteMemoryByteRequest(5, 0x10, 0x7F));
        QTest::newRow("write byte")
            << write << Hex("65 05 10 7F") + char(~(0x65 ^ 0x05 ^ 0x10 ^ 0x7F));
    }
    void requestFrames() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built.toHex(' '), expected.toHex(' '));
        QVERIFY(CheckFrame(View(built)));
    }

    void workedStateReplyIsValid() {
        const QByteArray reply = Hex("05 22 10 14 03 07 D8");
        QVERIFY(CheckFrame(View(reply)));
        StateReply decoded = ParseStateReply(View(reply).first<kStateReplyLength>());
        QCOMPARE(decoded.bEventFlag, false);
        QCOMPARE(decoded.nStateCode, 0);
        QCOMPARE(decoded.nEventCode, 0);
        QCOMPARE(decoded.strTime, QStringLiteral("14/03/07 10:22:05"));
    }

    void anySingleByteChangeFailsTheCheck_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("state reply") << Hex("05 22 10 14 03 07 D8");
        QByteArray clock = Hex("05 22 10 04 14 03 07 00");
        clock.append(char(CheckByte(View(clock))));
        QTest::newRow("clock reply") << clock;
        QByteArray block(32, '\xFF');
        block.append(char(CheckByte(View(block))));
        QTest::newRow("recorder block") << block;
    }
    void anySingleByteChangeFailsTheCheck() {
        QFETCH(QByteArray, frame);
        QVERIFY(CheckFrame(View(frame)));
        for (int position = 0; position < frame.size(); ++position) {
            for (int flip = 1; flip < 256; ++flip) {
                QByteArray changed = frame;
                changed[position] = char(changed[position] ^ flip);
                QVERIFY2(!CheckFrame(View(changed)),
                         qPrintable(QString("position %1 xor %2").arg(position).arg(flip)));
            }
        }
    }

    void shortReplyFailsTheCheck() {
        // A cut reply leaves the zeroed buffer's tail in place.
        QByteArray reply = Hex("05 22 10 14 03 07 D8");
        reply[5] = 0;
        reply[6] = 0;
        QVERIFY(!CheckFrame(View(reply)));
        QVERIFY(!CheckFrame(std::span<const Byte>()));
    }

    void formatBcd_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("text");
        QTest::newRow("minutes 59") << 0x59 << 0x70 << "59";
        QTest::newRow("hours with state code 2") << 0x95 << 0x30 << "15";
        QTest::newRow("month nibble") << 0x23 << 0x00 << "03";
        QTest::newRow("seconds with event flag") << 0x85 << 0x70 << "05";
        QTest::newRow("year 99") << 0x99 << 0xF0 << "99";
        QTest::newRow("bad units nibble") << 0x1C << 0x30 << "112";
        QTest::newRow("month 12 nibble") << 0x0C << 0x00 << "12";
    }
    void formatBcd() {
        QFETCH(int, value);
        QFETCH(int, mask);
        QFETCH(QString, text);
        QCOMPARE(FormatBcd(Byte(value), Byte(mask)), text);
    }

    void stateAndAlarmTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("alarm");
        const QString mismatch = "Несоотв", alarm = "Авария", unknown = "Неопр.зн.";
        const QStringList states = {"Норм", "Вкл", "Сброс", "Выкл"};
        const QStringList alarms = {unknown, mismatch, alarm,   alarm,    alarm, mismatch,
                                    alarm,   alarm,    alarm,   mismatch, alarm, alarm,
                                    alarm,   unknown,  unknown, unknown};
        for (int code = 0; code < 16; ++code) {
            QTest::addRow("code %d", code)
                << code << (code < 4 ? states[code] : QString()) << alarms[code];
        }
    }
    void stateAndAlarmTexts() {
        QFETCH(int, code);
        QFETCH(QString, state);
        QFETCH(QString, alarm);
        QCOMPARE(StateText(code), state);
        QCOMPARE(AlarmText(code), alarm);
    }

    void stateReplyFields() {
        // Event flag, state code 3 over hour 23, event code 9 over month 12, year 26.
        QByteArray reply = Hex("D9 45 E3 31 9C 26");
        reply.append(char(CheckByte(View(reply))));
        StateReply decoded = ParseStateReply(View(reply).first<kStateReplyLength>());
        QCOMPARE(decoded.bEventFlag, true);
        QCOMPARE(decoded.nStateCode, 3);
        QCOMPARE(decoded.nEventCode, 9);
        QCOMPARE(decoded.strTime, QStringLiteral("31/12/26 23:45:59"));
    }

    void clockReplyMonthIsItsLowNibble() {
        // The set-clock request writes October as BCD 0x10; the clock reads back its low nibble.
        QByteArray reply = Hex("05 22 10 04 14 10 07 00");
        reply.append(char(CheckByte(View(reply))));
        QCOMPARE(ClockReplyText(View(reply).first<kClockReplyLength>()),
                 QStringLiteral("14/00/07 10:22:05"));
        reply = Hex("F5 A2 D0 04 F1 F3 07 55");
        reply.append(char(CheckByte(View(reply))));
        QCOMPARE(ClockReplyText(View(reply).first<kClockReplyLength>()),
                 QStringLiteral("31/03/07 10:22:75"));
    }

    void recorderSlot() {
        const QByteArray slot = Hex("22 90 14 53");
        RecorderSlot decoded = ParseRecorderSlot(View(slot).first<kRecorderSlotSize>(), 2007);
        QCOMPARE(decoded.bEmpty, false);
        QCOMPARE(decoded.nStateCode, 2);
        QCOMPARE(decoded.nEventCode, 5);
        QCOMPARE(decoded.strTime, QStringLiteral("14/03/2007 10:22"));
        const QByteArray erased = Hex("FF FF FF FF");
        QVERIFY(ParseRecorderSlot(View(erased).first<kRecorderSlotSize>(), 2007).bEmpty);
        const QByteArray xorZero = Hex("01 02 04 07");
        QVERIFY(IsEmptySlot(View(xorZero).first<kRecorderSlotSize>()));
    }

    // A unit's clock reads as BCD within its ranges; noise that passed the check byte does not.
    void stateReplyClockPlausible_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("14/03/07 10:22:05, flag, state 3, event 5")
            << QByteArray::fromHex("8522D0145307ff") << true;
        QTest::newRow("23:59:59 on the 31st") << QByteArray::fromHex("59592331 0199ff") << true;
        QTest::newRow("an unset clock") << QByteArray::fromHex("00000000000000") << true;
        QTest::newRow("minutes 75") << QByteArray::fromHex("1275000101 01ff") << false;
        QTest::newRow("seconds 60") << QByteArray::fromHex("60000001 0101ff") << false;
        QTest::newRow("hours 24") << QByteArray::fromHex("00002401 0101ff") << false;
        QTest::newRow("day 32") << QByteArray::fromHex("00000032 0101ff") << false;
        QTest::newRow("a digit above 9") << QByteArray::fromHex("0A000001 0101ff") << false;
        QTest::newRow("year not BCD") << QByteArray::fromHex("00000001 01A0ff") << false;
    }
    void stateReplyClockPlausible() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, plausible);
        QCOMPARE(reply.size(), kStateReplyLength);
        QCOMPARE(StateReplyClockPlausible(std::span<const Byte, kStateReplyLength>(
                     reinterpret_cast<const Byte*>(reply.constData()), kStateReplyLength)),
                 plausible);
    }

    void clearedRecorderImage() {
        RecorderImage image = ClearedRecorderImage();
        QCOMPARE(image[0], Byte(0xAA));
        QCOMPARE(RecorderWritePosition(image), 4);
        QCOMPARE(RecorderEventCounter(image), 0);
        for (int i = 4; i < kRecorderSize; ++i) {
            QCOMPARE(image[size_t(i)], Byte(0xFF));
        }
        image[2] = 0x01;
        image[3] = 0x02;
        QCOMPARE(RecorderEventCounter(image), 0x0102);
        QCOMPARE(kRecorderSlotCount, 63);
    }
};

QTEST_APPLESS_MAIN(ProtocolTest)
#include "test_protocol.moc"
