// The pure parts of publishing: topics and payloads, the alarm transition and the bounded
// queue.
#include "mqtt/Messages.h"
#include "mqtt/PublishQueue.h"
#include "tests/support/StateRows.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtTest>

using namespace mqtt;

// Columns of a test table are stored by meta type, so the two types used below as columns are
// declared here. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(StateRow)
Q_DECLARE_METATYPE(IStationFeed::PortState)

namespace {

// The expected topics below are typed out with this prefix instead of being built from it, so
// changing it means changing them too.
const QString kPrefix = QStringLiteral("tavolin/ps12");
// 12:30:05.250 at UTC+3.
const QDateTime kAt(QDate(2024, 5, 1), QTime(12, 30, 5, 250), QTimeZone(3 * 3600));

// The time text is the same for rows made here, so two rows with equal arguments do not differ by
// their time. A test that needs another time changes strTime itself.
StateRow Row(int id, const QString& state, int eventCode = 0, bool linkFault = false,
             const QString& message = {}) {
    return testing_rows::UnitRow(id, state, eventCode, linkFault,
                                 QStringLiteral("01/05/2024 12:30:04"), message);
}

// Unparsable bytes give a warning and an empty object, not a failure at this point. The caller's
// comparison then fails on the missing key, and the warning above it shows the payload that caused
// it.
QJsonObject Json(const QByteArray& payload) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning() << "not a JSON object:" << payload;
    }
    return document.object();
}

// The default payload "{}" means that the test cares about the topic alone; Topics() leaves
// exactly this payload out of its result.
OutgoingMessage Message(const char* topic, bool retain = false, const char* payload = "{}") {
    return {QByteArray(topic), QByteArray(payload), retain};
}

// Pops until the queue is empty, so the list is in sending order and the queue can be filled again
// by the same test. An entry is the topic, followed by a space and the payload if that is not
// "{}", as in: unit/1/state {"v":2}.
QList<QByteArray> Topics(PublishQueue& queue) {
    QList<QByteArray> topics;
    while (std::optional<OutgoingMessage> message = queue.Pop()) {
        topics.append(message->topic + (message->payload == "{}" ? "" : " " + message->payload));
    }
    return topics;
}

}  // namespace

