#include "comm/ClockSetting.h"

#include <QtTest>

namespace {

ClockSetting::Source Yields(std::optional<QDateTime> value) {
    return [value] { return value; };
}

ClockSetting Captured(const QDateTime& date, const QDateTime& time) {
    ClockSetting setting(Yields(date), Yields(time));
    if (setting.Capture() != 1) {
        qFatal("capture failed");
    }
    return setting;
}

}  // namespace

class ClockSettingTest : public QObject {
    Q_OBJECT

private slots:
    void weekDayCountsFromSunday_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<int>("weekDay");
        // 2007-03-11 was a Sunday.
        for (int i = 0; i < 7; ++i) {
            QTest::addRow("%d", 11 + i) << QDate(2007, 3, 11 + i) << i + 1;
        }
    }
    void weekDayCountsFromSunday() {
        QFETCH(QDate, date);
        QFETCH(int, weekDay);
        const QDateTime moment(date, QTime(12, 0));
        QCOMPARE(Captured(moment, moment).WeekDay(), weekDay);
    }

    void digits_data() {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QList<int>>(
            "digits");  // year, month, day, hour, minute, second tens/units
        QTest::newRow("2006") << QDateTime(QDate(2006, 1, 2), QTime(0, 0))
                              << QDateTime(QDate(1999, 9, 9), QTime(3, 4, 5))
                              << QList<int>{0, 6, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
        QTest::newRow("2010") << QDateTime(QDate(2010, 12, 31), QTime(23, 59))
                              << QDateTime(QDate(2010, 12, 31), QTime(23, 59, 58))
                              << QList<int>{1, 0, 1, 2, 3, 1, 2, 3, 5, 9, 5, 8};
    }
    void digits() {
        QFETCH(QDateTime, date);
        QFETCH(QDateTime, time);
        QFETCH(QList<int>, digits);
        const ClockSetting s = Captured(date, time);
        const QList<int> actual = {s.YearTens(),    s.YearUnits(),  s.MonthTens(),
                                   s.MonthUnits(),  s.DayTens(),    s.DayUnits(),
                                   s.HourTens(),    s.HourUnits(),  s.MinuteTens(),
                                   s.MinuteUnits(), s.SecondTens(), s.SecondUnits()};
        QCOMPARE(actual, digits);
    }

    void unsetSettingGivesZeros() {
        const ClockSetting s;
        QCOMPARE(s.bValid, 0);
        const QList<int> actual = {s.YearTens(),   s.YearUnits(),  s.MonthTens(),   s.MonthUnits(),
                                   s.DayTens(),    s.DayUnits(),   s.WeekDay(),     s.HourTens(),
                                   s.HourUnits(),  s.MinuteTens(), s.MinuteUnits(), s.SecondTens(),
                                   s.SecondUnits()};
        QCOMPARE(actual, QList<int>(13, 0));
    }

    void captureWithoutTimeKeepsValidity() {
        const QDateTime date(QDate(2020, 5, 6), QTime(7, 8));
        ClockSetting never(Yields(date), Yields(std::nullopt));
        QCOMPARE(never.Capture(), 0);
        QCOMPARE(never.bValid, 0);
        QCOMPARE(never.tDate, date.toSecsSinceEpoch());
        QCOMPARE(never.tTime, 0);

        // A setting that was valid stays valid, with its old time part.
        bool timeAvailable = true;
        ClockSetting once(Yields(date), [&]() -> std::optional<QDateTime> {
            return timeAvailable ? std::optional(date) : std::nullopt;
        });
        QCOMPARE(once.Capture(), 1);
        timeAvailable = false;
        QCOMPARE(once.Capture(), 0);
        QCOMPARE(once.bValid, 1);
        QCOMPARE(once.tTime, date.toSecsSinceEpoch());
    }

    void setNowIsValidAndCurrent() {
        ClockSetting s;
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        s.SetNow();
        QCOMPARE(s.bValid, 1);
        QVERIFY(s.tDate >= before && s.tDate == s.tTime);
        QCOMPARE(s.WeekDay(), QDateTime::fromSecsSinceEpoch(s.tDate).date().dayOfWeek() % 7 + 1);
    }
};

QTEST_APPLESS_MAIN(ClockSettingTest)
#include "test_clock_setting.moc"
