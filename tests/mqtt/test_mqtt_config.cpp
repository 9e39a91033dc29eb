// Reading and checking Tavolin_mqtt.ini: what it turns on, what it refuses and why.
#include "mqtt/BrokerConfig.h"
#include "tests/support/StderrCapture.h"

#include <sys/stat.h>
#include <QTemporaryDir>
#include <QtTest>

using namespace mqtt;

Q_DECLARE_METATYPE(ConfigResult::Outcome)

namespace {

// A directory with the settings file and, when asked, a password file of the given mode.
struct ConfigDir {
    explicit ConfigDir(const QByteArray& ini, mode_t iniMode = 0644) {
        Write(QStringLiteral("Tavolin_mqtt.ini"), ini, iniMode);
    }
    void Write(const QString& name, const QByteArray& content, mode_t mode = 0600) const {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            qFatal("cannot write %s", qPrintable(name));
        }
        file.close();
        // The mode is what is under test here, not a way to make a write fail.
        ::chmod(QFile::encodeName(dir.filePath(name)).constData(), mode);
    }
    ConfigResult Load() const { return LoadBrokerConfig(dir.filePath("Tavolin_mqtt.ini")); }

    QTemporaryDir dir;
};

}  // namespace

class MqttConfigTest : public QObject {
    Q_OBJECT

private slots:
    void noFileMeansNoPublishing() {
        QTemporaryDir dir;
        const ConfigResult result = LoadBrokerConfig(dir.filePath("Tavolin_mqtt.ini"));
        QCOMPARE(result.outcome, ConfigResult::Outcome::Absent);
        QVERIFY(!result.config);
        QVERIFY(result.problems.isEmpty());
    }

