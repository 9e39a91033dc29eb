#include "ui/CTavolinPropertySheet.h"

#include "app/CMainApp.h"
#include "app/OperatorTexts.h"
#include "app/PortWorkers.h"
#include "data/ObjectRules.h"
#include "platform/OperatorMessages.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CInPlaceEdit.h"
#include "ui/CListPropertyPage.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/ConfigurationPages.h"
#include "ui/DialogUnits.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

// Resources of a static library are registered by name, outside any namespace.
static void InitTavolinResources() {
    Q_INIT_RESOURCE(tavolin);
}

namespace {

constexpr int kStateTimerMs = 100;

using Objects = CObjectConfigurationPropertyPage;
using Rules = CObservationEventsPropertyPage;
using Users = CUserAccountsPropertyPage;

bool Refuse(const QString& message) {
    platform::ShowOperatorMessage(message);
    return false;
}

}  // namespace

int LeadingInteger(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'),
                                    std::numeric_limits<int>::max() + 1LL);
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

CTavolinPropertySheet::CTavolinPropertySheet(CMainApp& app, QWidget* parent)
    : QDialog(parent), m_app(app) {
    InitTavolinResources();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/tavolin.png")));
    // Size and maximise are not the operator's to change; "Свернуть" minimises.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    m_pTabs = new QTabWidget(this);
    m_pTabs->setObjectName(QStringLiteral("pages"));
    // All captions in view: the window is as wide as its tabs.
    m_pTabs->setUsesScrollButtons(false);
    m_pMinimize = new QPushButton(QStringLiteral("Свернуть"), this);
    m_pMinimize->setObjectName(QStringLiteral("minimize"));
    m_pClose = new QPushButton(QStringLiteral("Закрыть"), this);
    m_pClose->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(dlu::X(this, 12));
    buttons->addWidget(m_pMinimize, 1);
    buttons->addWidget(m_pClose, 1);

    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));

    m_pSoundStatus = new QLabel(this);
    m_pSoundStatus->setObjectName(QStringLiteral("soundStatus"));
    m_pSoundStatus->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
    m_pSoundStatus->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTabs, 1);
    layout->addWidget(m_pSoundStatus);
    layout->addWidget(m_pStatus);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_pMinimize, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(m_pClose, &QPushButton::clicked, this, &CTavolinPropertySheet::TryExit);
    for (QPushButton* button : {m_pMinimize, m_pClose}) {
        button->setAutoDefault(false);
        button->setMinimumHeight(dlu::Y(this, 14));
    }

    m_pStateTimer = new QTimer(this);
    m_pStateTimer->setInterval(kStateTimerMs);
    connect(m_pStateTimer, &QTimer::timeout, this, &CTavolinPropertySheet::OnStateTimer);
    m_pStateTimer->start();
}

void CTavolinPropertySheet::ShowSoundUnavailable() {
    m_pSoundStatus->setText(kNoSoundText);
    m_pSoundStatus->show();
}

void CTavolinPropertySheet::EndAfterSignal(int signalNumber) {
    platform::LogDiagnostic(
        QStringLiteral("Сигнал %1: работа с блоками останавливается, программа завершится после "
                       "сохранения")
            .arg(signalNumber));
    // The page logs the stop that its start of polling is owed, whoever stops it.
    if (CObservationPropertyPage* page = m_pObservationPage) {
        page->StopPolling(CObservationPropertyPage::kAllPorts);
        page->StopCommandsForExit();
    }
    m_app.StopEveryPort();
    m_bEndWhenIdle = true;
    m_pStatus->setText(kStoppingText);
}

void CTavolinPropertySheet::OnStateTimer() {
    if (m_bEndWhenIdle) {
        if (!m_app.IsBusy()) {
            m_bExitConfirmed = true;
            done(QDialog::Accepted);
        }
        return;
    }
    if (m_bExitWhenStopped) {
        if (!m_app.IsBusy()) {
            FinishExit();
        }
        return;
    }
    m_pStatus->setText(PollingIsStopping(m_app) ? kStoppingText : QString());
}

void CTavolinPropertySheet::AddPage(QWidget* page, const QString& caption) {
    m_pTabs->addTab(page, caption);
    if (auto* observation = qobject_cast<CObservationPropertyPage*>(page)) {
        m_pObservationPage = observation;
    }
    // Enter belongs to the edits and the lists: no page button may take it as a default.
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
    }
    auto* listPage = qobject_cast<CListPropertyPage*>(page);
    if (!listPage) {
        return;
    }
    for (CInPlaceEdit* edit : listPage->Edits()) {
        connect(edit, &CInPlaceEdit::Committed, this,
                [this, listPage](CInPlaceEdit* e) { OnEditCommitted(listPage, e); });
        connect(edit, &CInPlaceEdit::Cancelled, listPage, &CListPropertyPage::HideInPlaceEdit);
    }
}

