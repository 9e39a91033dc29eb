/*
 * Drives the byte-write and clock-setting dialogs through clicks and keys and checks what they
 * accept, report and send. Desk offers an application without ports, where an accepted dialog has
 * finished its run by the time the click returns. Line adds a simulator whose recorded requests
 * are compared with the frames the protocol builders make. A run keeps the application busy until
 * it is ended, so tests that hold the run call End before they expect the application to be idle.
 */
#include "app/CMainApp.h"
#include "app/CommandRun.h"
#include "app/ObservationMarks.h"
#include "comm/ClockSetting.h"
#include "comm/Protocol.h"
#include "platform/PortMap.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CommandInputDialogs.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

using namespace uitest;

namespace {

constexpr int kTimeout = 10000;
const QString kAddressRange =
    QStringLiteral("Ошибка ввода данных ! Значение адреса должно быть в диапазоне 0 - FF");
const QString kValueRange =
    QStringLiteral("Ошибка ввода данных ! Введите значение в диапазоне 0 - FF");

// A context without any port: a dialog that ends with OK starts nothing.
struct Desk {
    // Members are built in this order and destroyed in reverse, so the application goes first,
    // while its folder and the message collector still exist.
    TempWorkDir dir;
    MessageCollector messages;
    CMainApp app;
};

// Unit 1 on COM1 of the simulator, observed as object 3.
struct Line {
    TempWorkDir dir;
    MessageCollector messages;
    SimProcess sim;
    CMainApp app;

    Line()
        : sim(dir.Path(),
              R"({"lines": [{"name": "COM1", "port": 1, "units": [{"address": 1}]}]})") {
        platform::PortMap::Reload();
        // The object gets id 3 while its unit address and port are both 1, so a result that
        // carries 3 is known to hold the id and not the address.
        app.SetObjectId(3, app.AddObject(1, 1, QStringLiteral("Ввод 1")));
        MarkObjectObserved(app, 0);
    }

    // The body runs before the members are destroyed, and qWaitFor keeps processing events
    // meanwhile. If a worker is still busy after the timeout, the process is aborted rather than
    // the application destroyed under it.
    ~Line() {
        if (!QTest::qWaitFor([this] { return !app.IsBusy(); }, kTimeout)) {
            qFatal("a command worker did not end");
        }
    }

    QList<QByteArray> Requests() const {
        QList<QByteArray> bytes;
        for (const SimProcess::Frame& frame : sim.Requests()) {
            bytes.append(frame.bytes);
        }
        return bytes;
    }
};

// QByteArray copies the bytes here, so the result stays valid when the frame passed in is a
// temporary.
QByteArray Bytes(const protocol::Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

}  // namespace

class InputDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void byteWriterLooksAsTheFormSays() {
        Desk desk;
        CByteWriterDialog dialog(desk.app);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Записать байт по адресу"));
        QCOMPARE(dialog.m_pWrite->text(), QStringLiteral("Записать"));
        QCOMPARE(dialog.m_pClose->text(), QStringLiteral("Закрыть"));
        // With "Закрыть" as the default button, Enter closes the dialog, and a write takes a
        // deliberate click on "Записать".
        QVERIFY(dialog.m_pClose->isDefault());
        QVERIFY(!dialog.m_pWrite->isDefault() && !dialog.m_pWrite->autoDefault());
        QCOMPARE(dialog.m_pAddress->text(), QStringLiteral("0"));
        QCOMPARE(dialog.m_pValue->text(), QString());
        QCOMPARE(dialog.m_pSpin->Position(), 0);
    }

