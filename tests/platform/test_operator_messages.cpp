/*
 * Checks that operator messages reach the installed handler from any thread, with text, kind and
 * icon intact. A MessageCollector is that handler for as long as it lives, and collectors nest
 * like scopes.
 */
#include "platform/OperatorMessages.h"
#include "tests/support/MessageCollector.h"

#include <QtTest>
#include <thread>

class OperatorMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void handlerSeesMessagesFromAnyThread() {
        MessageCollector messages;
        platform::ShowOperatorMessage(QStringLiteral("Ошибка записи в порт !"),
                                      platform::MessageIcon::Error);
        std::thread worker([] { platform::PostOperatorNotice(QStringLiteral("Нет связи")); });
        // Joined before reading, so the notice has arrived and is second in the list.
        worker.join();
        const auto shown = messages.Messages();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].text, QStringLiteral("Ошибка записи в порт !"));
        QCOMPARE(shown[0].kind, platform::MessageKind::Modal);
        QCOMPARE(shown[0].icon, platform::MessageIcon::Error);
        QCOMPARE(shown[1].kind, platform::MessageKind::Notice);
    }

    void collectorRestoresThePreviousHandler() {
        MessageCollector outer;
        {
            MessageCollector inner;
            platform::ShowOperatorMessage("inner");
            QCOMPARE(inner.Texts(), QStringList{"inner"});
        }
        platform::ShowOperatorMessage("outer");
        // Shows both that the outer collector receives again and that "inner" never reached it.
        QCOMPARE(outer.Texts(), QStringList{"outer"});
    }
};

QTEST_APPLESS_MAIN(OperatorMessagesTest)
#include "test_operator_messages.moc"
