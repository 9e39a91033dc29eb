#pragma once

#include <QDateTime>
#include <cstdint>
#include <functional>
#include <optional>

// A date and a time of day to send to units, split into the decimal digits and the weekday
// the set-clock request carries. Every accessor is 0 until the setting holds a value.
class ClockSetting {
public:
    // Yields the date (only its local calendar date is used) or nothing when the source has
    // no valid value; likewise for the time (only its local time of day is used).
    using Source = std::function<std::optional<QDateTime>()>;

    ClockSetting() = default;
    ClockSetting(Source datePicker, Source timePicker);

    // Reads the date source, then the time source; stops with 0 at the first source without
    // a value (a part already read keeps its new value), else marks the setting valid.
    int Capture();
    void SetNow();

    std::int64_t tDate = 0;
    std::int64_t tTime = 0;
    Source pDatePicker;
    Source pTimePicker;
    int bValid = 0;

    int YearTens() const;
    int YearUnits() const;
    int MonthTens() const;
    int MonthUnits() const;
    int DayTens() const;
    int DayUnits() const;
    // 1..7, Sunday = 1.
    int WeekDay() const;
    int HourTens() const;
    int HourUnits() const;
    int MinuteTens() const;
    int MinuteUnits() const;
    int SecondTens() const;
    int SecondUnits() const;

private:
    QDate LocalDate() const;
    QTime LocalTime() const;
};
