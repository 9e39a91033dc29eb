#include "ui/ConfigurationPages.h"

#include "app/CMainApp.h"
#include "app/ObservationMarks.h"
#include "ui/CInPlaceEdit.h"
#include "ui/DialogUnits.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace {

constexpr Qt::Alignment kLeft = Qt::AlignLeft;
constexpr Qt::Alignment kCentre = Qt::AlignHCenter;

QString Number(int value) {
    return QString::number(value);
}

}  // namespace

CPortSetupPropertyPage::CPortSetupPropertyPage(CMainApp& app, QWidget* parent)
    : QWidget(parent), m_app(app) {
    m_pAutoTimeSync = new QCheckBox(QStringLiteral("Автоматическая синхронизация времени"), this);
    m_pAutoTimeSync->setObjectName(QStringLiteral("autoTimeSync"));
    m_pAutoTimeSync->setChecked(m_app.AutoTimeSync());
    connect(m_pAutoTimeSync, &QCheckBox::clicked, this, [this](bool checked) {
        // After a failed save the box shows what is stored, not what was clicked.
        if (!m_app.SetAutoTimeSync(checked)) {
            m_pAutoTimeSync->setChecked(m_app.AutoTimeSync());
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(dlu::X(this, 17), dlu::Y(this, 18), dlu::X(this, 17),
                               dlu::Y(this, 18));
    layout->addWidget(m_pAutoTimeSync, 0, Qt::AlignLeft);
    layout->addStretch();
    setMinimumSize(dlu::Size(this, 372, 235));
}

CObjectConfigurationPropertyPage::CObjectConfigurationPropertyPage(CMainApp& app, QWidget* parent)
    : CListPropertyPage(app,
                        {{{QStringLiteral("Индекс"), kCentre, 50}, 0},
                         {{QStringLiteral("Порт"), kLeft, 50}, kPortEdit},
                         {{QStringLiteral("Адрес"), kLeft, 50}, kAddressEdit},
                         {{QStringLiteral("Название"), kLeft, 395}, kNameEdit}},
                        {{384, 181}, {71, 20}, {7, 89, 171}}, parent) {
    ShowInitialContent();
}

int CObjectConfigurationPropertyPage::RecordCount() const {
    return static_cast<int>(m_app.Objects().size());
}

QStringList CObjectConfigurationPropertyPage::RowTexts(int row) const {
    return {Number(m_app.GetObjectId(row)), Number(m_app.GetObjectPort(row)),
            Number(m_app.GetObjectAddress(row)), m_app.GetObjectName(row)};
}

QStringList CObjectConfigurationPropertyPage::NewRowTexts() const {
    return {Number(m_app.MaxObjectId())};
}

void CObjectConfigurationPropertyPage::CreateRecord() {
    m_app.AddObject(0, 0, QString());
}

void CObjectConfigurationPropertyPage::SaveRecords() {
    m_app.SaveObjects();
}

void CObjectConfigurationPropertyPage::DeleteRecord(int row) {
    // A marked object still counts in the selection, its channel and its window: take the
    // mark back first, as the observation page would.
    if (m_app.IsObjectObserved(row)) {
        UnmarkObjectObserved(m_app, row);
    }
    m_app.DeleteObject(row);
}

CObservationEventsPropertyPage::CObservationEventsPropertyPage(CMainApp& app, QWidget* parent)
    : CListPropertyPage(app,
                        {{{QStringLiteral("Ид-р"), kCentre, 50}, 0},
                         {{QStringLiteral("ЛС"), kCentre, 60}, kLSEdit},
                         {{QStringLiteral("МТЗ"), kCentre, 60}, kMTZEdit},
                         {{QStringLiteral("Текст сообщения"), kLeft, 377}, kMessageEdit}},
                        {{386, 180}, {71, 21}, {7, 91, 174}}, parent) {
    Edit(kLSEdit)->setAlignment(Qt::AlignCenter);
    Edit(kMTZEdit)->setAlignment(Qt::AlignCenter);
    ShowInitialContent();
}

int CObservationEventsPropertyPage::RecordCount() const {
    return static_cast<int>(m_app.Rules().size());
}

QStringList CObservationEventsPropertyPage::RowTexts(int row) const {
    const EventRule& rule = m_app.Rules()[row];
    return {Number(rule.nId), Number(rule.nLS), Number(rule.nMTZ), rule.strMessage};
}

QStringList CObservationEventsPropertyPage::NewRowTexts() const {
    return {Number(m_app.MaxRuleId())};
}

void CObservationEventsPropertyPage::CreateRecord() {
    m_app.AddRule(0, 0, QString());
}

void CObservationEventsPropertyPage::SaveRecords() {
    m_app.SaveRules();
}

void CObservationEventsPropertyPage::DeleteRecord(int row) {
    m_app.DeleteRule(row);
}

CUserAccountsPropertyPage::CUserAccountsPropertyPage(CMainApp& app, QWidget* parent)
    : CListPropertyPage(app,
                        {{{QStringLiteral("Пользователь"), kLeft, 250}, kNameEdit},
                         {{QStringLiteral("Пароль"), kLeft, 245}, kPasswordEdit},
                         {{QStringLiteral("Группа"), kLeft, 50}, kGroupEdit}},
                        {{385, 172}, {70, 23}, {7, 87, 166}}, parent) {
    CInPlaceEdit* password = Edit(kPasswordEdit);
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(kHiddenPassword);
    ShowInitialContent();
}

int CUserAccountsPropertyPage::RecordCount() const {
    return static_cast<int>(m_app.Users().size());
}

QStringList CUserAccountsPropertyPage::RowTexts(int row) const {
    const UserAccount& account = m_app.Users()[row];
    return {account.szName, kHiddenPassword, Number(account.nGroup)};
}

QStringList CUserAccountsPropertyPage::NewRowTexts() const {
    return {QString()};
}

void CUserAccountsPropertyPage::CreateRecord() {
    m_app.AddUser(QString(), QString(), accounts::kDefaultGroup);
}

void CUserAccountsPropertyPage::SaveRecords() {
    m_app.SaveUsers();
    // The list now holds the store as it is, other programs' accounts included.
    RefreshList();
}

void CUserAccountsPropertyPage::DeleteRecord(int row) {
    m_app.DeleteUser(row);
}

QString CUserAccountsPropertyPage::EditStartText(int column, const QString& cellText) const {
    // The cell's stars are no password: Enter on them unchanged must not store "*******".
    // The placeholder shows them instead.
    return column == 1 ? QString() : cellText;
}
