// The publisher against a real mosquitto broker on a loopback port: what arrives, a broker
// that restarts, refuses the login, never answers or never acknowledges, one that is not there
// at all, and TLS with verification that means it.
#include "mqtt/BrokerPublisher.h"
#include "mqtt/StationPublisher.h"
#include "tests/mqtt/MqttTestSupport.h"
#include "tests/support/MessageCollector.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace mqtt;
using namespace mqtttest;

namespace {

// Upper limit in milliseconds for each wait; a wait ends as soon as its condition holds.
constexpr int kTimeout = 30000;
const QString kPrefix = QStringLiteral("tavolin/test");

// The short keep-alive and reconnect delay let the tests see several connection attempts within
// kTimeout. Tests about overflow pass a small queueLimit; the default of 1000 is more than the
// others fill.
BrokerConfig Config(int port, int queueLimit = 1000) {
    BrokerConfig config;
    config.strHost = QStringLiteral("127.0.0.1");
    config.nPort = port;
    config.strClientId = QStringLiteral("tavolin-under-test");
    config.strTopicPrefix = kPrefix;
    config.nKeepAliveSeconds = 5;
    config.nReconnectDelayMaxSeconds = 2;
    config.nQueueLimit = queueLimit;
    return config;
}

// A nonzero event code also sets the message text; code 0 leaves it empty. The time is fixed, so
// journal lines can be compared word for word.
UnitReport Unit(int id, int port, int address, const QString& state, int eventCode = 0) {
    StateRow row;
    row.nId = id;
    row.strName = QStringLiteral("Ячейка %1").arg(id);
    row.strState = state;
    row.nEventCode = eventCode;
    row.strMessage = eventCode ? QStringLiteral("Дуга") : QString();
    row.strTime = QStringLiteral("01/05/2024 12:30:04");
    return {row, port, address};
}

// Numbered(7) carries {"n":7}. The number tells the tests which messages arrived, in what order,
// and which were dropped.
OutgoingMessage Numbered(int n) {
    return {(kPrefix + QStringLiteral("/unit/1/journal")).toUtf8(),
            QByteArray("{\"n\":") + QByteArray::number(n) + "}", false};
}

// A named session outlives its subscriber: a later one with the same identifier receives what the
// broker queued in between.
Subscriber::Options Session(const QString& clientId) {
    Subscriber::Options options;
    options.strClientId = clientId;
    return options;
}

Subscriber::Options Login(const QString& user, const QString& password) {
    Subscriber::Options options;
    options.strUser = user;
    options.strPassword = password;
    return options;
}

Subscriber::Options Trusting(const QString& caFile) {
    Subscriber::Options options;
    options.strCaFile = caFile;
    return options;
}

// Topic("status") gives "tavolin/test/status", the full name as the subscriber receives it.
QString Topic(const QString& leaf) {
    return kPrefix + u'/' + leaf;
}

// Counts the operator messages that contain the text, so a test can show that a lasting fault is
// told once and not on every attempt.
int CountContaining(const MessageCollector& messages, const QString& text) {
    int count = 0;
    for (const QString& shown : messages.Texts()) {
        count += shown.contains(text) ? 1 : 0;
    }
    return count;
}

// A certificate authority and a broker certificate for 127.0.0.1 (or another name), made
// with openssl in a temporary directory.
struct Certificates {
    // Makes a self-signed authority, then a key and request for the broker, and has the authority
    // sign the request. The steps build on each other's files in dir, so their order is fixed. A
    // failing openssl aborts the whole test program through qFatal.
    explicit Certificates(const QString& subjectAltName = QStringLiteral("IP:127.0.0.1")) {
        auto run = [this](const QStringList& arguments) {
            QProcess openssl;
            openssl.setWorkingDirectory(dir.path());
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start(QStringLiteral("openssl"), arguments);
            if (!openssl.waitForFinished(kTimeout) || openssl.exitCode() != 0) {
                qFatal("openssl %s: %s", qPrintable(arguments.join(' ')),
                       openssl.readAll().constData());
            }
        };
        // The -nodes option leaves the private keys unencrypted, so neither openssl nor the broker
        // stops to ask for a passphrase.
        const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes"};
        run(QStringList{"req", "-x509", "-days", "2", "-subj", "/CN=Tavolin test CA", "-keyout",
                        "ca.key", "-out", "ca.pem"} +
            key);
        run(QStringList{"req", "-subj", "/CN=broker", "-keyout", "broker.key", "-out",
                        "broker.csr"} +
            key);
        QFile extensions(dir.filePath("ext.cnf"));
        if (!extensions.open(QIODevice::WriteOnly)) {
            qFatal("cannot write ext.cnf");
        }
        // The name the certificate is valid for goes in through an extension file at signing. TLS
        // clients compare it with the address they dialled.
        extensions.write(("subjectAltName=" + subjectAltName + "\n").toUtf8());
        extensions.close();
        run({"x509", "-req", "-days", "2", "-in", "broker.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-extfile", "ext.cnf", "-out", "broker.pem"});
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

}  // namespace

// Each test sets up its own broker or mute server on its own port, so no retained message or
// session leaks from one test into the next. Publishers and subscribers work in the background;
// results that take time are therefore awaited with the QTRY macros, which also run the event loop
// the mute server needs.
class BrokerPublisherTest : public QObject {
    Q_OBJECT

private slots:
    // Follows one station from start to stop and checks each kind of message it sends, first as a
    // subscriber present from the beginning sees them, then as one that joins late.
    void publishesWhatTheStationSees() {
        MosquittoBroker broker;
        // The wildcard takes in every topic under the prefix. Waiting for Ready() before the
        // station starts ensures that its first "online" is not missed.
        Subscriber live(broker.Port(), kPrefix + "/#");
        QTRY_VERIFY_WITH_TIMEOUT(live.Ready(), kTimeout);
        // Declared before the station and so destroyed after it: messages shown while the station
        // shuts down are still collected.
        MessageCollector messages;
        CStationPublisher station(Config(broker.Port()));
        station.Start();
        QTRY_VERIFY_WITH_TIMEOUT(station.Broker().Counters().bConnected, kTimeout);

        station.PortStatus(1, IStationFeed::PortState::Polling, QString());
        // Three cycles: both units normal, unit 12 turning to event 3, then the same again. Unit
        // 11 never changes and unit 12 changes once, which should give one state message for unit
        // 11 and one alarm for unit 12.
        station.PollCycle(1, {Unit(11, 1, 1, "Норм"), Unit(12, 1, 2, "Норм")});
        station.PollCycle(1, {Unit(11, 1, 1, "Норм"), Unit(12, 1, 2, "Дуга", 3)});
        station.PollCycle(1, {Unit(11, 1, 1, "Норм"), Unit(12, 1, 2, "Дуга", 3)});
        // Id, name, state, message and time. "Дуга" stands twice because Unit() uses it as the
        // message and the test passes it as the state too.
        const QString line = QStringLiteral("12, Ячейка 12, Дуга, Дуга, 01/05/2024 12:30:04");
        const UnitReport polled = Unit(12, 1, 2, "Дуга", 3);
        station.JournalLine(polled, JournalRowOf(polled.row));
        const QString name = QStringLiteral("Ячейка 11");
        // Two lines copied from a recorder in one call. They should become two journal messages in
        // the same order; the first has no message text, hence the empty place between commas in
        // its expected line.
        station.RecorderLines(
            Unit(11, 1, 1, QString()),
            {JournalRow::Recorder(11, name, QStringLiteral("Вкл"), QString(),
                                  QStringLiteral("01/05/2024 11:00:00")),
             JournalRow::Recorder(11, name, QStringLiteral("Дуга"), QStringLiteral("Дуга"),
                                  QStringLiteral("01/05/2024 11:05:00"))});
        station.PortStatus(2, IStationFeed::PortState::Failed,
                           QStringLiteral("Порт COM2 (/dev/ttyS1) не открыт"));

        // This status was handed over last, so its arrival is taken as the sign that everything
        // before it is in and that the counts below are final.
        QTRY_COMPARE_WITH_TIMEOUT(live.On(Topic("port/2/status")).size(), 1, kTimeout);
        // An unchanged state goes again only after its interval; a state waiting in the queue
        // may be replaced by the next one of its unit: the last of each arrives.
        QCOMPARE(live.On(Topic("unit/11/state")).size(), 1);
        QCOMPARE(live.On(Topic("unit/12/state")).last().Json().value("eventCode").toInt(), 3);
        // One alarm: on the cycle the unit turned to it, not on the next that still shows it.
        const QList<Received> alarms = live.On(Topic("unit/12/alarm"));
        QCOMPARE(alarms.size(), 1);
        QCOMPARE(live.On(Topic("unit/11/alarm")).size(), 0);
        const QJsonObject alarm = alarms[0].Json();
        QCOMPARE(alarm.value("id").toInt(), 12);
        QCOMPARE(alarm.value("name").toString(), QStringLiteral("Ячейка 12"));
        QCOMPARE(alarm.value("port").toInt(), 1);
        QCOMPARE(alarm.value("address").toInt(), 2);
        QCOMPARE(alarm.value("state").toString(), QStringLiteral("Дуга"));
        QCOMPARE(alarm.value("message").toString(), QStringLiteral("Дуга"));
        QCOMPARE(alarm.value("eventCode").toInt(), 3);
        QCOMPARE(alarm.value("kind").toString(), QStringLiteral("event"));
        const QList<Received> journal = live.On(Topic("unit/12/journal"));
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal[0].Json().value("line").toString(), line);
        const QList<Received> copied = live.On(Topic("unit/11/journal"));
        QCOMPARE(copied.size(), 2);
        QCOMPARE(copied[0].Json().value("state").toString(), QStringLiteral("Вкл"));
        QCOMPARE(copied[0].Json().value("line").toString(),
                 QStringLiteral("11, Ячейка 11, Вкл, , 01/05/2024 11:00:00"));
        QCOMPARE(copied[1].Json().value("state").toString(), QStringLiteral("Дуга"));
        QCOMPARE(copied[1].Json().value("time").toString(), QStringLiteral("01/05/2024 11:05:00"));
        QVERIFY(copied[1].Json().value("recorder").toBool());
        QCOMPARE(live.On(Topic("port/2/status"))[0].Json().value("status").toString(),
                 QStringLiteral("failed"));
        QCOMPARE(live.On(Topic("status"))[0].Json().value("status").toString(),
                 QStringLiteral("online"));
        // A broker delivers with the lower of the publishing and subscribing QoS. The subscriber
        // asks for 1, so receiving 1 shows that the station did not publish with 0.
        for (const Received& message : live.Messages()) {
            QCOMPARE(message.nQos, 1);
        }