void CTavolinPropertySheet::reject() {}

void CTavolinPropertySheet::keyPressEvent(QKeyEvent* event) {
    // Enter on a list and Esc anywhere leave the window as it is.
    event->accept();
}

bool CTavolinPropertySheet::TryExit() {
    if (m_bExitWhenStopped) {
        return false;
    }
    // While polling or a command runs the exit is refused; polling that only finishes its
    // last cycle is not worth the operator's wait at the button.
    if (m_app.IsBusy() && !PollingIsStopping(m_app)) {
        return false;
    }
    CAutorizationDialog confirmation(m_app, this);
    if (confirmation.exec() != QDialog::Accepted) {
        return false;
    }
    if (m_app.IsBusy()) {
        m_bExitWhenStopped = true;
        m_pStatus->setText(kExitWhenStoppedText);
        m_pClose->setEnabled(false);
        m_pClose->setToolTip(kExitWhenStoppedText);
        return false;
    }
    FinishExit();
    return true;
}

void CTavolinPropertySheet::FinishExit() {
    m_bExitWhenStopped = false;
    m_app.LogUserAction(actions::kProgramExit);
    m_bExitConfirmed = true;
    done(QDialog::Accepted);
}

void CTavolinPropertySheet::closeEvent(QCloseEvent* event) {
    if (m_bExitConfirmed) {
        event->accept();
        return;
    }
    event->ignore();
    TryExit();
}

void CTavolinPropertySheet::OnEditCommitted(CListPropertyPage* page, CInPlaceEdit* edit) {
    // An edit opened before a command or polling started stays open, but stores nothing
    // while they run: the workers read the objects' addresses and ports as they go.
    if (m_app.IsBusy()) {
        return;
    }
    if (!StoreCellValue(edit->Row(), edit->ControlId(), edit->text())) {
        return;
    }
    page->RefreshList();
    page->HideInPlaceEdit(edit);
}

bool CTavolinPropertySheet::StoreCellValue(int row, int controlId, const QString& text) {
    // The row the edit lies over, not the selected one: a click elsewhere in the list while
    // the edit is open must not send the value into another record.
    const int value = LeadingInteger(text);
    // A text setter refuses what its record cannot hold (and says why): the edit stays open.
    // Without a selected record there is nothing to store into, as with the other setters.
    const auto storeText = [row](qsizetype count, const auto& setter) {
        return row < 0 || row >= count || setter();
    };
    switch (controlId) {
        case Objects::kPortEdit:
            if (std::optional<QString> problem = object_rules::PortProblem(value)) {
                return Refuse(*problem);
            }
            m_app.SetObjectPort(value, row);
            return true;
        case Objects::kAddressEdit:
            if (std::optional<QString> problem = object_rules::AddressProblem(value)) {
                return Refuse(*problem);
            }
            m_app.SetObjectAddress(value, row);
            return true;
        case Objects::kNameEdit:
            // The name's other rules are its record's: SetObjectName says them.
            if (text.isEmpty()) {
                return Refuse(object_rules::kNoName);
            }
            return storeText(m_app.Objects().size(),
                             [&] { return m_app.SetObjectName(text, row); });
        case Rules::kLSEdit:
        case Rules::kMTZEdit:
            if (value < 0 || value > 3) {
                return Refuse(controlId == Rules::kLSEdit
                                  ? QStringLiteral("Неправильное значение ЛС !")
                                  : QStringLiteral("Неправильное значение МТЗ !"));
            }
            controlId == Rules::kLSEdit ? m_app.SetRuleLS(value, row)
                                        : m_app.SetRuleMTZ(value, row);
            return true;
        case Rules::kMessageEdit:
            if (text.isEmpty()) {
                return Refuse(QStringLiteral("Незадан текст сообщения !"));
            }
            return storeText(m_app.Rules().size(), [&] { return m_app.SetRuleMessage(text, row); });
        case Users::kNameEdit:
            if (text.isEmpty()) {
                return Refuse(QStringLiteral("Введите имя пользователя !"));
            }
            if (m_app.UserExists(text)) {
                return Refuse(
                    QStringLiteral("Пользователь уже существует в БД ! Введите другое имя"));
            }
            return storeText(m_app.Users().size(), [&] { return m_app.SetUserName(text, row); });
        case Users::kPasswordEdit:
            if (text.isEmpty()) {
                return Refuse(QStringLiteral("Введите пароль пользователя !"));
            }
            return storeText(m_app.Users().size(),
                             [&] { return m_app.SetUserPassword(text, row); });
        case Users::kGroupEdit:
            if (text.isEmpty()) {
                return Refuse(QStringLiteral("Введите номер группы пользователя !"));
            }
            if (value < 1 || value > 3) {
                return Refuse(QStringLiteral("Номер группы пользователя должен быть от 1 до 3"));
            }
            m_app.SetUserGroup(value, row);
            return true;
        default:
            return false;
    }
}
