#pragma once

#include "app/CMainApp.h"
#include "tests/support/RecordingAlarmWindow.h"

#include <QApplication>
#include <QString>
#include <functional>
#include <initializer_list>

class QTableWidget;
class QWidget;

namespace uitest {

// Runs action on the first modal dialog of type T that comes up (a modal dialog's exec()
// blocks the test, so its handling has to be arranged before). The helper polls on a
// timer; it stops once it acted.
void WhenModal(const QString& className, std::function<void(QWidget*)> action);

template <typename T>
void WhenModal(std::function<void(T*)> action) {
    WhenModal(QString::fromLatin1(T::staticMetaObject.className()),
              [action](QWidget* widget) { action(static_cast<T*>(widget)); });
}

// Runs action once a visible top-level window of type T is up (the main window runs modeless,
// so it is found among the top-level windows, not as the modal one).
void WhenShown(const QString& className, std::function<void(QWidget*)> action);

template <typename T>
void WhenShown(std::function<void(T*)> action) {
    WhenShown(QString::fromLatin1(T::staticMetaObject.className()),
              [action](QWidget* widget) { action(static_cast<T*>(widget)); });
}

// Fills a login dialog and clicks "Ввод", or clicks "Отмена" when name is null.
void AnswerLogin(QWidget* dialog, const QString& name, const QString& password);

// Stores accounts in the account store of the working directory (through a context of its
// own, as the command tool would).
void StoreAccount(const QString& name, const QString& password, int group);

// The files a workstation starts on, stored in folder as the command tool would store them:
// the objects in this order (identifiers given by the list), an account, the settings byte and
// the rules. False, with the reason as a warning, when one could not be stored.
struct StationObject {
    int nPort;
    int nAddress;
    const char* szName;
};
bool StoreStationFiles(const QString& folder, std::initializer_list<StationObject> objects,
                       const QString& user, const QString& password, int group,
                       const QByteArray& rules = "1,0,0,\xc4\xf3\xe3\xe0\r\n");

// Clicks the widget's centre as the window system delivers a click: through its top-level
// window, so a window blocked by a modal one never gets it (QTest's widget clicks bypass that).
void ClickThroughWindow(QWidget* widget);

void ClickCell(QTableWidget* list, int row, int column);
void DoubleClickCell(QTableWidget* list, int row, int column);
// Types text of any script (QTest::keyClicks knows Latin keys only).
void TypeText(QWidget* widget, const QString& text);
QString CellText(const QTableWidget* list, int row, int column);

// The lines of UserActions.txt in the working directory (decoded).
QStringList ActionLog();

}  // namespace uitest