        // A dispatch centre that subscribes later gets the retained topics at once, and only
        // those: the last state of each unit, the ports and the station.
        Subscriber late(broker.Port(), kPrefix + "/#");
        // Five retained topics: the states of units 11 and 12, the status of ports 1 and 2, and
        // the station's own status. Alarms and journal lines must not be among them.
        QTRY_COMPARE_WITH_TIMEOUT(late.Messages().size(), 5, kTimeout);
        // The broker sends the retained topics on subscribing, before anything published
        // later: once a message published now is in, no retained one is still on its way.
        QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_pub"),
                                   {"-h", "127.0.0.1", "-p", QString::number(broker.Port()), "-t",
                                    Topic("sentinel"), "-m", "end"}),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(late.On(Topic("sentinel")).size(), 1, kTimeout);
        // The five retained messages and the sentinel. A retained alarm or journal line would have
        // come before the sentinel and raised the count.
        QCOMPARE(late.Messages().size(), 6);
        for (const Received& message : late.Messages()) {
            // The broker sets the retain flag on messages it sends because of a new subscription;
            // the sentinel, published afterwards, arrives without it.
            QVERIFY2(message.bRetained || message.topic == Topic("sentinel"),
                     qPrintable(message.topic));
        }
        QCOMPARE(late.On(Topic("unit/12/state"))[0].Json().value("eventCode").toInt(), 3);
        QCOMPARE(late.On(Topic("unit/11/state")).size(), 1);
        QCOMPARE(late.On(Topic("port/1/status"))[0].Json().value("status").toString(),
                 QStringLiteral("polling"));
        QCOMPARE(late.On(Topic("port/2/status")).size(), 1);
        QCOMPARE(late.On(Topic("status")).size(), 1);

