// Publishing through the workstation's own paths: the settings file of the working directory,
// the poll thread and the journal, with the simulator on the line and a real broker.
#include "app/CMainApp.h"
#include "app/PortWorkers.h"
#include "mqtt/StationPublisher.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "platform/TextCodec.h"
#include "tests/mqtt/MqttTestSupport.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QtTest>
#include <optional>

using namespace mqtttest;

namespace {

// An upper bound in milliseconds, not a delay: the waits below end as soon as their condition
// holds, so a generous value costs time only when a test fails.
constexpr int kTimeout = 30000;
// The same prefix goes into the station's settings and into the subscriptions, so the two sides
// meet on the broker.
const QString kPrefix = QStringLiteral("tavolin/ws");

QString Topic(const QString& leaf) {
    return kPrefix + u'/' + leaf;
}

// The settings file's text for a broker on the loopback port, under the tests' prefix.
QString BrokerSettings(int port, const QString& extraBroker = {}) {
    // The extra text lands inside the [broker] section and must end with a line break, or
    // [publish] would not start on its own line. The port fills %1 first; the second call then
    // fills %2 and %3 together.
    return QStringLiteral("[broker]\nhost=127.0.0.1\nport=%1\n%2[publish]\ntopic_prefix=%3\n")
        .arg(port)
        .arg(extraBroker, kPrefix);
}

// A data folder with the MQTT settings given, the simulator's COM1 units when given, and a
// context whose objects are observed as the page marks them.
struct PublishingStation {
    // The simulator is started before the port map is reloaded, and the settings file is written
    // before the application gets its folder. Without units no simulator is made and sim stays
    // empty, so such a test must not use it.
    PublishingStation(const QString& settings, const QByteArray& com1Units = {}) {
        if (!com1Units.isEmpty()) {
            sim.emplace(dir.Path(),
                        R"({"lines": [{"name": "COM1", "port": 1, "units": )" + com1Units + "}]}");
        }
        platform::PortMap::Reload();
        WriteConfig(dir.FilePath("Tavolin_mqtt.ini"), settings);
        app.SetDataDirectory(dir.Path());
    }

    // A new object at the port and address, marked for observation; its index.
    int Observe(int port, int address, const QString& name) {
        // The result is the index in the application's list and not the id used in topics and
        // journal names; tests take that from nId. The channel must exist before it is used, hence
        // EnsurePortChannel() ahead of Channel().
        const int index = app.AddObject(port, address, name);
        app.SetObjectObserved(index, 1);
        app.EnsurePortChannel(port);
        app.Channel(port)->ChangeObservedCount(true);
        return index;
    }

    // Stops polling of the port and waits until no thread runs.
    void StopPolling(int port) {
        // StopPolling() is followed by a wait that keeps the event loop running until no thread is
        // left. On a timeout the program is ended, because a QVERIFY in this helper would merely
        // return to the test, which would go on with a live thread.
        app.Channel(port)->StopPolling();
        if (!QTest::qWaitFor([this] { return app.ActiveThreads() == 0; }, kTimeout)) {
            qFatal("a poll thread did not stop");
        }
    }

    // The order counts twice. Members are destroyed from the last to the first, so the application
    // goes before the simulator and the folder it uses, and the tests unpack the struct by
    // position as dir, messages, sim, app.
    TempWorkDir dir;
    MessageCollector messages;
    std::optional<SimProcess> sim;
    CMainApp app;
};

}  // namespace

class StationPublishingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Beeps are replaced by a function that does nothing while the tests run. The handler
        // found here is kept so that cleanupTestCase can put it back.
        m_previousBeep = platform::SetBeepHandler([](int, int) {});
    }
    void cleanupTestCase() { platform::SetBeepHandler(m_previousBeep); }

    void pollingIsPublished() {
        MosquittoBroker broker;
        Subscriber dispatch(broker.Port(), kPrefix + "/#");
        // The subscriber has to be ready before the station starts. Alarms and journal lines are
        // not retained, so any sent earlier would never reach it.
        QTRY_VERIFY_WITH_TIMEOUT(dispatch.Ready(), kTimeout);
        PublishingStation station(BrokerSettings(broker.Port(), "client_id=ws\nkeepalive=5\n"),
                                  R"([{"address": 1}, {"address": 2}])");
        auto& [dir, messages, sim, app] = station;
        for (int address : {1, 2}) {
            station.Observe(1, address, QStringLiteral("Ячейка %1").arg(address));
        }
        QVERIFY(app.SaveObjects());
        // Topics and journal files are named after nId, so the ids are read from the application
        // instead of being assumed from the order of adding.
        const int first = app.Objects()[0].nId;
        const int second = app.Objects()[1].nId;

        {
            // The inner block limits the life of the publisher. Its end is part of the test:
            // afterwards the feed must be withdrawn and the station reported offline.
            mqtt::CStationPublishing publishing(app);
            QVERIFY(publishing.Publisher());
            QCOMPARE(app.StationFeed(), publishing.Publisher());
            // An event recorded before polling starts comes in through a recorder copy.
            QVERIFY(sim->Control("inject COM1 2 3").startsWith("ok"));
            // No receiver for rows is given, so what arrives at the broker does not depend on a
            // page showing the units.
            QVERIFY(StartPolling(app, 1, nullptr));

            QTRY_VERIFY_WITH_TIMEOUT(!dispatch.On(Topic("port/1/status")).isEmpty(), kTimeout);
            QCOMPARE(dispatch.On(Topic("port/1/status"))[0].Json().value("status").toString(),
                     QStringLiteral("polling"));
            const QString firstState = Topic(QStringLiteral("unit/%1/state").arg(first));
            QTRY_VERIFY_WITH_TIMEOUT(!dispatch.On(firstState).isEmpty(), kTimeout);
            const QJsonObject state = dispatch.On(firstState).last().Json();
            QCOMPARE(state.value("id").toInt(), first);
            QCOMPARE(state.value("name").toString(), QStringLiteral("Ячейка 1"));
            QCOMPARE(state.value("port").toInt(), 1);
            QCOMPARE(state.value("address").toInt(), 1);
            QVERIFY(!state.value("state").toString().isEmpty());
            QVERIFY(!state.value("time").toString().isEmpty());

            // The alarm belongs to unit 2, the one the event was injected for: "inject COM1 2 3"
            // names the address and then the code, which come back as address 2 and eventCode 3.
            const QString alarmTopic = Topic(QStringLiteral("unit/%1/alarm").arg(second));
            QTRY_VERIFY_WITH_TIMEOUT(!dispatch.On(alarmTopic).isEmpty(), kTimeout);
            const QJsonObject alarm = dispatch.On(alarmTopic)[0].Json();
            QCOMPARE(alarm.value("eventCode").toInt(), 3);
            QCOMPARE(alarm.value("address").toInt(), 2);

            // The copy's line and then a line journalled by the poll cycle itself, each as the
            // journal file has it.
            const QString journalTopic = Topic(QStringLiteral("unit/%1/journal").arg(second));
            QTRY_COMPARE_WITH_TIMEOUT(dispatch.On(journalTopic).size(), 1, kTimeout);
            QVERIFY(dispatch.On(journalTopic)[0].Json().value("recorder").toBool());
            // Right after a read a flag may be an old one: the next event is journalled from its
            // own reply once a reply without a flag has come in since. Two more requests to the
            // unit make sure one did.
            const auto stateRequests = [&sim] {
                // Counts the frames seen by the simulator that begin with 0x66 and have address 2
                // as their second byte. The size is tested first so that a shorter frame is not
                // read past its end, and each match adds 1.
                int count = 0;
                for (const SimProcess::Frame& frame : sim->Requests()) {
                    count += frame.bytes.size() > 1 && quint8(frame.bytes[0]) == 0x66 &&
                             quint8(frame.bytes[1]) == 2;
                }
                return count;
            };
            // Counting starts from this moment because requests sent before the copy arrived prove
            // nothing about what came after it.
            const int requestsSoFar = stateRequests();
            QTRY_VERIFY_WITH_TIMEOUT(stateRequests() >= requestsSoFar + 2, kTimeout);
            QVERIFY(sim->Control("inject COM1 2 5").startsWith("ok"));
            QTRY_COMPARE_WITH_TIMEOUT(dispatch.On(journalTopic).size(), 2, kTimeout);
            const QJsonObject polled = dispatch.On(journalTopic)[1].Json();
            QVERIFY(!polled.value("recorder").toBool());
            QCOMPARE(polled.value("port").toInt(), 1);
            // The journal file is in code page 1251 with CRLF line ends, so it is decoded and
            // split before being compared with the UTF-8 payloads. The empty part after the last
            // line end is skipped.
            const QStringList lines =
                platform::DecodeCp1251(dir.ReadFile(QStringLiteral("Journal_%1.txt").arg(second)))
                    .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            // Exactly two lines means that neither event was journalled twice, once from the copy
            // and once from the poll. This check also comes before the lines are taken by index.
            QCOMPARE(lines.size(), 2);
            QCOMPARE(dispatch.On(journalTopic)[0].Json().value("line").toString(), lines[0]);
            QCOMPARE(polled.value("line").toString(), lines[1]);
            QCOMPARE(polled.value("state").toString(),
                     lines[1].section(QStringLiteral(", "), 3, 3));

            station.StopPolling(1);
            // Waiting for a size of exactly 2 also shows that no other port status was sent
            // between "polling" and "stopped".
            QTRY_COMPARE_WITH_TIMEOUT(dispatch.On(Topic("port/1/status")).size(), 2, kTimeout);
            QCOMPARE(dispatch.On(Topic("port/1/status"))[1].Json().value("status").toString(),
                     QStringLiteral("stopped"));
        }
        // The application must not keep a pointer to the publisher that has just been destroyed.
        QCOMPARE(app.StationFeed(), nullptr);
        // The count has to be one, so an orderly end gives a single "offline".
        QTRY_VERIFY_WITH_TIMEOUT(dispatch.Count([](const Received& message) {
            return message.topic == Topic("status") &&
                   message.Json().value("status").toString() == QStringLiteral("offline");
        }) == 1,
                                 kTimeout);
        // No message may have been shown to the operator during the whole run. If there was one,
        // its text becomes the failure message.
        QVERIFY2(messages.Texts().isEmpty(), qPrintable(messages.Texts().join('\n')));
    }

    void aBrokerThatNeverAcknowledgesCostsPollingNothing() {
        MuteBroker mute(true);
        // These settings are written out because they need their own [publish] section. With
        // state_interval=0 unchanged states are sent as well, so the broker's window fills
        // quickly, and the queue is limited to ten messages.
        PublishingStation station(QStringLiteral("[broker]\nhost=127.0.0.1\nport=%1\nkeepalive=5\n"
                                                 "[publish]\nqueue_limit=10\nstate_interval=0\n")
                                      .arg(mute.Port()),
                                  R"([{"address": 1}])");
        auto& [dir, messages, sim, app] = station;
        station.Observe(1, 1, QStringLiteral("Ячейка 1"));
        QVERIFY(app.SaveObjects());
        mqtt::CStationPublishing publishing(app);
        QVERIFY(publishing.Publisher());
        // This object is here to count poll cycles, the measure of whether polling is being held
        // up by the broker.
        CPollRowsPublisher rows;
        int cycles = 0;
        QObject receiver;
        // With receiver as the context, a signal from the poll thread is delivered through this
        // thread's event loop, so the counter needs no lock. The loop runs inside the QTRY waits
        // below.
        connect(&rows, &CPollRowsPublisher::RowsReady, &receiver,
                [&cycles](int, const QList<StateRow>&) { ++cycles; });
        QVERIFY(StartPolling(app, 1, &rows));
        const QString told =
            QStringLiteral("Брокер MQTT 127.0.0.1:%1 не подтверждает сообщения").arg(mute.Port());
        QTRY_VERIFY_WITH_TIMEOUT(messages.Texts().join('\n').contains(told), kTimeout);
        // The broker takes nothing more than its window, and polling goes on: more cycles, and an
        // event still reaches the journal.
        const int before = cycles;
        QVERIFY(sim->Control("inject COM1 1 3").startsWith("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(cycles >= before + 10, kTimeout);
        const QString journal = QStringLiteral("Journal_%1.txt").arg(app.Objects()[0].nId);
        QTRY_VERIFY_WITH_TIMEOUT(!dir.ReadFile(journal).isEmpty(), kTimeout);
        // Nothing has been confirmed, so the messages in flight stay at their maximum and later
        // ones have to wait in the queue. That is how a silent broker is kept from slowing the
        // poll thread.
        const mqtt::PublisherCounters counters = publishing.Publisher()->Broker().Counters();
        QCOMPARE(counters.nAcknowledged, 0);
        QCOMPARE(counters.nInFlight, mqtt::CBrokerPublisher::kMaxInFlight);
        QVERIFY(counters.nQueued > 0);
        // Polling has to end before the locals go out of scope, because the poll thread was given
        // the address of rows.
        station.StopPolling(1);
    }

    void aLineThatGoesAwayAndComesBackIsPublished() {
        MosquittoBroker broker;
        Subscriber dispatch(broker.Port(), kPrefix + "/#");
        QTRY_VERIFY_WITH_TIMEOUT(dispatch.Ready(), kTimeout);
        PublishingStation station(BrokerSettings(broker.Port()), R"([{"address": 1}])");
        auto& [dir, messages, sim, app] = station;
        station.Observe(1, 1, QStringLiteral("Ячейка"));
        mqtt::CStationPublishing publishing(app);
        QVERIFY(StartPolling(app, 1, nullptr));
        // Returns all statuses of the port so far and not just the latest, so comparing the list
        // also catches one that is repeated or out of place.
        auto statuses = [&dispatch] {
            QStringList sequence;
            for (const Received& message : dispatch.On(Topic("port/1/status"))) {
                sequence.append(message.Json().value("status").toString());
            }
            return sequence;
        };
        QTRY_COMPARE_WITH_TIMEOUT(statuses(), QStringList{"polling"}, kTimeout);
        QCOMPARE(sim->Control("unplug COM1"), QString("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(statuses(), (QStringList{"polling", "failed"}), kTimeout);
        CPortChannel& channel = *app.Channel(1);
        // Index 1 is the "failed" status, whose text has to be the same one the channel itself
        // gives for a lost line.
        QCOMPARE(dispatch.On(Topic("port/1/status"))[1].Json().value("message").toString(),
                 channel.LineLostText());
        // The unit that cannot be heard is not left "Норм": its state, retained for whoever
        // subscribes later, says so.
        const QString unitState = Topic(QStringLiteral("unit/%1/state").arg(app.Objects()[0].nId));
        // An empty string stands for "nothing received yet", so the waits below can poll this from
        // the start without indexing an empty list.
        const auto lastState = [&dispatch, &unitState] {
            const QList<Received> states = dispatch.On(unitState);
            return states.isEmpty() ? QString() : states.last().Json().value("state").toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(lastState(), QStringLiteral("Нет связи"), kTimeout);
        {
            // This subscriber connects after the state was sent, so its first message comes from
            // the broker's retained copy. It is limited to one topic to keep other retained
            // messages out.
            Subscriber later(broker.Port(), unitState);
            QTRY_VERIFY_WITH_TIMEOUT(!later.On(unitState).isEmpty(), kTimeout);
            QVERIFY(later.On(unitState)[0].bRetained);
            QCOMPARE(later.On(unitState)[0].Json().value("state").toString(),
                     QStringLiteral("Нет связи"));
        }
        QCOMPARE(sim->Control("plug COM1"), QString("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(statuses(), (QStringList{"polling", "failed", "polling"}),
                                  kTimeout);
        QCOMPARE(dispatch.On(Topic("port/1/status"))[2].Json().value("message").toString(),
                 channel.LineBackText());
        // The retained "Нет связи" must not outlive the fault: once the unit answers again, its
        // normal state has to take its place.
        QTRY_COMPARE_WITH_TIMEOUT(lastState(), QStringLiteral("Норм"), kTimeout);
        station.StopPolling(1);
        QTRY_COMPARE_WITH_TIMEOUT(statuses().size(), 4, kTimeout);
        QCOMPARE(statuses().last(), QStringLiteral("stopped"));
    }

    void aPortThatCannotBeOpenedIsPublishedWithTheReason() {
        MosquittoBroker broker;
        Subscriber dispatch(broker.Port(), kPrefix + "/#");
        QTRY_VERIFY_WITH_TIMEOUT(dispatch.Ready(), kTimeout);
        PublishingStation station(BrokerSettings(broker.Port()));
        auto& app = station.app;
        // COM4 is mapped to a path in the temporary folder where nothing exists, so opening it
        // fails on any machine.
        station.dir.WriteFile("Tavolin_01.ports",
                              "COM4=" + station.dir.FilePath("missing").toLocal8Bit() + "\n");
        // The map was already loaded in the station's constructor, before this file was written,
        // so it has to be read again.
        platform::PortMap::Reload();
        station.Observe(4, 1, QStringLiteral("Ячейка"));
        mqtt::CStationPublishing publishing(app);
        // Starting succeeds even though the port cannot be opened. The failure is reported later,
        // through the published status, and the first status is already "failed", with no
        // "polling" before it.
        QVERIFY(StartPolling(app, 4, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(!dispatch.On(Topic("port/4/status")).isEmpty(), kTimeout);
        const QJsonObject status = dispatch.On(Topic("port/4/status"))[0].Json();
        QCOMPARE(status.value("status").toString(), QStringLiteral("failed"));
        QVERIFY2(status.value("message").toString().contains("COM4"),
                 qPrintable(status.value("message").toString()));
        // The failed port still has to be stopped, so that no thread remains when the station is
        // destroyed.
        station.StopPolling(4);
    }

    void unusableSettingsAreToldAndNothingIsPublished() {
        TempWorkDir dir;
        MessageCollector messages;
        // The file exists and names a host, but its port is not a number. This has to switch
        // publishing off with an explanation and not fall back silently to some default port.
        dir.WriteFile("Tavolin_mqtt.ini", "[broker]\nhost=127.0.0.1\nport=abc\n");
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        mqtt::CStationPublishing publishing(app);
        QVERIFY(!publishing.Publisher());
        QCOMPARE(app.StationFeed(), nullptr);
        // There must be one message, not one per setting. The size is checked first because the
        // lines after it index the list.
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY(messages.Texts()[0].startsWith(QStringLiteral("Публикация в MQTT выключена")));
        QVERIFY(messages.Texts()[0].contains(QStringLiteral("порт брокера")));
    }

    void withoutSettingsNothingHappens() {
        TempWorkDir dir;
        MessageCollector messages;
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        // With no settings file in the folder publishing is simply not wanted, so unlike the case
        // of a bad port the operator is told nothing.
        mqtt::CStationPublishing publishing(app);
        QVERIFY(!publishing.Publisher());
        QCOMPARE(app.StationFeed(), nullptr);
        QVERIFY(messages.Texts().isEmpty());
    }

private:
    // Holds the handler between initTestCase and cleanupTestCase, which Qt Test runs before the
    // first and after the last test.
    platform::BeepHandler m_previousBeep;
};

QTEST_GUILESS_MAIN(StationPublishingTest)
#include "test_station_publishing.moc"