    // The odd but accepted values (empty, "zz", "0x1F", "1G") are checked for acceptance only:
    // Desk has no port, so no byte goes out that could be compared.
    void byteWriterReadsItsOperands_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::newRow("as the spin writes it") << " FF"
                                               << "ff"
                                               << "";
        QTest::newRow("address 256") << "100"
                                     << "1" << kAddressRange;
        QTest::newRow("address -1") << "-1"
                                    << "1" << kAddressRange;
        QTest::newRow("value 1FF") << "1"
                                   << "1FF" << kValueRange;
        QTest::newRow("both wrong: the address first") << "100"
                                                       << "1FF" << kAddressRange;
        QTest::newRow("empty value") << "1"
                                     << ""
                                     << "";
        QTest::newRow("value without a digit") << "1"
                                               << "zz"
                                               << "";
        QTest::newRow("value 0x1F") << "1"
                                    << "0x1F"
                                    << "";
        QTest::newRow("value 1G") << "1"
                                  << "1G"
                                  << "";
    }

    void byteWriterReadsItsOperands() {
        QFETCH(QString, address);
        QFETCH(QString, value);
        QFETCH(QString, message);
        Desk desk;
        CByteWriterDialog dialog(desk.app);
        dialog.show();
        dialog.m_pAddress->setText(address);
        dialog.m_pValue->setText(value);
        QTest::mouseClick(dialog.m_pWrite, Qt::LeftButton);
        if (message.isEmpty()) {
            QVERIFY(desk.messages.Texts().isEmpty());
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // The run counts as busy until its outcome has been told.
            QVERIFY(dialog.Run() && dialog.Run()->Finished());
            QVERIFY(desk.app.IsBusy());
            // Ending the run is what clears the busy state; the last check, shared by both
            // branches, relies on it.
            dialog.Run()->End();
        } else {
            // After a refusal the dialog stays open with both texts as typed, so the operator can
            // correct them. The list comparison also proves that only one message came, even when
            // both operands are wrong.
            QVERIFY(!dialog.Run());
            QCOMPARE(desk.messages.Texts(), QStringList{message});
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.m_pAddress->text(), address);
            QCOMPARE(dialog.m_pValue->text(), value);
        }
        QVERIFY(!desk.app.IsBusy());
    }

    void aClickWhileAnythingRunsIsIgnored() {
        Desk desk;
        CByteWriterDialog dialog(desk.app);
        dialog.show();
        dialog.m_pAddress->setText("10");
        dialog.m_pValue->setText("20");
        // Raising the counter by hand stands for running work without starting a thread. It has to
        // be lowered again at the end to keep the count balanced.
        desk.app.IncrementActiveThreads();
        QTest::mouseClick(dialog.m_pWrite, Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QVERIFY(desk.messages.Texts().isEmpty());
        // The operands are still checked first.
        dialog.m_pValue->setText("1FF");
        QTest::mouseClick(dialog.m_pWrite, Qt::LeftButton);
        // The application is still busy, yet the range message appears: 1FF is 511, above FF, and
        // this is found before the busy state is looked at.
        QCOMPARE(desk.messages.Texts(), QStringList{kValueRange});
        QVERIFY(dialog.isVisible());
        desk.app.DecrementActiveThreads();
    }

    void theSpinShowsItsPositionInHexadecimal() {
        Desk desk;
        CByteWriterDialog dialog(desk.app);
        dialog.show();
        const auto up = [&](int times) {
            for (int i = 0; i < times; ++i) {
                QTest::mouseClick(dialog.m_pSpin->m_pUp, Qt::LeftButton);
            }
        };
        // From 0, three clicks give 3 and seven more give 10, shown as A; the Down key then gives
        // 9. The spin pads its text with spaces to three characters.
        up(3);
        QCOMPARE(dialog.m_pAddress->text(), QStringLiteral("  3"));
        up(7);
        QCOMPARE(dialog.m_pAddress->text(), QStringLiteral("  A"));
        QTest::keyClick(dialog.m_pAddress, Qt::Key_Down);
        QCOMPARE(dialog.m_pAddress->text(), QStringLiteral("  9"));
        // A typed address is where the spin goes on from; it stops at either end.
        dialog.m_pAddress->setText("fe");
        // FE is 254, so the first click reaches 255 and the second has no effect.
        up(2);
        QCOMPARE(dialog.m_pAddress->text(), QStringLiteral(" FF"));
        QCOMPARE(dialog.m_pSpin->Position(), 255);
        dialog.m_pAddress->setText("0");
        QTest::mouseClick(dialog.m_pSpin->m_pDown, Qt::LeftButton);
        QCOMPARE(dialog.m_pAddress->text(), QStringLiteral("  0"));
        // Text the spin cannot take leaves its position as it was.
        dialog.m_pAddress->setText("100");
        // The position is still 0 from the step before. "100" is 256 and out of range, so the
        // click counts from 0 and gives 1.
        up(1);
        QCOMPARE(dialog.m_pAddress->text(), QStringLiteral("  1"));
    }

    void aByteWriteLandsOnTheWireAndEnterWritesNothing() {
        Line line;
        // Held by pointer so that the dialog can be destroyed before its command has ended.
        auto dialog = std::make_unique<CByteWriterDialog>(line.app);
        dialog->show();
        dialog->m_pAddress->setText(" FF");
        dialog->m_pValue->setText("ff");
        // Enter in an edit is "Закрыть".
        QTest::keyClick(dialog->m_pValue, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(!line.app.IsBusy());
        // A default thread id means that no thread serves the port, so Enter has started nothing.
        QCOMPARE(line.app.PortThread(1), std::thread::id());

        dialog->show();
        QTest::mouseClick(dialog->m_pWrite, Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(line.app.PortThread(1) != std::thread::id());
        // The write may still be under way here; it has to complete without the dialog.
        dialog.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!line.app.IsBusy(), kTimeout);
        QVERIFY(line.app.PortIdle(1).IsSet());
        // The list must hold exactly this one request, which also shows that the earlier Enter
        // sent nothing. The texts " FF" and "ff" both arrive as 0xFF, for unit 1.
        QCOMPARE(line.Requests(),
                 QList<QByteArray>{Bytes(protocol::BuildWriteMemoryByteRequest(1, 0xFF, 0xFF))});
        QVERIFY(line.messages.Texts().isEmpty());
    }

    void aClockSetLandsOnTheWireAndIsReadBack() {
        Line line;
        const QDateTime moment(QDate(2007, 3, 14), QTime(10, 22, 5));
        auto dialog = std::make_unique<CDateTimeInputDialog>(line.app);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Установить дату/время"));
        // Unlike in the byte writer, the setting button is the default here, so the Enter sent to
        // the time field below accepts the dialog.
        QVERIFY(dialog->m_pSet->isDefault());
        // One day of tolerance covers midnight passing between the filling of the field and this
        // check.
        QVERIFY(std::abs(dialog->m_pDate->date().daysTo(QDate::currentDate())) <= 1);
        dialog->show();
        dialog->m_pDate->setDate(moment.date());
        dialog->m_pTime->setTime(moment.time());
        QTest::keyClick(dialog->m_pTime, Qt::Key_Return);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const std::shared_ptr<ClockSetting> setting = dialog->Setting();
        QCOMPARE(setting->bValid, 1);
        // The workers keep the setting after the dialog is gone.
        const std::shared_ptr<CommandRun> run = dialog->Run();
        QVERIFY(run);
        dialog.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run->Finished(), kTimeout);

        // Both sources return the same fixed moment, so the expected request does not depend on
        // when the test runs.
        ClockSetting expected([moment] { return std::optional(moment); },
                              [moment] { return std::optional(moment); });
        QVERIFY(expected.Capture());
        const QList<QByteArray> requests = line.Requests();
        // The setting comes first and the reading second; the other order would read the clock as
        // it was before.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(ToHex(requests[0]), ToHex(Bytes(protocol::BuildSetClockRequest(1, expected))));
        QCOMPARE(requests[1], Bytes(protocol::BuildReadClockRequest(1)));
        const QList<ClockResult> results = ClockReadingsInPortOrder(run->Outcomes());
        run->End();
        QTRY_VERIFY_WITH_TIMEOUT(!line.app.IsBusy(), kTimeout);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].nId, 3);
        // The seconds are left open because the clock may have moved on before it was read: from
        // 10:22:05 it can run 54 seconds and still match. The date reads day, month, year.
        QVERIFY2(results[0].strDateTime.startsWith("14/03/07 10:22:"),
                 qPrintable(results[0].strDateTime));
        QVERIFY(ActionLog().last().contains(QStringLiteral("Установка даты")));
        QVERIFY(line.messages.Texts().isEmpty());
    }

    void theDateIsLoggedWhenNoPortTakesPart() {
        Desk desk;
        CDateTimeInputDialog dialog(desk.app);
        dialog.show();
        QTest::mouseClick(dialog.m_pSet, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // With no port there is nothing to wait for, so the run is finished right after the click,
        // with no event loop in between.
        QVERIFY(dialog.Run() && dialog.Run()->Finished());
        dialog.Run()->End();
        QVERIFY(!desk.app.IsBusy());
        QCOMPARE(ActionLog().size(), 1);
        QVERIFY(ActionLog().last().contains(QStringLiteral("Установка даты")));

        // "Закрыть" logs nothing.
        CDateTimeInputDialog closed(desk.app);
        closed.show();
        QTest::mouseClick(closed.m_pClose, Qt::LeftButton);
        QCOMPARE(closed.result(), int(QDialog::Rejected));
        // The log still holds only the entry of the first dialog.
        QCOMPARE(ActionLog().size(), 1);
    }
};

QTEST_MAIN(InputDialogsTest)
#include "test_input_dialogs.moc"