        // Stopping says so.
        station.Stop();
        // The first status was "online", so the second one is what Stop() sent.
        QTRY_COMPARE_WITH_TIMEOUT(live.On(Topic("status")).size(), 2, kTimeout);
        QCOMPARE(live.On(Topic("status"))[1].Json().value("status").toString(),
                 QStringLiteral("offline"));
        QVERIFY2(messages.Texts().isEmpty(), qPrintable(messages.Texts().join('\n')));
        // After a normal stop the queue has been emptied and nothing was thrown away.
        const PublisherCounters counters = station.Broker().Counters();
        QCOMPARE(counters.nDropped, 0);
        QCOMPARE(counters.nQueued, 0);
    }

    // Messages published while the broker is down must wait in the publisher and go out after the
    // reconnect, between those sent before and after the gap.
    void aBrokerRestartLosesNothingQueued() {
        MosquittoBroker::Options persistent;
        persistent.bPersistent = true;
        MosquittoBroker broker(persistent);
        // The named session and the persistent broker belong together: what the broker has
        // accepted for this subscriber survives the restart even if it was not delivered yet.
        Subscriber dispatch(broker.Port(), kPrefix + "/#", Session("dispatch"));
        QTRY_VERIFY_WITH_TIMEOUT(dispatch.Ready(), kTimeout);
        CBrokerPublisher publisher(Config(broker.Port()));
        publisher.Start();
        QTRY_VERIFY_WITH_TIMEOUT(publisher.Counters().bConnected, kTimeout);
        publisher.Publish(Numbered(1));
        QTRY_COMPARE_WITH_TIMEOUT(dispatch.On(Topic("unit/1/journal")).size(), 1, kTimeout);

        broker.Stop();
        // Only once the publisher has noticed the loss is it certain that 2 and 3 go to the queue
        // and not to the dead connection.
        QTRY_VERIFY_WITH_TIMEOUT(!publisher.Counters().bConnected, kTimeout);
        publisher.Publish(Numbered(2));
        publisher.Publish(Numbered(3));
        QCOMPARE(publisher.Counters().nQueued, 2);

        broker.Start();
        // The counter includes the first connection, so 2 means one successful reconnect.
        QTRY_COMPARE_WITH_TIMEOUT(publisher.Counters().nConnections, 2, kTimeout);
        publisher.Publish(Numbered(4));
        // At least once: a message the broker had not yet seen acknowledged by the subscriber
        // when it went down comes again after the restart.
        auto numbers = [&dispatch] {
            // Keeps the first arrival of each number and ignores repeats: 1, 1, 2, 3, 4 becomes 1,
            // 2, 3, 4. A wrong order or a gap still shows.
            QList<int> distinct;
            for (const Received& message : dispatch.On(Topic("unit/1/journal"))) {
                const int n = message.Json().value("n").toInt();
                if (!distinct.contains(n)) {
                    distinct.append(n);
                }
            }
            return distinct;
        };
        QTRY_COMPARE_WITH_TIMEOUT(numbers(), (QList<int>{1, 2, 3, 4}), kTimeout);
        // Four numbered messages and one "online" for each of the two connections make six. The
        // will is published by the broker itself and is not counted here.
        QTRY_COMPARE_WITH_TIMEOUT(publisher.Counters().nAcknowledged, qint64(6), kTimeout);
        QCOMPARE(publisher.Counters().nDropped, 0);
        // The station's status: online; offline, the will the broker published for the
        // connection it lost on going down; online again after the restart, saying what had
        // waited. (Retained copies sent again on the subscriber's new subscription aside.)
        auto statuses = [&dispatch] {
            QStringList sequence;
            for (const Received& message : dispatch.On(Topic("status"))) {
                const QString status = message.Json().value("status").toString();
                // Leaves out retained copies and repeats of the same status, so only real changes
                // remain in the sequence.
                if (!message.bRetained && (sequence.isEmpty() || sequence.last() != status)) {
                    sequence.append(status);
                }
            }
            return sequence;
        };
        QTRY_COMPARE_WITH_TIMEOUT(statuses(), (QStringList{"online", "offline", "online"}),
                                  kTimeout);
        // Messages 2 and 3 were waiting when the connection came back.
        QCOMPARE(dispatch.On(Topic("status")).last().Json().value("queued").toInt(), 2);
    }