// Nothing here needs a broker or waiting: times are passed in as arguments. Qt Test finds the
// table for a slot by its name plus "_data", so the two must be renamed together, or QFETCH finds
// no columns.
class MqttMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void topicsFollowTheLayout() {
        QCOMPARE(StationStatusTopic(kPrefix), QByteArray("tavolin/ps12/status"));
        QCOMPARE(PortStatusTopic(kPrefix, 3), QByteArray("tavolin/ps12/port/3/status"));
        QCOMPARE(UnitTopic(kPrefix, 17, "state"), QByteArray("tavolin/ps12/unit/17/state"));
        // A prefix outside ASCII has to come out as UTF-8 bytes, the encoding MQTT prescribes for
        // topic names.
        QCOMPARE(UnitTopic(QStringLiteral("подстанция"), 2, "alarm"),
                 QStringLiteral("подстанция/unit/2/alarm").toUtf8());
    }

    void stateRowCarriesEveryField_data() {
        QTest::addColumn<StateRow>("row");
        // The expected flag is true when the event code is not zero or the link fault is set.
        // "Event" covers the first cause alone, and the two link rows cover the second with code
        // 0.
        QTest::addColumn<bool>("alarm");
        QTest::newRow("quiet") << Row(5, QStringLiteral("Норм")) << false;
        QTest::newRow("event") << Row(5, QStringLiteral("Дуга"), 3, false,
                                      QStringLiteral("Дуга, ввод 1"))
                               << true;
        QTest::newRow("no link") << Row(5, QStringLiteral("Нет связи"), 0, true) << true;
        QTest::newRow("bad check byte") << Row(5, QStringLiteral("Ошиб.КС"), 0, true) << true;
    }
    void stateRowCarriesEveryField() {
        QFETCH(StateRow, row);
        QFETCH(bool, alarm);
        // The report's braces hold the row, then port 2, then address 7. The numbers differ from
        // each other and from id 5, so a mix-up of these fields in the payload would show.
        const std::optional<OutgoingMessage> message = StateMessage(kPrefix, {row, 2, 7}, kAt);
        QVERIFY(message);
        QCOMPARE(message->topic, QByteArray("tavolin/ps12/unit/5/state"));
        QVERIFY(message->bRetain);
        const QJsonObject json = Json(message->payload);
        QCOMPARE(json.value("id").toInt(), 5);
        QCOMPARE(json.value("name").toString(), row.strName);
        QCOMPARE(json.value("port").toInt(), 2);
        QCOMPARE(json.value("address").toInt(), 7);
        QCOMPARE(json.value("message").toString(), row.strMessage);
        QCOMPARE(json.value("state").toString(), row.strState);
        // "time" is the row's own text passed through unchanged, while "at" further down is
        // formatted from the time given to StateMessage. They are separate values and may differ,
        // here by 1.25 seconds.
        QCOMPARE(json.value("time").toString(), row.strTime);
        QCOMPARE(json.value("eventCode").toInt(), row.nEventCode);
        QCOMPARE(json.value("linkFault").toBool(), row.bLinkFault);
        QCOMPARE(json.value("alarm").toBool(), alarm);
        QCOMPARE(json.value("at").toString(), QStringLiteral("2024-05-01T12:30:05.250+03:00"));
        QCOMPARE(json.value("link").toObject(), LinkStatsJson(row.link));
        // The twelve keys are the ones compared above. A key added to the payload fails here until
        // a comparison for it is added and the count raised.
        QCOMPARE(json.size(), 12);
    }

    void aRowWithoutStateIsNotPublished() {
        StateRow row;
        row.nId = 4;
        row.strName = QStringLiteral("Ячейка 4");
        // The id and the name are filled in, so the missing state text is what makes the returned
        // optional empty. Callers have to test the result before using it.
        QVERIFY(!StateMessage(kPrefix, {row, 1, 4}, kAt));
    }

    void alarmSaysWhatKind() {
        // The kind follows from the row: code 3 gives "event", while code 0 with the link fault
        // set gives "link". Unlike a state, an alarm is not retained, so a dispatcher who
        // subscribes later does not receive an old one as if it were new.
        const OutgoingMessage event =
            AlarmMessage(kPrefix, {Row(9, QStringLiteral("Дуга"), 3), 1, 9}, kAt);
        QCOMPARE(event.topic, QByteArray("tavolin/ps12/unit/9/alarm"));
        QVERIFY(!event.bRetain);
        QCOMPARE(Json(event.payload).value("kind").toString(), QStringLiteral("event"));
        QCOMPARE(Json(event.payload).value("eventCode").toInt(), 3);
        const OutgoingMessage link =
            AlarmMessage(kPrefix, {Row(9, QStringLiteral("Нет связи"), 0, true), 1, 9}, kAt);
        QCOMPARE(Json(link.payload).value("kind").toString(), QStringLiteral("link"));
        QCOMPARE(Json(link.payload).value("state").toString(), QStringLiteral("Нет связи"));
        // Not acknowledged when it starts; no shelf unless the unit is shelved.
        QVERIFY(Json(event.payload).value("acknowledged").isNull());
        // An absent key reads as undefined, for which isNull() is false. These checks therefore
        // require both keys to be present with an explicit null, not left out.
        QVERIFY(Json(event.payload).value("shelf").isNull());
        // The last two fields are the end of the shelf in milliseconds since the epoch and its
        // reason. The reports above leave them at their defaults and so get a null shelf; this one
        // is shelved for an hour, until 13:30:05.250.
        UnitReport shelved{Row(9, QStringLiteral("Дуга"), 3), 1, 9,
                           kAt.addSecs(3600).toMSecsSinceEpoch(), QStringLiteral("наладка")};
        const QJsonObject shelf =
            Json(AlarmMessage(kPrefix, shelved, kAt).payload).value("shelf").toObject();
        QCOMPARE(shelf.value("reason").toString(), QStringLiteral("наладка"));
        // The text is parsed back and compared as a moment, so the test does not depend on the
        // offset in which "until" is written. The milliseconds must survive, though.
        QCOMPARE(QDateTime::fromString(shelf.value("until").toString(), Qt::ISODateWithMs),
                 kAt.addSecs(3600));
    }

    // An operator's step goes out on the alarm topic with who, when and the shelf.
    void alarmHandlingSaysTheStep_data() {
        // The step travels through the table as an int because its enum is not declared as a meta
        // type above; the test casts it back.
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("handling");
        QTest::addColumn<bool>("withShelf");
        QTest::newRow("acknowledged")
            << int(AlarmHandling::Step::Acknowledged) << "acknowledged" << false;
        QTest::newRow("shelved") << int(AlarmHandling::Step::Shelved) << "shelved" << true;
        QTest::newRow("unshelved") << int(AlarmHandling::Step::Unshelved) << "unshelved" << false;
        // The published word is "shelf-expired", with a hyphen, and not the name of the table row.
        QTest::newRow("expired") << int(AlarmHandling::Step::ShelfExpired) << "shelf-expired"
                                 << false;
    }

    void alarmHandlingSaysTheStep() {
        QFETCH(int, step);
        QFETCH(QString, handling);
        QFETCH(bool, withShelf);
        // The end and the reason of the shelf are filled in for all four steps. This way the test
        // shows that the message leaves them out unless the step is Shelved, even when the caller
        // supplies them.
        AlarmHandling what;
        what.step = static_cast<AlarmHandling::Step>(step);
        what.strBy = QStringLiteral("Оператор");
        what.nAtMs = kAt.toMSecsSinceEpoch();
        what.nShelvedUntilMs = kAt.addSecs(3600).toMSecsSinceEpoch();
        what.strReason = QStringLiteral("наладка");
        const OutgoingMessage message =
            AlarmHandlingMessage(kPrefix, {Row(9, QStringLiteral("Дуга"), 3), 1, 9}, what);
        QCOMPARE(message.topic, QByteArray("tavolin/ps12/unit/9/alarm"));
        QVERIFY(!message.bRetain);
        const QJsonObject json = Json(message.payload);
        QCOMPARE(json.value("handling").toString(), handling);
        QCOMPARE(json.value("by").toString(), QStringLiteral("Оператор"));
        QCOMPARE(json.value("kind").toString(), QStringLiteral("event"));
        QCOMPARE(QDateTime::fromString(json.value("at").toString(), Qt::ISODateWithMs), kAt);
        QCOMPARE(json.contains("until"), withShelf);
        // A missing "reason" and an empty one both read as an empty string here, so either passes
        // for the steps without a shelf. The check on "until" is stricter, since it asks for the
        // key itself.
        QCOMPARE(json.value("reason").toString(),
                 withShelf ? QStringLiteral("наладка") : QString());
    }

    void journalLineKeepsTheLineAndItsFields() {
        // The line is typed out, not put together from the row, so a change of separator or of the
        // order of columns is noticed here.
        const QString line = QStringLiteral("9, Ячейка 9, Дуга, Дуга, 01/05/2024 12:30:04");
        const StateRow row = Row(9, QStringLiteral("Дуга"), 3, false, QStringLiteral("Дуга"));
        // The line and its fields come from the JournalRow, the port and address from the report
        // around it, which is why both are passed.
        const OutgoingMessage message =
            JournalMessage(kPrefix, {row, 1, 9}, JournalRowOf(row), kAt);
        QCOMPARE(message.topic, QByteArray("tavolin/ps12/unit/9/journal"));
        QVERIFY(!message.bRetain);
        const QJsonObject json = Json(message.payload);
        QCOMPARE(json.value("line").toString(), line);
        QCOMPARE(json.value("recorder").toBool(), false);
        QCOMPARE(json.value("message").toString(), QStringLiteral("Дуга"));
        QCOMPARE(json.value("port").toInt(), 1);
        QCOMPARE(json.value("address").toInt(), 9);
        // Three empty fields do not stop a journal message, nor does a unit row without state,
        // whereas StateMessage returns nothing for such a row. The flag is true because the row
        // was made by Recorder() and not by JournalRowOf().
        const JournalRow copied = JournalRow::Recorder(9, QStringLiteral("Ячейка 9"), {}, {}, {});
        QVERIFY(Json(JournalMessage(kPrefix, {Row(9, {}), 1, 9}, copied, kAt).payload)
                    .value("recorder")
                    .toBool());
    }

    void portStatusNamesTheState_data() {
        QTest::addColumn<IStationFeed::PortState>("state");
        QTest::addColumn<QString>("name");
        QTest::newRow("polling") << IStationFeed::PortState::Polling << "polling";
        QTest::newRow("failed") << IStationFeed::PortState::Failed << "failed";
        QTest::newRow("stopped") << IStationFeed::PortState::Stopped << "stopped";
    }
    void portStatusNamesTheState() {
        QFETCH(IStationFeed::PortState, state);
        QFETCH(QString, name);
        // The same text is passed for the three states and has to arrive each time, so the message
        // is not tied to failures.
        const OutgoingMessage message =
            PortStatusMessage(kPrefix, 3, state, QStringLiteral("причина"), kAt);
        QCOMPARE(message.topic, QByteArray("tavolin/ps12/port/3/status"));
        // Being retained, the last known status of a port reaches a subscriber that connects after
        // the change.
        QVERIFY(message.bRetain);
        const QJsonObject json = Json(message.payload);
        QCOMPARE(json.value("status").toString(), name);
        QCOMPARE(json.value("port").toInt(), 3);
        QCOMPARE(json.value("message").toString(), QStringLiteral("причина"));
    }

    void stationStatusAndItsWill() {
        // A client hands its will to the broker while connecting, long before it may be used, so
        // this form is made without a time or counters.
        const OutgoingMessage will = StationStatusMessage(kPrefix, QStringLiteral("ws-1"), false);
        QCOMPARE(will.topic, QByteArray("tavolin/ps12/status"));
        QVERIFY(will.bRetain);
        // The whole object is compared, so an extra key such as "at" in the will would fail. The
        // inner parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(Json(will.payload), (QJsonObject{{"status", "offline"}, {"clientId", "ws-1"}}));
        // The pair in braces gives the messages waiting and the messages dropped, in that order: 4
        // becomes "queued" and 17 becomes "dropped".
        const OutgoingMessage online =
            StationStatusMessage(kPrefix, QStringLiteral("ws-1"), true, kAt, {4, 17});
        const QJsonObject json = Json(online.payload);
        QCOMPARE(json.value("status").toString(), QStringLiteral("online"));
        QCOMPARE(json.value("queued").toInt(), 4);
        QCOMPARE(json.value("dropped").toInt(), 17);
        QCOMPARE(json.value("at").toString(), QStringLiteral("2024-05-01T12:30:05.250+03:00"));
    }

    void theAlarmIsPublishedOnTheTransition_data() {
        // Each table row is a sequence for one unit, and the second list says for each of its rows
        // whether an alarm goes out. Both lists need the same length, or the comparison fails.
        QTest::addColumn<QList<StateRow>>("rows");
        QTest::addColumn<QList<bool>>("published");
        const StateRow quiet = Row(1, QStringLiteral("Норм"));
        const StateRow arc = Row(1, QStringLiteral("Дуга"), 3);
        const StateRow other = Row(1, QStringLiteral("Несоотв"), 5);
        const StateRow lost = Row(1, QStringLiteral("Нет связи"), 0, true);
        const StateRow badCheck = Row(1, QStringLiteral("Ошиб.КС"), 0, true);
        // Only the id is set, so this row has no state text, just like the one StateMessage
        // refuses to publish.
        StateRow unknown;
        unknown.nId = 1;
        QTest::newRow("quiet stays quiet") << QList{quiet, quiet} << QList{false, false};
        QTest::newRow("an event once")
            << QList{quiet, arc, arc, arc} << QList{false, true, false, false};
        QTest::newRow("first row already alarm") << QList{arc, arc} << QList{true, false};
        QTest::newRow("event, quiet, event again")
            << QList{arc, quiet, arc} << QList{true, false, true};
        // Going from code 3 to code 5 without a quiet row between them is a new alarm. The tracker
        // therefore has to remember which alarm is on, not merely that there is one.
        QTest::newRow("another event code") << QList{arc, other} << QList{true, true};
        QTest::newRow("event then lost link") << QList{arc, lost, lost} << QList{true, true, false};
        // Both rows are made with code 0 and the link fault set and differ in their state text, so
        // that text has to count as part of what makes an alarm new.
        QTest::newRow("lost then bad check byte") << QList{lost, badCheck} << QList{true, true};
        // A row without state (no reply yet) neither ends nor starts an alarm.
        QTest::newRow("no reply in between")
            << QList{arc, unknown, arc} << QList{true, false, false};
    }
    void theAlarmIsPublishedOnTheTransition() {
        QFETCH(QList<StateRow>, rows);
        QFETCH(QList<bool>, published);
        // One tracker sees the whole sequence, since each answer depends on the rows before it.
        // The very first row is judged as if the unit had been quiet.
        AlarmTracker tracker;
        QList<bool> actual;
        for (const StateRow& row : rows) {
            actual.append(tracker.Update(row));
        }
        QCOMPARE(actual, published);
    }

    void unitsAreTrackedApart() {
        AlarmTracker tracker;
        QVERIFY(tracker.Update(Row(1, QStringLiteral("Дуга"), 3)));
        QVERIFY(tracker.Update(Row(2, QStringLiteral("Дуга"), 3)));
        QVERIFY(!tracker.Update(Row(1, QStringLiteral("Дуга"), 3)));
        // Unit 2 going quiet must not end the alarm of unit 1. With one shared memory the last
        // check would see a fresh alarm and get true.
        QVERIFY(!tracker.Update(Row(2, QStringLiteral("Норм"))));
        QVERIFY(!tracker.Update(Row(1, QStringLiteral("Дуга"), 3)));
    }

    void unchangedStatesAreRepeatedOncePerInterval_data() {
        using Step = QPair<StateRow, int>;  // the row and when it came, in ms
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QList<bool>>("due");
        const StateRow quiet = Row(1, QStringLiteral("Норм"));
        // This copy differs from the quiet row in its time text alone, which must not count as a
        // change. Otherwise each new reply would be sent and the interval would have no effect.
        StateRow later = quiet;
        later.strTime = QStringLiteral("01/05/2024 12:30:09");
        const StateRow arc = Row(1, QStringLiteral("Дуга"), 3, false, QStringLiteral("Дуга"));
        StateRow otherMessage = arc;
        otherMessage.strMessage = QStringLiteral("Дуга, ввод 2");
        StateRow renamed = quiet;
        renamed.strName = QStringLiteral("Ввод 1");
        const StateRow lost = Row(1, QStringLiteral("Нет связи"), 0, true);
        QTest::newRow("first row") << QList<Step>{{quiet, 0}} << QList{true};
        // The last step is 9999 ms after the sent row, one short of the 10 s interval, so it is
        // still held back.
        QTest::newRow("only the time moved")
            << QList<Step>{{quiet, 0}, {later, 5000}, {later, 9999}} << QList{true, false, false};
        // The interval runs from the last row sent and includes its end. The row at 10000 goes,
        // the one at 15000 is only 5000 ms later and waits, and the one at 20000 is exactly 10000
        // ms later and goes.
        QTest::newRow("once the interval is over")
            << QList<Step>{{quiet, 0}, {later, 10000}, {quiet, 15000}, {quiet, 20000}}
            << QList{true, true, false, true};
        // The change at 150 ms does not wait for the interval, and the repeat at 300 ms is
        // measured against that row, not against the quiet one at 0.
        QTest::newRow("a change at once")
            << QList<Step>{{quiet, 0}, {arc, 150}, {arc, 300}} << QList{true, true, false};
        // Five different rows in 4 ms all go, because the interval holds back repetitions and not
        // changes.
        QTest::newRow("message, name, link")
            << QList<Step>{{arc, 0}, {otherMessage, 1}, {renamed, 2}, {lost, 3}, {quiet, 4}}
            << QList{true, true, true, true, true};
    }
    void unchangedStatesAreRepeatedOncePerInterval() {
        using Step = QPair<StateRow, int>;
        QFETCH(QList<Step>, steps);
        QFETCH(QList<bool>, due);
        StateThrottle throttle(std::chrono::seconds(10));
        const StateThrottle::Clock::time_point start{};
        QList<bool> actual;
        for (const auto& [row, ms] : steps) {
            // Due() also remembers: when it answers true, later rows are compared with this one
            // and timed from this moment. It must therefore be called once for each row, in order
            // of time.
            actual.append(throttle.Due(row, start + std::chrono::milliseconds(ms)));
        }
        QCOMPARE(actual, due);
    }

    void withoutIntervalEveryRowGoes() {
        StateThrottle throttle(std::chrono::seconds(0));
        const StateRow quiet = Row(1, QStringLiteral("Норм"));
        const StateThrottle::Clock::time_point start{};
        // Row and time are the same in both calls, so with a zero interval neither the lack of a
        // change nor the lack of elapsed time holds a row back.
        QVERIFY(throttle.Due(quiet, start));
        QVERIFY(throttle.Due(quiet, start));
        QVERIFY(throttle.Due(Row(2, QStringLiteral("Норм")), start));
    }

    void unitsAreThrottledApart() {
        StateThrottle throttle(std::chrono::seconds(10));
        const StateThrottle::Clock::time_point start{};
        // The row of unit 2 must go although unit 1 has just been sent at the same instant, and it
        // must not make unit 1 due again.
        QVERIFY(throttle.Due(Row(1, QStringLiteral("Норм")), start));
        QVERIFY(throttle.Due(Row(2, QStringLiteral("Норм")), start));
        QVERIFY(!throttle.Due(Row(1, QStringLiteral("Норм")), start));
    }

    // A recorder entry's payload has the fields of its row as they are: nothing is read back
    // from the line, where a ", " inside a field would move the columns.
    void recorderLinesCarryTheirRowsFields_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "ТП-9"
                               << "Дуга"
                               << "Дуга ввод 1"
                               << "12, ТП-9, Дуга, Дуга ввод 1, 14/03/2024 10:22:05";
        // An empty message keeps its place in the line, which shows as two separators in a row.
        QTest::newRow("no message") << "ТП-9"
                                    << "Норм"
                                    << ""
                                    << "12, ТП-9, Норм, , 14/03/2024 10:22:05";
        // Split at ", " this line gives six parts instead of five, and the third would be "ячейка
        // 2" where the state "Вкл" belongs.
        QTest::newRow("comma in the name") << "ТП-9, ячейка 2"
                                           << "Вкл"
                                           << ""
                                           << "12, ТП-9, ячейка 2, Вкл, , 14/03/2024 10:22:05";
        QTest::newRow("comma in the message")
            << "ТП-9"
            << "Дуга"
            << "ввод 1, фаза А"
            << "12, ТП-9, Дуга, ввод 1, фаза А, 14/03/2024 10:22:05";
    }
    void recorderLinesCarryTheirRowsFields() {
        QFETCH(QString, name);
        QFETCH(QString, state);
        QFETCH(QString, message);
        QFETCH(QString, line);
        const QString time = QStringLiteral("14/03/2024 10:22:05");
        // This row has no state, message or time of its own, so the values found in the payload
        // can only have come from the JournalRow.
        StateRow unit;
        unit.nId = 12;
        unit.strName = name;
        const QJsonObject json =
            Json(JournalMessage(kPrefix, {unit, 2, 5},
                                JournalRow::Recorder(12, name, state, message, time), kAt)
                     .payload);
        QCOMPARE(json.value("name").toString(), name);
        QCOMPARE(json.value("state").toString(), state);
        QCOMPARE(json.value("message").toString(), message);
        QCOMPARE(json.value("time").toString(), time);
        QCOMPARE(json.value("line").toString(), line);
        QVERIFY(json.value("recorder").toBool());
        QCOMPARE(json.value("port").toInt(), 2);
        QCOMPARE(json.value("address").toInt(), 5);
    }

    void connackCodesReadAsReasons() {
        QCOMPARE(ConnackReason(4), QStringLiteral("неверное имя пользователя или пароль"));
        QCOMPARE(ConnackReason(5),
                 QStringLiteral("в доступе отказано (проверьте имя пользователя и пароль)"));
        QCOMPARE(ConnackReason(2), QStringLiteral("брокер отверг идентификатор клиента"));
        // A code without a text of its own is reported by its number, so an unexpected answer from
        // a broker can still be looked up.
        QCOMPARE(ConnackReason(135), QStringLiteral("код отказа 135"));
    }

    void theQueueDropsTheOldestAndCountsThem() {
        // With room for three, pushing d drops a and pushing e drops b, which leaves c, d, e and a
        // count of 2. Pop() on the emptied queue returns an empty optional.
        PublishQueue queue(3);
        for (const char* topic : {"a", "b", "c", "d", "e"}) {
            queue.Push(Message(topic));
        }
        QCOMPARE(queue.Size(), 3);
        QCOMPARE(queue.Dropped(), 2);
        QCOMPARE(Topics(queue), (QList<QByteArray>{"c", "d", "e"}));
        QVERIFY(queue.IsEmpty());
        QVERIFY(!queue.Pop());
    }

    void aRetainedMessageReplacesTheOneWaitingForItsTopic() {
        PublishQueue queue(10);
        queue.Push(Message("unit/1/state", true, "{\"v\":1}"));
        queue.Push(Message("unit/1/alarm"));
        queue.Push(Message("unit/2/state", true, "{\"v\":1}"));
        queue.Push(Message("unit/1/state", true, "{\"v\":2}"));
        // Not retained: every alarm and journal line is kept.
        queue.Push(Message("unit/1/alarm"));
        // The second state of unit 1 removes the first and goes to the end, not into the old
        // place, so it comes out after unit 2. Replacing is counted apart from dropping because
        // the topic still gets its latest value.
        QCOMPARE(queue.Replaced(), 1);
        QCOMPARE(queue.Dropped(), 0);
        QCOMPARE(Topics(queue), (QList<QByteArray>{"unit/1/alarm", "unit/2/state {\"v\":1}",
                                                   "unit/1/state {\"v\":2}", "unit/1/alarm"}));
    }

    void aLongOutageKeepsOneStatePerUnit() {
        // 32 units polled for 100 cycles while the broker is away, and one alarm.
        PublishQueue queue(50);
        // The alarm is pushed first and so is the oldest entry, the first to go if the queue
        // overflowed. The 3200 states pushed after it must not force it out.
        queue.Push(Message("unit/7/alarm"));
        for (int cycle = 0; cycle < 100; ++cycle) {
            for (int unit = 1; unit <= 32; ++unit) {
                queue.Push({"unit/" + QByteArray::number(unit) + "/state",
                            "{\"cycle\":" + QByteArray::number(cycle) + "}", true});
            }
        }
        // One waiting state for each of the 32 units plus the alarm makes 33, below the limit of
        // 50, so nothing is dropped.
        QCOMPARE(queue.Size(), 33);
        QCOMPARE(queue.Dropped(), 0);
        QCOMPARE(queue.Pop()->topic, QByteArray("unit/7/alarm"));
        // Behind the alarm stands unit 1 from the last cycle, since each newer state took the
        // place of the one before it.
        QCOMPARE(queue.Pop()->payload, QByteArray("{\"cycle\":99}"));
    }

    void aMessageGivenBackGoesFirst() {
        PublishQueue queue(3);
        queue.Push(Message("a"));
        queue.Push(Message("b"));
        std::optional<OutgoingMessage> a = queue.Pop();
        // PushFront() puts a popped message back ahead of b, so a message that could not be sent
        // keeps its turn.
        queue.PushFront(std::move(*a));
        QCOMPARE(Topics(queue), (QList<QByteArray>{"a", "b"}));

        // Given back to a queue that filled meanwhile: it is the oldest, so it goes.
        queue.Push(Message("a"));
        queue.Push(Message("b"));
        queue.Push(Message("c"));
        // Popping a leaves b and c, and d fills the queue to its limit of three. Giving a back
        // would make four, so a itself is dropped and counted, not the newer d.
        std::optional<OutgoingMessage> first = queue.Pop();
        queue.Push(Message("d"));
        queue.PushFront(std::move(*first));
        QCOMPARE(queue.Dropped(), 1);
        QCOMPARE(Topics(queue), (QList<QByteArray>{"b", "c", "d"}));

        // A retained one given back after a later one of its topic came: the later one wins.
        queue.Push(Message("s", true, "{\"v\":1}"));
        // Once popped, the message no longer counts as waiting for its topic, so the second push
        // has nothing to replace. The conflict appears when the old one is given back, and there
        // the newer value has to stay.
        std::optional<OutgoingMessage> old = queue.Pop();
        queue.Push(Message("s", true, "{\"v\":2}"));
        queue.PushFront(std::move(*old));
        QCOMPARE(Topics(queue), (QList<QByteArray>{"s {\"v\":2}"}));
    }

    void droppingARetainedMessageForgetsItsTopic() {
        PublishQueue queue(2);
        // When a retained message is dropped, the queue must also forget that its topic is
        // waiting. If it did not, the second "s" would be taken for a replacement of an entry that
        // is gone, and Replaced() would not be 0.
        queue.Push(Message("s", true, "{\"v\":1}"));
        queue.Push(Message("a"));
        queue.Push(Message("b"));                     // drops s
        queue.Push(Message("s", true, "{\"v\":2}"));  // drops a; nothing to replace
        QCOMPARE(queue.Dropped(), 2);
        QCOMPARE(queue.Replaced(), 0);
        QCOMPARE(Topics(queue), (QList<QByteArray>{"b", "s {\"v\":2}"}));
    }
};

// This main creates a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(MqttMessagesTest)
#include "test_mqtt_messages.moc"
