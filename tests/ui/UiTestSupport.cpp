/*
 * Drives the windows as an operator would and prepares the files they start on. WhenModal and
 * WhenShown are called before the window comes up: each leaves a timer that looks for it from
 * whatever event loop is then running, a dialog's exec() included, and hands it to the action. The
 * mouse and key helpers deliver their events directly, before they return.
 */
#include "tests/ui/UiTestSupport.h"

#include "data/JournalFile.h"
#include "platform/TextCodec.h"
#include "tests/support/ActionLog.h"
#include "ui/CAutorizationDialog.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace uitest {

void WhenModal(const QString& className, std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, className, action] {
        QWidget* modal = QApplication::activeModalWidget();
        // The class name must match exactly, so a subclass with a meta-object of its own is passed
        // over and the timer keeps looking.
        if (!modal || QString::fromLatin1(modal->metaObject()->className()) != className) {
            return;
        }
        // Stopped before the action, which may run an event loop of its own: a timer still ticking
        // there would start the action a second time.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start(5);
}

void WhenShown(const QString& className, std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, className, action] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() &&
                QString::fromLatin1(widget->metaObject()->className()) == className) {
                timer->stop();
                timer->deleteLater();
                action(widget);
                // One window only: the action may have closed others that the list still points
                // to.
                return;
            }
        }
    });
    timer->start(5);
}

void AnswerLogin(QWidget* dialog, const QString& name, const QString& password) {
    auto* login = qobject_cast<CAutorizationDialog*>(dialog);
    QVERIFY(login);
    // Null, not empty: an empty name that is not null is typed in and entered like any other.
    if (name.isNull()) {
        QTest::mouseClick(login->m_pCancel, Qt::LeftButton);
        return;
    }
    login->m_pUserName->setText(name);
    login->m_pPassword->setText(password);
    QTest::mouseClick(login->m_pEnter, Qt::LeftButton);
}

void StoreAccount(const QString& name, const QString& password, int group) {
    CMainApp store;
    // Accounts stored earlier are loaded first, so that saving keeps them beside the new one.
    store.LoadUsers();
    QVERIFY(store.AddUser(name, password, group) >= 0);
    QVERIFY(store.SaveUsers());
}

bool StoreStationFiles(const QString& folder, std::initializer_list<StationObject> objects,
                       const QString& user, const QString& password, int group,
                       const QByteArray& rules) {
    CMainApp writer;
    writer.SetDataDirectory(folder);
    writer.LoadUsers();
    if (writer.AddUser(user, password, group) < 0 || !writer.SaveUsers()) {
        qWarning("cannot store the account of %s", qPrintable(user));
        return false;
    }
    for (const StationObject& object : objects) {
        writer.AddObject(object.nPort, object.nAddress, QString::fromUtf8(object.szName));
    }
    if (!writer.SaveObjects()) {
        qWarning("cannot store the objects");
        return false;
    }
    // The settings content is given by length, because a zero byte in a plain C string would end
    // it and leave the file empty.
    for (auto [name, content] :
         {std::pair{"Tavolin_01.cfg", QByteArray(1, '\0')}, std::pair{"Rules.txt", rules}}) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            qWarning("cannot store %s", name);
            return false;
        }
    }
    return true;
}

namespace {

// The point is in the viewport's coordinates, so clicks go to the viewport and not to the list.
// Nothing scrolls here: the cell must already be in view.
QPoint CellCentre(QTableWidget* list, int row, int column) {
    return list->visualRect(list->model()->index(row, column)).center();
}

}  // namespace

void ClickThroughWindow(QWidget* widget) {
    QWidget* window = widget->window();
    QVERIFY(window->windowHandle());
    // A 100x40 widget at (10, 20) in its window has its centre at (49, 19), which becomes (59, 39)
    // in the window.
    const QPoint centre = widget->mapTo(window, widget->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
}

void ClickCell(QTableWidget* list, int row, int column) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCentre(list, row, column));
}

void DoubleClickCell(QTableWidget* list, int row, int column) {
    // A widget's double-click event follows a press, as the window system delivers it.
    ClickCell(list, row, column);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, CellCentre(list, row, column));
}

void TypeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        // The key code is 0 and the character travels as the event's text, which is what text
        // fields insert.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

QString CellText(const QTableWidget* list, int row, int column) {
    const QTableWidgetItem* item = list->item(row, column);
    // A cell that has no item, or lies outside the table, reads as a null string.
    return item ? item->text() : QString();
}

QStringList ActionLog() {
    return ReadActionLog();
}

}  // namespace uitest
