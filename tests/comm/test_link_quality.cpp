// Link quality bookkeeping against moments the test gives: counts since start and over the
// last hour, the degraded mark at its threshold, and the forms the operator and JSON get.
#include "comm/LinkQuality.h"
#include "platform/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Moments are built as offsets from the clock's epoch, so each test sets its own time and no
// result depends on when or how fast it runs.
LinkQuality::Clock::time_point Minute(int minute, int second = 0) {
    return LinkQuality::Clock::time_point{} + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

// n exchanges at the moment: good replies, then bad check bytes, then time-outs.
void Exchanges(LinkQuality& quality, int address, LinkQuality::Clock::time_point at, int good,
               int bad, int silent) {
    // Each request gets exactly one outcome at the same moment, so the request count always equals
    // good + bad + silent.
    for (int i = 0; i < good + bad + silent; ++i) {
        quality.Request(address, at);
        if (i < good + bad) {
            // The wall-clock stamp is separate from the moment used for counting. Its second is
            // the loop index, so 27 good replies end with 10:00:26; the index must stay below 60
            // for the time to be valid.
            quality.Reply(address, i < good, at, QDateTime(QDate(2026, 12, 1), QTime(10, 0, i)));
        } else {
            quality.Timeout(address, at);
        }
    }
}

}  // namespace

// The slots share no state: those that count exchanges create their own LinkQuality, so they can
// run alone or in any order.
class LinkQualityTest : public QObject {
    Q_OBJECT

private slots:
    void degradedAtTheThreshold_data() {
        QTest::addColumn<int>("good");
        QTest::addColumn<int>("bad");
        QTest::addColumn<int>("silent");
        QTest::addColumn<bool>("degraded");
        QTest::newRow("clean") << 30 << 0 << 0 << false;
        QTest::newRow("just under 10 %") << 28 << 1 << 1 << false;  // 2 of 30
        // The threshold itself counts as degraded: 1 + 2 failures in 30 requests is exactly 10 %.
        QTest::newRow("10 %") << 27 << 1 << 2 << true;
        // 6 of 30 is 20 % without a single time-out, so bad check bytes must count as failures on
        // their own.
        QTest::newRow("bad check bytes alone") << 24 << 6 << 0 << true;
        // 4 failures in 19 is about 21 %, well over the limit, yet there is no mark. Together with
        // the next row, where 20 requests are enough, this fixes the default minimum at 20.
        QTest::newRow("too few requests to judge") << 15 << 2 << 2 << false;  // 19 in the hour
        QTest::newRow("nothing answers") << 0 << 0 << 20 << true;
    }
    void degradedAtTheThreshold() {
        QFETCH(int, good);
        QFETCH(int, bad);
        QFETCH(int, silent);
        QFETCH(bool, degraded);
        LinkQuality quality;
        Exchanges(quality, 5, Minute(100), good, bad, silent);
        const LinkStats stats = quality.Of(5, Minute(100, 30));
        // LinkCounts lists requests, good replies, time-outs, bad checks, while Exchanges takes
        // bad before silent. Swapping the last two would still compile.
        const LinkCounts expected{good + bad + silent, good, silent, bad};
        QCOMPARE(stats.total, expected);
        QCOMPARE(stats.lastHour, expected);
        QCOMPARE(stats.bDegraded, degraded);
        // Other addresses are untouched.
        QCOMPARE(quality.Of(6, Minute(100)).total, LinkCounts());
    }

    void theHourSlidesAndTheTotalStays() {
        LinkQuality quality;
        Exchanges(quality, 1, Minute(0), 0, 0, 25);   // an outage long ago
        Exchanges(quality, 1, Minute(30), 10, 0, 0);  // half an hour later
        // At minute 59 the outage of minute 0 is still in the window: 25 failures in 35 requests,
        // about 71 %.
        QCOMPARE(quality.Of(1, Minute(59)).lastHour.nTimeouts, 25);
        QVERIFY(quality.Of(1, Minute(59)).bDegraded);
        // The window is the current minute and the 59 before it, so at minute 60 minute 0 drops
        // out and only the ten replies of minute 30 remain.
        const LinkStats later = quality.Of(1, Minute(60));
        QCOMPARE(later.lastHour, (LinkCounts{10, 10, 0, 0}));
        QCOMPARE(later.total, (LinkCounts{35, 10, 25, 0}));
        QVERIFY(!later.bDegraded);
        // Minute 60 reuses minute 0's bucket: only its own counts are in it.
        Exchanges(quality, 1, Minute(60), 2, 0, 0);
        QCOMPARE(quality.Of(1, Minute(60)).lastHour, (LinkCounts{12, 12, 0, 0}));
        // At minute 95 the window starts at minute 36: minute 30 has left it, and the two
        // exchanges of minute 60 remain.
        QCOMPARE(quality.Of(1, Minute(95)).lastHour, (LinkCounts{2, 2, 0, 0}));
    }

    void lastGoodReplyIgnoresBadCheckBytes() {
        LinkQuality quality;
        QVERIFY(!quality.Of(3, Minute(0)).lastGoodReply.isValid());
        quality.Request(3, Minute(0));
        quality.Reply(3, true, Minute(0), QDateTime(QDate(2026, 12, 1), QTime(9, 0)));
        quality.Request(3, Minute(1));
        quality.Reply(3, false, Minute(1), QDateTime(QDate(2026, 12, 1), QTime(9, 1)));
        QCOMPARE(quality.Of(3, Minute(1)).lastGoodReply,
                 QDateTime(QDate(2026, 12, 1), QTime(9, 0)));
    }