    // A wrong password must lead to a single message to the operator, and publishing must go on
    // without blocking while the queue drops what it cannot hold.
    void aRefusedLoginIsToldOnceAndHoldsNothingUp() {
        MosquittoBroker::Options options;
        options.accounts = {{QStringLiteral("station"), QStringLiteral("right-one")}};
        MosquittoBroker broker(options);
        MessageCollector messages;
        // With room for 20, the 50 messages below leave 20 queued and 30 dropped.
        BrokerConfig config = Config(broker.Port(), 20);
        config.strUsername = QStringLiteral("station");
        config.password = "wrong-one";
        config.bHasPassword = true;
        CBrokerPublisher refused(config);
        refused.Start();
        // mosquitto answers a wrong password with "not authorised".
        const QString refusal =
            QStringLiteral(
                "Брокер MQTT 127.0.0.1:%1 отказал в подключении: в доступе отказано "
                "(проверьте имя пользователя и пароль)")
                .arg(broker.Port());
        QTRY_COMPARE_WITH_TIMEOUT(CountContaining(messages, refusal), 1, kTimeout);
        for (int n = 0; n < 50; ++n) {
            refused.Publish(Numbered(n));
        }
        const PublisherCounters counters = refused.Counters();
        QCOMPARE(counters.nQueued, 20);
        QCOMPARE(counters.nDropped, 30);
        QVERIFY(!counters.bConnected);
        // The library keeps trying; the operator is not told again.
        QTRY_VERIFY_WITH_TIMEOUT(broker.Log().count("not authorised") >= 3, kTimeout);
        // By now the broker has logged at least three refusals, yet the operator has still seen
        // one message, and the password does not appear in it.
        QCOMPARE(CountContaining(messages, refusal), 1);
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY(!messages.Texts().join('\n').contains("wrong-one"));
        // The next publisher uses the same client identifier, so this one has to end its attempts
        // first.
        refused.Stop();

        // With the right password the same broker takes the messages.
        Subscriber dispatch(broker.Port(), kPrefix + "/#", Login("station", "right-one"));
        QTRY_VERIFY_WITH_TIMEOUT(dispatch.Ready(), kTimeout);
        config.password = "right-one";
        CBrokerPublisher accepted(config);
        accepted.Start();
        // Published without waiting for the connection: the message stays in the queue until the
        // login succeeds.
        accepted.Publish(Numbered(7));
        QTRY_COMPARE_WITH_TIMEOUT(dispatch.On(Topic("unit/1/journal")).size(), 1, kTimeout);
        QCOMPARE(messages.Texts().size(), 1);
    }

