#include "ui/CAutorizationDialog.h"

#include "app/CMainApp.h"
#include "ui/DialogUnits.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

CAutorizationDialog::CAutorizationDialog(CMainApp& app, QWidget* parent)
    : QDialog(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Авторизация"));
    setObjectName(QStringLiteral("autorizationDialog"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont dialogFont = font();
    dialogFont.setPointSize(10);
    setFont(dialogFont);

    m_pUserName = new QLineEdit(this);
    m_pUserName->setObjectName(QStringLiteral("userName"));
    m_pPassword = new QLineEdit(this);
    m_pPassword->setObjectName(QStringLiteral("password"));
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pUserName->setMinimumWidth(dlu::X(this, 90));

    // Each field named as its label reads, for a screen reader, and tied to the label.
    auto* form = new QFormLayout;
    for (const auto& [text, field] : {std::pair{QStringLiteral("Пользователь"), m_pUserName},
                                      std::pair{QStringLiteral("Пароль"), m_pPassword}}) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        field->setAccessibleName(text);
        form->addRow(label, field);
    }

    m_pEnter = new QPushButton(QStringLiteral("Ввод"), this);
    m_pEnter->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Отмена"), this);
    connect(m_pEnter, &QPushButton::clicked, this, &CAutorizationDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CAutorizationDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pEnter);
    buttons->addWidget(m_pCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(dlu::Y(this, 4));
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A store without any account gets the default one before anybody can log in.
    m_app.EnsureDefaultAccount();
    m_pUserName->setFocus();
}

void CAutorizationDialog::accept() {
    if (m_app.Login(m_pUserName->text(), m_pPassword->text())) {
        QDialog::accept();
        return;
    }
    // Enter pressed "Ввод", which kept the focus: the next password typed would go nowhere
    // and a second Enter would send the refused one again. The field to fix takes the focus,
    // its text selected so that typing replaces it.
    QLineEdit* field = m_pUserName->text().isEmpty() ? m_pUserName : m_pPassword;
    field->setFocus();
    field->selectAll();
}