    void aMinimalFileTakesTheDefaults() {
        const ConfigDir dir("[broker]\nhost=127.0.0.1\n");
        const ConfigResult result = dir.Load();
        QCOMPARE(result.outcome, ConfigResult::Outcome::Ready);
        const BrokerConfig& config = *result.config;
        QCOMPARE(config.strHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(config.nPort, 1883);
        QVERIFY(config.strClientId.startsWith(QStringLiteral("tavolin-")));
        QCOMPARE(config.strTopicPrefix, QStringLiteral("tavolin"));
        QCOMPARE(config.nKeepAliveSeconds, 30);
        QCOMPARE(config.nReconnectDelayMaxSeconds, 10);
        QCOMPARE(config.nQueueLimit, 1000);
        QCOMPARE(config.nStateIntervalSeconds, 10);
        QVERIFY(!config.bHasPassword);
        QVERIFY(!config.tls.bEnabled);
        QCOMPARE(config.Address(), QStringLiteral("127.0.0.1:1883"));
    }

    void everySettingIsRead() {
        ConfigDir dir(
            "[broker]\nhost=broker.example\nport=1884\nclient_id=ps12-ws\nusername=station\n"
            "password_file=secret/mqtt.pw\nkeepalive=10\nreconnect_delay_max=5\n"
            "[tls]\nenabled=true\nca_file=ca.pem\ncert_file=client.pem\nkey_file=client.key\n"
            "[publish]\ntopic_prefix=tavolin/ps12\nqueue_limit=250\nstate_interval=0\n");
        QVERIFY(QDir(dir.dir.path()).mkdir("secret"));
        dir.Write("secret/mqtt.pw", "s3cret pass\r\nsecond line ignored\n");
        dir.Write("ca.pem", "ca", 0644);
        dir.Write("client.pem", "cert", 0644);
        dir.Write("client.key", "key", 0600);
        const ConfigResult result = dir.Load();
        QVERIFY2(result.outcome == ConfigResult::Outcome::Ready,
                 qPrintable(result.problems.join('\n')));
        const BrokerConfig& config = *result.config;
        QCOMPARE(config.nPort, 1884);
        QCOMPARE(config.strClientId, QStringLiteral("ps12-ws"));
        QCOMPARE(config.strUsername, QStringLiteral("station"));
        QVERIFY(config.bHasPassword);
        QCOMPARE(config.password, QByteArray("s3cret pass"));
        QCOMPARE(config.nKeepAliveSeconds, 10);
        QCOMPARE(config.nReconnectDelayMaxSeconds, 5);
        QVERIFY(config.tls.bEnabled);
        // Relative names are taken from the settings file's directory.
        QCOMPARE(config.tls.strCaFile, dir.dir.filePath("ca.pem"));
        QCOMPARE(config.tls.strCertFile, dir.dir.filePath("client.pem"));
        QCOMPARE(config.tls.strKeyFile, dir.dir.filePath("client.key"));
        QCOMPARE(config.strTopicPrefix, QStringLiteral("tavolin/ps12"));
        QCOMPARE(config.nQueueLimit, 250);
        QCOMPARE(config.nStateIntervalSeconds, 0);
    }

    void commentsAfterValuesAreNotPartOfThem() {
        ConfigDir dir(
            "; Tavolin_mqtt.ini\n[broker]\nenabled=true   ; comment\nhost=127.0.0.1   ; the "
            "broker\n"
            "port=1884 ; port\nusername=ps12 ; user\npassword_file=mqtt.pw   ; the password\n"
            "[publish]\ntopic_prefix=tavolin/ps12     ; one prefix per station\n"
            "state_interval=10             ; 0: every cycle\n");
        dir.Write("mqtt.pw", "pw\n");
        const ConfigResult result = dir.Load();
        QVERIFY2(result.outcome == ConfigResult::Outcome::Ready,
                 qPrintable(result.problems.join('\n')));
        QCOMPARE(result.config->strHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(result.config->nPort, 1884);
        QCOMPARE(result.config->strUsername, QStringLiteral("ps12"));
        QCOMPARE(result.config->strTopicPrefix, QStringLiteral("tavolin/ps12"));
        QCOMPARE(result.config->nStateIntervalSeconds, 10);
    }

    void tlsDefaultsToItsOwnPort() {
        const ConfigDir dir("[broker]\nhost=h\n[tls]\nenabled=yes\n");
        const ConfigResult result = dir.Load();
        QCOMPARE(result.outcome, ConfigResult::Outcome::Ready);
        QCOMPARE(result.config->nPort, 8883);
    }

    void switchedOff() {
        const ConfigDir dir("[broker]\nenabled=false\nhost=127.0.0.1\nnonsense=1\n");
        QCOMPARE(dir.Load().outcome, ConfigResult::Outcome::Disabled);
    }

    void badSettingsAreRefusedWithTheReason_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no host") << QByteArray("[broker]\nport=1883\n")
                                 << "не указан адрес брокера";
        QTest::newRow("port text") << QByteArray("[broker]\nhost=h\nport=abc\n")
                                   << "порт брокера должен быть числом 1 - 65535";
        QTest::newRow("port 0") << QByteArray("[broker]\nhost=h\nport=0\n") << "порт брокера";
        QTest::newRow("port too big")
            << QByteArray("[broker]\nhost=h\nport=65536\n") << "порт брокера";
        QTest::newRow("keepalive")
            << QByteArray("[broker]\nhost=h\nkeepalive=1\n") << "интервал keepalive";
        QTest::newRow("queue") << QByteArray("[broker]\nhost=h\n[publish]\nqueue_limit=-5\n")
                               << "размер очереди";
        QTest::newRow("state interval")
            << QByteArray("[broker]\nhost=h\n[publish]\nstate_interval=x\n") << "интервал повтора";
        QTest::newRow("typo") << QByteArray("[broker]\nhost=h\npasword_file=x\n")
                              << "неизвестный параметр broker/pasword_file";
        QTest::newRow("flag") << QByteArray("[broker]\nhost=h\nenabled=maybe\n")
                              << "broker/enabled должен быть true или false";
        QTest::newRow("wildcard prefix")
            << QByteArray("[broker]\nhost=h\n[publish]\ntopic_prefix=tavolin/#\n")
            << "знаки подписки";
        QTest::newRow("plus prefix")
            << QByteArray("[broker]\nhost=h\n[publish]\ntopic_prefix=a/+/b\n") << "знаки подписки";
        QTest::newRow("empty level")
            << QByteArray("[broker]\nhost=h\n[publish]\ntopic_prefix=tavolin/\n")
            << "пустой уровень";
        QTest::newRow("leading slash")
            << QByteArray("[broker]\nhost=h\n[publish]\ntopic_prefix=/tavolin\n")
            << "пустой уровень";
        QTest::newRow("system prefix")
            << QByteArray("[broker]\nhost=h\n[publish]\ntopic_prefix=$SYS\n") << "служебные";
        QTest::newRow("empty prefix")
            << QByteArray("[broker]\nhost=h\n[publish]\ntopic_prefix=\n") << "префикс тем пуст";
        QTest::newRow("missing password file")
            << QByteArray("[broker]\nhost=h\nusername=u\npassword_file=nowhere\n") << "недоступен";
        QTest::newRow("two passwords")
            << QByteArray("[broker]\nhost=h\nusername=u\npassword=a\npassword_file=b\n")
            << "пароль указан дважды";
        QTest::newRow("tls files without tls")
            << QByteArray("[broker]\nhost=h\n[tls]\nca_file=/etc/hostname\n") << "TLS выключен";
        QTest::newRow("missing ca")
            << QByteArray("[broker]\nhost=h\n[tls]\nenabled=true\nca_file=nowhere.pem\n")
            << "не найден";
        QTest::newRow("cert without key")
            << QByteArray("[broker]\nhost=h\n[tls]\nenabled=true\ncert_file=/etc/hostname\n")
            << "задаются вместе";
        QTest::newRow("syntax error") << QByteArray("[broker\nhost=h\n") << "ошибка формата";
    }
    void badSettingsAreRefusedWithTheReason() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, problem);
        const ConfigDir dir(ini);
        const ConfigResult result = dir.Load();
        QCOMPARE(result.outcome, ConfigResult::Outcome::Invalid);
        QVERIFY(!result.config);
        QVERIFY2(result.problems.join('\n').contains(problem),
                 qPrintable(result.problems.join('\n')));
    }

    void thePasswordFileMustBeTheOwnersAlone_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0400") << 0400 << true;
        QTest::newRow("0640 group reads") << 0640 << false;
        QTest::newRow("0604 others read") << 0604 << false;
        QTest::newRow("0620 group writes") << 0620 << false;
        QTest::newRow("0644") << 0644 << false;
    }
    void thePasswordFileMustBeTheOwnersAlone() {
        QFETCH(int, mode);
        QFETCH(bool, accepted);
        ConfigDir dir("[broker]\nhost=h\nusername=station\npassword_file=mqtt.pw\n");
        dir.Write("mqtt.pw", "topsecret\n", static_cast<mode_t>(mode));
        StderrCapture diagnostics;
        const ConfigResult result = dir.Load();
        const QString logged = diagnostics.Take();
        const QString problems = result.problems.join('\n');
        QCOMPARE(result.outcome,
                 accepted ? ConfigResult::Outcome::Ready : ConfigResult::Outcome::Invalid);
        if (!accepted) {
            QVERIFY2(
                problems.contains(
                    QStringLiteral("доступен не только владельцу (права 0%1)").arg(mode, 0, 8)),
                qPrintable(problems));
            QVERIFY(problems.contains("chmod 600"));
        }
        // The password itself is never part of what the operator is told, nor of the log.
        QVERIFY(!problems.contains("topsecret"));
        QVERIFY2(!logged.contains("topsecret"), qPrintable(logged));
    }

    // The files beside the settings: the password file and the client's key. A null content
    // puts a folder at the file's place.
    void sideFileProblems_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("problem");
        const QByteArray password = "[broker]\nhost=h\nusername=u\npassword_file=mqtt.pw\n";
        QTest::newRow("empty") << password << "mqtt.pw" << QByteArray("") << 0600 << "пуст";
        QTest::newRow("empty first line")
            << password << "mqtt.pw" << QByteArray("\nsecret\n") << 0600 << "пуст";
        QTest::newRow("too long") << password << "mqtt.pw" << QByteArray(2000, 'x') << 0600
                                  << "длиннее 1024 байт";
        QTest::newRow("a folder") << password << "mqtt.pw" << QByteArray() << 0700
                                  << "не обычный файл";
        QTest::newRow("no user") << QByteArray("[broker]\nhost=h\npassword_file=mqtt.pw\n")
                                 << "mqtt.pw" << QByteArray("pw\n") << 0600
                                 << "без имени пользователя";
        QTest::newRow("client key others read")
            << QByteArray(
                   "[broker]\nhost=h\n[tls]\nenabled=true\ncert_file=c.pem\nkey_file=c.key\n")
            << "c.key" << QByteArray("key") << 0644
            << "c.key с секретом доступен не только владельцу";
    }
    void sideFileProblems() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, problem);
        ConfigDir dir(ini);
        dir.Write("c.pem", "cert", 0644);
        if (content.isNull()) {
            QVERIFY(QDir(dir.dir.path()).mkdir(file));
        } else {
            dir.Write(file, content, static_cast<mode_t>(mode));
        }
        const ConfigResult result = dir.Load();
        QCOMPARE(result.outcome, ConfigResult::Outcome::Invalid);
        QVERIFY2(result.problems.join('\n').contains(problem),
                 qPrintable(result.problems.join('\n')));
    }

    void aPasswordInTheFileMakesTheFileASecret() {
        const QByteArray ini = "[broker]\nhost=h\nusername=u\npassword=inline-secret\n";
        const ConfigDir open(ini, 0644);
        StderrCapture diagnostics;
        const ConfigResult refused = open.Load();
        const QString logged = diagnostics.Take();
        QCOMPARE(refused.outcome, ConfigResult::Outcome::Invalid);
        QVERIFY(refused.problems.join('\n').contains("доступен не только владельцу"));
        QVERIFY(!refused.problems.join('\n').contains("inline-secret"));
        QVERIFY2(!logged.contains("inline-secret"), qPrintable(logged));

        const ConfigDir closed(ini, 0600);
        const ConfigResult accepted = closed.Load();
        QCOMPARE(accepted.outcome, ConfigResult::Outcome::Ready);
        QCOMPARE(accepted.config->password, QByteArray("inline-secret"));
    }

    // The settings reader would change these passwords (an escape dropped, the value cut at a
    // comment, a list re-joined): taken exactly as written, or refused with the way out.
    void anInlinePasswordIsTakenAsWrittenOrRefused_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("password");  // empty: refused
        QTest::newRow("plain") << QByteArray("password=Pa55-word!") << QByteArray("Pa55-word!");
        QTest::newRow("blanks around")
            << QByteArray("password =  two words  ") << QByteArray("two words");
        QTest::newRow("comma without blank") << QByteArray("password=a,b") << QByteArray("a,b");
        QTest::newRow("backslash") << QByteArray("password=a\\b") << QByteArray();
        QTest::newRow("semicolon") << QByteArray("password=abc;def") << QByteArray();
        QTest::newRow("comma and blank") << QByteArray("password=a, b") << QByteArray();
        QTest::newRow("quoted") << QByteArray("password=\"a;b\"") << QByteArray();
    }

    void anInlinePasswordIsTakenAsWrittenOrRefused() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, password);
        const ConfigDir dir("[broker]\nhost=h\nusername=u\n" + line + "\n", 0600);
        const ConfigResult result = dir.Load();
        if (!password.isEmpty()) {
            QCOMPARE(result.outcome, ConfigResult::Outcome::Ready);
            QCOMPARE(result.config->password, password);
            return;
        }
        QCOMPARE(result.outcome, ConfigResult::Outcome::Invalid);
        const QString problems = result.problems.join('\n');
        QVERIFY2(problems.contains("broker/password_file") && problems.contains("читает иначе"),
                 qPrintable(problems));
        QVERIFY(!problems.contains(QString::fromUtf8(line.mid(9))));
    }

    // The C library takes the password up to its first NUL: a password holding one is refused.
    void anInlinePasswordWithNulIsRefused() {
        const ConfigDir dir(QByteArray("[broker]\nhost=h\nusername=u\npassword=ab\0cd\n", 42),
                            0600);
        const ConfigResult result = dir.Load();
        QCOMPARE(result.outcome, ConfigResult::Outcome::Invalid);
        QVERIFY2(result.problems.join('\n').contains("нулевой байт"),
                 qPrintable(result.problems.join('\n')));
    }

    void everyProblemIsListed() {
        const ConfigDir dir("[broker]\nport=x\nfoo=1\n[publish]\ntopic_prefix=#\n");
        const ConfigResult result = dir.Load();
        QCOMPARE(result.outcome, ConfigResult::Outcome::Invalid);
        QCOMPARE(result.problems.size(), 4);
    }

    void anIpv6AddressKeepsItsPortApart() {
        BrokerConfig config;
        config.strHost = QStringLiteral("::1");
        config.nPort = 1883;
        QCOMPARE(config.Address(), QStringLiteral("[::1]:1883"));
    }
};

QTEST_GUILESS_MAIN(MqttConfigTest)
#include "test_mqtt_config.moc"