    void aBrokerThatNeverAnswersIsToldAndLeftToReconnect() {
        // Accepts the TCP connection but never sends a CONNACK, so the publisher is connected to a
        // socket but not to a broker.
        MuteBroker mute(false);
        MessageCollector messages;
        CBrokerPublisher publisher(Config(mute.Port()));
        publisher.Start();
        const QString text =
            QStringLiteral("Нет связи с брокером MQTT 127.0.0.1:%1").arg(mute.Port());
        QTRY_COMPARE_WITH_TIMEOUT(CountContaining(messages, text), 1, kTimeout);
        QVERIFY(mute.Connections() >= 1);
        publisher.Publish(Numbered(1));
        // An open socket is not enough for sending; without a CONNACK the message stays queued.
        QCOMPARE(publisher.Counters().nQueued, 1);
        // The library gives up on the silent connection and tries anew.
        QTRY_VERIFY_WITH_TIMEOUT(mute.Connections() >= 2, kTimeout);
        QCOMPARE(CountContaining(messages, text), 1);
        publisher.Stop();
        QVERIFY(!publisher.Counters().bConnected);
    }

    // The login succeeds here, but no publication is ever confirmed. The publisher must limit what
    // it hands over, tell the operator once, and still be able to stop.
    void aBrokerThatNeverAcknowledgesIsTold() {
        MuteBroker mute(true);
        MessageCollector messages;
        CBrokerPublisher publisher(Config(mute.Port()));
        publisher.Start();
        QTRY_VERIFY_WITH_TIMEOUT(publisher.Counters().bConnected, kTimeout);
        // Together with the "online" sent on connecting, kMaxInFlight + 6 messages are under way.
        // The window takes kMaxInFlight of them, which leaves 6 in the queue.
        for (int n = 0; n < CBrokerPublisher::kMaxInFlight + 5; ++n) {
            publisher.Publish(Numbered(n));
        }
        // No more than the in-flight window is handed over; the rest waits in the queue.
        QTRY_COMPARE_WITH_TIMEOUT(publisher.Counters().nInFlight, CBrokerPublisher::kMaxInFlight,
                                  kTimeout);
        // The five and the station's "online", which went first.
        QCOMPARE(publisher.Counters().nQueued, 6);
        const QString text =
            QStringLiteral("Брокер MQTT 127.0.0.1:%1 не подтверждает сообщения").arg(mute.Port());
        QTRY_COMPARE_WITH_TIMEOUT(CountContaining(messages, text), 1, kTimeout);
        QCOMPARE(publisher.Counters().nAcknowledged, 0);
        publisher.Stop();
        // Stopping with messages still unconfirmed must not repeat the warning.
        QCOMPARE(CountContaining(messages, text), 1);
    }

