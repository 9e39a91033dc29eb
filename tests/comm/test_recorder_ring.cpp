#include "comm/RecorderRing.h"

#include <QtTest>

using namespace protocol;

namespace {

RecorderImage Image(int writePosition, const QList<int>& filledSlots, int counter = 0) {
    RecorderImage image = ClearedRecorderImage();
    image[1] = Byte(writePosition);
    image[2] = Byte(counter >> 8);
    image[3] = Byte(counter);
    for (int slot : filledSlots) {
        image[size_t(slot)] = 0x22;
        image[size_t(slot + 1)] = 0x10;
        image[size_t(slot + 2)] = 0x14;
        image[size_t(slot + 3)] = Byte(slot == 4 ? 0x03 : 0x13);
    }
    return image;
}

QList<int> AllSlots() {
    QList<int> filled;
    for (int slot = kRecorderFirstSlot; slot <= kRecorderLastSlot; slot += kRecorderSlotSize) {
        filled.append(slot);
    }
    return filled;
}

QList<int> Walk(const RecorderImage& image, int maxSlots = kRecorderSlotCount) {
    std::vector<int> offsets = WalkRecorderRing(image, maxSlots);
    return QList<int>(offsets.begin(), offsets.end());
}

}  // namespace

class RecorderRingTest : public QObject {
    Q_OBJECT

private slots:
    void walks_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("maxSlots");
        QTest::addColumn<QList<int>>("expected");
        auto add = [](const char* name, const RecorderImage& image, int maxSlots,
                      QList<int> expected) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(image.data()), 256)
                                << maxSlots << expected;
        };
        add("cleared", Image(4, {}), 63, {});
        add("two slots", Image(12, {4, 8}), 63, {8, 4});
        add("write position 4 starts at 252", Image(4, {252, 248}), 63, {252, 248});
        QList<int> fullFrom100;
        for (int slot = 96; slot >= 4; slot -= 4) {
            fullFrom100.append(slot);
        }
        for (int slot = 252; slot >= 100; slot -= 4) {
            fullFrom100.append(slot);
        }
        add("full ring at 100", Image(100, AllSlots()), 63, fullFrom100);
        add("at most n", Image(100, AllSlots()), 2, {96, 92});
        add("empty slot ends the walk", Image(20, {16, 8, 4}), 63, {16});
        add("unaligned write position", Image(13, {8, 4}), 63, {8, 4});
        add("write position 0", Image(0, {252}), 63, {252});
        // A damaged header: taken as the slot boundary below it, one turn at most.
        QList<int> fullFrom252;
        for (int slot = 248; slot >= 4; slot -= 4) {
            fullFrom252.append(slot);
        }
        fullFrom252.append(252);
        add("write position 255", Image(255, AllSlots()), 63, fullFrom252);
    }
    void walks() {
        QFETCH(QByteArray, image);
        QFETCH(int, maxSlots);
        QFETCH(QList<int>, expected);
        RecorderImage bytes;
        std::copy(image.begin(), image.end(), bytes.begin());
        QCOMPARE(Walk(bytes, maxSlots), expected);
    }

    void garbageHeadersStayInsideTheImage() {
        for (int position = 0; position < 256; ++position) {
            const QList<int> walked = Walk(Image(position, AllSlots()));
            QVERIFY(walked.size() <= 63);
            for (int slot : walked) {
                QVERIFY(slot >= 4 && slot <= 252 && slot % 4 == 0);
            }
        }
    }

    // The newest slots a counter says are filled, whatever their bytes give, up to an erased
    // one; and the blocks that hold them.
    void newestSlots_data() {
        QTest::addColumn<RecorderImage>("image");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<QList<int>>("blocks");
        RecorderImage zeroXor = Image(12, {4, 8}, 2);
        for (int k = 0; k < 4; ++k) {
            zeroXor[size_t(8 + k)] = std::array<Byte, 4>{0x30, 0x02, 0x01, 0x33}[size_t(k)];
        }
        QTest::newRow("an entry that xors to 0 is taken")
            << zeroXor << 2 << QList<int>{8, 4} << QList<int>{0};
        QTest::newRow("an erased slot ends the walk")
            << Image(12, {8}, 2) << 2 << QList<int>{8} << QList<int>{0};
        QTest::newRow("across the wrap, two blocks")
            << Image(8, AllSlots(), 63) << 3 << QList<int>{4, 252, 248} << QList<int>{0, 224};
        QTest::newRow("a whole ring") << Image(100, AllSlots(), 70) << 70 << [] {
            QList<int> ring;
            for (int slot = 96; slot != 100; slot = slot == 4 ? 252 : slot - 4) {
                ring.append(slot);
            }
            ring.append(100);
            return ring;
        }() << QList<int>{0, 32, 64, 96, 128, 160, 192, 224};
        QTest::newRow("none") << Image(12, {4, 8}, 2) << 0 << QList<int>{} << QList<int>{};
    }
    void newestSlots() {
        QFETCH(RecorderImage, image);
        QFETCH(int, count);
        QFETCH(QList<int>, offsets);
        QFETCH(QList<int>, blocks);
        const std::vector<int> taken = NewestRecorderSlots(image, count);
        QCOMPARE(QList<int>(taken.begin(), taken.end()), offsets);
        const std::vector<int> holding = RecorderBlocksOf(taken);
        QCOMPARE(QList<int>(holding.begin(), holding.end()), blocks);
    }

    void newEntryCount_data() {
        QTest::addColumn<int>("counter");
        QTest::addColumn<int>("journalled");
        QTest::addColumn<int>("expected");
        QTest::newRow("two new") << 2 << 0 << 2;
        QTest::newRow("none new") << 5 << 5 << 0;
        QTest::newRow("70 caps at a ring") << 70 << 0 << 63;
        QTest::newRow("63 exactly") << 63 << 0 << 63;
        QTest::newRow("cleared elsewhere, -63") << 0 << 63 << -63;
        QTest::newRow("cleared elsewhere, -64") << 0 << 64 << 63;
    }
    void newEntryCount() {
        QFETCH(int, counter);
        QFETCH(int, journalled);
        QFETCH(int, expected);
        QCOMPARE(NewRecorderEntryCount(counter, journalled), expected);
    }
};

QTEST_APPLESS_MAIN(RecorderRingTest)
#include "test_recorder_ring.moc"
