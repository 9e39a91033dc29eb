#include "comm/ClockSetting.h"

ClockSetting::ClockSetting(Source datePicker, Source timePicker)
    : pDatePicker(std::move(datePicker)), pTimePicker(std::move(timePicker)) {}

int ClockSetting::Capture() {
    if (!pDatePicker || !pTimePicker) {
        return 0;
    }
    std::optional<QDateTime> date = pDatePicker();
    if (!date || !date->isValid()) {
        return 0;
    }
    tDate = date->toSecsSinceEpoch();
    std::optional<QDateTime> time = pTimePicker();
    if (!time || !time->isValid()) {
        return 0;
    }
    tTime = time->toSecsSinceEpoch();
    bValid = 1;
    return 1;
}

void ClockSetting::SetNow() {
    tDate = tTime = QDateTime::currentSecsSinceEpoch();
    bValid = 1;
}

QDate ClockSetting::LocalDate() const {
    return QDateTime::fromSecsSinceEpoch(tDate).toLocalTime().date();
}

QTime ClockSetting::LocalTime() const {
    return QDateTime::fromSecsSinceEpoch(tTime).toLocalTime().time();
}

int ClockSetting::YearTens() const {
    return bValid ? LocalDate().year() % 100 / 10 : 0;
}
int ClockSetting::YearUnits() const {
    return bValid ? LocalDate().year() % 10 : 0;
}
int ClockSetting::MonthTens() const {
    return bValid ? LocalDate().month() / 10 : 0;
}
int ClockSetting::MonthUnits() const {
    return bValid ? LocalDate().month() % 10 : 0;
}
int ClockSetting::DayTens() const {
    return bValid ? LocalDate().day() / 10 : 0;
}
int ClockSetting::DayUnits() const {
    return bValid ? LocalDate().day() % 10 : 0;
}
int ClockSetting::WeekDay() const {
    // Qt counts Monday = 1 .. Sunday = 7; units count Sunday = 1 .. Saturday = 7.
    return bValid ? LocalDate().dayOfWeek() % 7 + 1 : 0;
}
int ClockSetting::HourTens() const {
    return bValid ? LocalTime().hour() / 10 : 0;
}
int ClockSetting::HourUnits() const {
    return bValid ? LocalTime().hour() % 10 : 0;
}
int ClockSetting::MinuteTens() const {
    return bValid ? LocalTime().minute() / 10 : 0;
}
int ClockSetting::MinuteUnits() const {
    return bValid ? LocalTime().minute() % 10 : 0;
}
int ClockSetting::SecondTens() const {
    return bValid ? LocalTime().second() / 10 : 0;
}
int ClockSetting::SecondUnits() const {
    return bValid ? LocalTime().second() % 10 : 0;
}