    void withTheBrokerDownTheQueueKeepsTheNewestAndCountsTheRest() {
        // A broker that keeps the dispatch centre's session, then goes down before the
        // station starts.
        MosquittoBroker::Options persistent;
        persistent.bPersistent = true;
        MosquittoBroker broker(persistent);
        {
            // Exists only to register the session and its subscription. When it goes out of scope
            // the broker keeps both, and saves them when it stops.
            Subscriber first(broker.Port(), kPrefix + "/#", Session("dispatch"));
            QTRY_VERIFY_WITH_TIMEOUT(first.Ready(), kTimeout);
        }
        broker.Stop();

        MessageCollector messages;
        CBrokerPublisher publisher(Config(broker.Port(), 10));
        publisher.Start();
        // Messages 0 - 24 meet a queue of 10: the oldest, 0 - 14, are dropped and 15 - 24 remain,
        // which gives 10 queued and 15 dropped.
        for (int n = 0; n < 25; ++n) {
            publisher.Publish(Numbered(n));
        }
        PublisherCounters counters = publisher.Counters();
        QCOMPARE(counters.nQueued, 10);
        QCOMPARE(counters.nDropped, 15);
        const QString text =
            QStringLiteral("Нет связи с брокером MQTT 127.0.0.1:%1").arg(broker.Port());
        QTRY_COMPARE_WITH_TIMEOUT(CountContaining(messages, text), 1, kTimeout);
        // Nothing listens on the port, so the message must give the refused connection as the
        // reason and say that polling continues.
        QVERIFY2(messages.Texts()[0].contains("соединение отвергнуто"),
                 qPrintable(messages.Texts()[0]));
        QVERIFY(messages.Texts()[0].contains("Опрос продолжается"));

        broker.Start();
        // The same identifier takes up the saved session. Even if the publisher reconnects first,
        // the broker holds its messages for this subscriber.
        Subscriber dispatch(broker.Port(), kPrefix + "/#", Session("dispatch"));
        QTRY_COMPARE_WITH_TIMEOUT(dispatch.On(Topic("unit/1/journal")).size(), 10, kTimeout);
        QList<int> numbers;
        for (const Received& message : dispatch.On(Topic("unit/1/journal"))) {
            numbers.append(message.Json().value("n").toInt());
        }
        // Exactly the newest ten, still in the order they were published.
        QCOMPARE(numbers, (QList<int>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
        // The station's "online" tells how much was lost.
        QTRY_VERIFY_WITH_TIMEOUT(!dispatch.On(Topic("status")).isEmpty(), kTimeout);
        QCOMPARE(dispatch.On(Topic("status"))[0].Json().value("dropped").toInt(), 15);
        QCOMPARE(CountContaining(messages, text), 1);
    }

    // The same broker is dialled twice, first with the authority that signed its certificate and
    // then with a different one. Only the first connection may succeed.
    void tlsVerifiesTheBroker() {
        Certificates certificates;
        MosquittoBroker::Options options;
        options.strCertFile = certificates.Path("broker.pem");
        options.strKeyFile = certificates.Path("broker.key");
        options.strCaFile = certificates.Path("ca.pem");
        MosquittoBroker broker(options);
        Subscriber dispatch(broker.Port(), kPrefix + "/#", Trusting(certificates.Path("ca.pem")));
        QTRY_VERIFY_WITH_TIMEOUT(dispatch.Ready(), kTimeout);
        MessageCollector messages;

        BrokerConfig config = Config(broker.Port());
        config.tls.bEnabled = true;
        config.tls.strCaFile = certificates.Path("ca.pem");
        CBrokerPublisher trusting(config);
        trusting.Start();
        trusting.Publish(Numbered(1));
        QTRY_COMPARE_WITH_TIMEOUT(dispatch.On(Topic("unit/1/journal")).size(), 1, kTimeout);
        // Stopped only after its message arrived, and before the second publisher starts under the
        // same client identifier.
        trusting.Stop();
        QVERIFY2(messages.Texts().isEmpty(), qPrintable(messages.Texts().join('\n')));

        // A broker certificate from an authority the station does not trust.
        Certificates strangers;
        // This authority has the same subject name but another key, so the broker's certificate
        // cannot be verified against it.
        config.tls.strCaFile = strangers.Path("ca.pem");
        CBrokerPublisher doubting(config);
        doubting.Start();
        doubting.Publish(Numbered(2));
        QTRY_COMPARE_WITH_TIMEOUT(messages.Texts().size(), 1, kTimeout);
        QVERIFY2(messages.Texts()[0].contains(QStringLiteral("127.0.0.1:%1").arg(broker.Port())),
                 qPrintable(messages.Texts()[0]));
        QVERIFY2(messages.Texts()[0].contains("certificate verify failed"),
                 qPrintable(messages.Texts()[0]));
        QVERIFY(!doubting.Counters().bConnected);
        doubting.Stop();
        // Still only message 1: number 2 was never sent over the connection that failed
        // verification.
        QCOMPARE(dispatch.On(Topic("unit/1/journal")).size(), 1);
    }

    void tlsChecksTheBrokersName() {
        // Signed by the trusted authority, but for another host.
        Certificates certificates(QStringLiteral("DNS:elsewhere.example"));
        // The chain itself is sound; only the address the station dials is not in it, so a
        // refused connection below is refused for the name.
        const auto verify = [&](const QStringList& extra) {
            QProcess openssl;
            openssl.setWorkingDirectory(certificates.dir.path());
            openssl.start(QStringLiteral("openssl"), QStringList{"verify", "-CAfile", "ca.pem"} +
                                                         extra + QStringList{"broker.pem"});
            return openssl.waitForFinished(kTimeout) && openssl.exitCode() == 0;
        };
        QVERIFY(verify({}));
        // The same check bound to the dialled address must fail. Since the call before it passed,
        // openssl works and the address is the only difference.
        QVERIFY(!verify({"-verify_ip", "127.0.0.1"}));
        MosquittoBroker::Options options;
        options.strCertFile = certificates.Path("broker.pem");
        options.strKeyFile = certificates.Path("broker.key");
        options.strCaFile = certificates.Path("ca.pem");
        MosquittoBroker broker(options);
        MessageCollector messages;
        BrokerConfig config = Config(broker.Port());
        config.tls.bEnabled = true;
        config.tls.strCaFile = certificates.Path("ca.pem");
        CBrokerPublisher publisher(config);
        publisher.Start();
        QTRY_COMPARE_WITH_TIMEOUT(messages.Texts().size(), 1, kTimeout);
        QVERIFY2(messages.Texts()[0].contains("certificate verify failed"),
                 qPrintable(messages.Texts()[0]));
        // The TLS handshake failed before any MQTT login, so no connection was ever counted.
        QCOMPARE(publisher.Counters().nConnections, 0);
        publisher.Stop();
    }
};

// The sockets and processes used here need an event loop but no display, so the program runs on
// QCoreApplication.
QTEST_GUILESS_MAIN(BrokerPublisherTest)
#include "test_broker_publisher.moc"