    void thresholdIsSettable() {
        LinkQuality quality;
        // The pair is the failure rate and the fewest requests to judge by. Two failures in four
        // requests meet both limits exactly.
        quality.SetThreshold({0.5, 4});
        Exchanges(quality, 2, Minute(0), 2, 0, 2);
        QVERIFY(quality.Of(2, Minute(0)).bDegraded);
        // The new threshold applies to exchanges already counted: the same 50 % is now below 51 %.
        quality.SetThreshold({0.51, 4});
        QVERIFY(!quality.Of(2, Minute(0)).bDegraded);
    }

    void jsonAndOperatorText() {
        LinkQuality quality;
        Exchanges(quality, 7, Minute(10), 27, 1, 2);
        const LinkStats stats = quality.Of(7, Minute(10));
        const QJsonObject json = LinkStatsJson(stats);
        QCOMPARE(json["requests"].toInt(), 30);
        QCOMPARE(json["replies"].toInt(), 27);
        QCOMPARE(json["timeouts"].toInt(), 2);
        QCOMPARE(json["badChecks"].toInt(), 1);
        QCOMPARE(json["lastHour"].toObject()["requests"].toInt(), 30);
        QCOMPARE(json["failureRate"].toDouble(), 0.1);
        QCOMPARE(json["degraded"].toBool(), true);
        QCOMPARE(json["lastGoodReply"].toString(), QString("2026-12-01T10:00:26.000"));
        QVERIFY(LinkStatsJson(LinkStats())["lastGoodReply"].isNull());
        const QString text = LinkStatsText(stats);
        QVERIFY2(text.startsWith(QStringLiteral("Связь ухудшилась: 10.0 % запросов за час")),
                 qPrintable(text));
        QVERIFY(text.contains(
            QStringLiteral("С начала опроса: запросов 30, ответов 27, без ответа 2, ошибок КС 1")));
        QVERIFY(text.contains(QStringLiteral("Последний верный ответ: 01/12/2026 10:00:26")));
        // Empty stats have no requests to divide by, and must not read as a worsened link.
        QVERIFY(!LinkStatsText(LinkStats()).contains(QStringLiteral("ухудшилась")));
    }

    // The poll command writes the stats as text: byte for byte what QJsonDocument makes of
    // LinkStatsJson, for counts of every size, any failure rate and with or without a reply.
    void jsonTextAsQtWritesIt() {
        QList<LinkStats> cases;
        cases.append(LinkStats());
        LinkQuality quality;
        Exchanges(quality, 7, Minute(10), 27, 1, 2);
        cases.append(quality.Of(7, Minute(10)));
        LinkStats odd;
        // The counts are set directly and need not add up; the first is the largest 32-bit int.
        odd.total = {2147483647, 123456, 7, 1000000};
        odd.lastHour = {3, 0, 1, 0};
        // The 7 ms must come out padded as 007.
        odd.lastGoodReply = QDateTime(QDate(2027, 3, 28), QTime(2, 30, 5, 7));
        odd.bDegraded = true;
        cases.append(odd);
        // The failure rates here are 1, 6/7, 0.000001 and 0.1, so whole, repeating, very small and
        // short fractions are all written.
        for (const LinkCounts& hour : {LinkCounts{1, 0, 1, 0}, LinkCounts{7, 1, 3, 3},
                                       LinkCounts{1000000, 1, 1, 0}, LinkCounts{10, 9, 1, 0}}) {
            LinkStats stats = odd;
            stats.lastHour = hour;
            cases.append(stats);
        }
        for (const LinkStats& stats : cases) {
            QByteArray text;
            AppendLinkStatsJson(text, stats);
            // QJsonObject keeps its keys sorted, so the direct writer must emit them in that order
            // too, with no spaces.
            QCOMPARE(text, QJsonDocument(LinkStatsJson(stats)).toJson(QJsonDocument::Compact));
        }
    }

    void jsonTextStringsAsQtWritesThem() {
        QString controls;
        for (char16_t u = 0; u < 0x20; ++u) {
            controls.append(QChar(u));
        }
        // The cases include an empty string, characters to escape, both sides of the two- to
        // three-byte UTF-8 border (07ff, 0800), a surrogate pair, and lone surrogates at the start
        // and at the end.
        const QList<QString> texts{QString(),
                                   QStringLiteral("Норм"),
                                   QStringLiteral("Блок 9-31 \"в кавычках\" \\ / \x7f"),
                                   controls,
                                   QStringLiteral("\u00e9\u07ff\u0800\u20ac\uffff"),
                                   QStringLiteral("\U0001F600 пара"),
                                   QString(QChar(0xD800)) + QStringLiteral("одинокая"),
                                   QStringLiteral("хвост") + QChar(0xDC00)};
        for (const QString& text : texts) {
            QByteArray written;
            platform::json_text::AppendString(written, text);
            // A QJsonDocument holds an array or an object, not a bare value, so the value is
            // wrapped in an array and the two brackets are cut off.
            const QByteArray qt = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
            QCOMPARE(written, qt.mid(1, qt.size() - 2));
        }
        for (const double value : {0.0, -0.0, 1.0, 0.1, 1.0 / 3.0, 1e-7, 2.5e21, -4.0}) {
            QByteArray written;
            platform::json_text::AppendDouble(written, value);
            const QByteArray qt = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            QCOMPARE(written, qt.mid(1, qt.size() - 2));
        }
        // The lowest 64-bit value is written as a subtraction because its digits without the sign
        // do not fit a long long.
        for (const long long value : {0LL, 7LL, -12LL, 2147483647LL, -9223372036854775807LL - 1}) {
            QByteArray written;
            platform::json_text::AppendInteger(written, value);
            const QByteArray qt = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            QCOMPARE(written, qt.mid(1, qt.size() - 2));
        }
    }
};

QTEST_GUILESS_MAIN(LinkQualityTest)
#include "test_link_quality.moc"
