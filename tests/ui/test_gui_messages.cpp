/*
 * Checks that an operator message sent from a worker thread opens a modal box and holds the worker
 * until OK is pressed, while a notice opens a non-modal box and holds nobody. The handler is
 * installed once for the whole class and replaced by an empty one at the end. The QTRY macros run
 * the GUI event loop, without which no box could appear.
 */
#include "platform/OperatorMessages.h"
#include "ui/GuiMessageHandler.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <thread>

class GuiMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::InstallGuiMessageHandler(); }
    void cleanupTestCase() { platform::SetMessageHandler({}); }

    void aWorkerWaitsForOk() {
        std::atomic<bool> returned{false};
        QString shown;
        bool waitedWhileShown = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer may tick before the box is up; it then tries again 5 ms later.
            if (!box) {
                return;
            }
            shown = box->text();
            waitedWhileShown = !returned.load();
            box->button(QMessageBox::Ok)->click();
        });
        closer.start(5);
        std::thread worker([&returned] {
            platform::ShowOperatorMessage(QStringLiteral("Ошибка записи !"));
            returned = true;
        });
        QTRY_VERIFY(returned.load());
        worker.join();
        QCOMPARE(shown, QStringLiteral("Ошибка записи !"));
        QVERIFY(waitedWhileShown);
    }

    void aNoticeHoldsNobody() {
        std::thread worker([] { platform::PostOperatorNotice(QStringLiteral("Нет связи")); });
        // No events are processed during the join, so a notice that waited for its box would hang
        // here.
        worker.join();
        platform::PostOperatorNotice(QStringLiteral("Ошиб.КС"));
        QStringList texts;
        QTRY_VERIFY([&] {
            // Each retry of QTRY_VERIFY runs the lambda again, so the list starts empty.
            texts.clear();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible() && !box->isModal()) {
                    texts.append(box->text());
                }
            }
            return texts.size() == 2;
        }());
        texts.sort();
        QCOMPARE(texts, (QStringList{"Нет связи", "Ошиб.КС"}));
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(GuiMessagesTest)
#include "test_gui_messages.moc"
