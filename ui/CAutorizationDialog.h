#pragma once

#include <QDialog>

class CMainApp;
class QLineEdit;
class QPushButton;

// "Авторизация": the start-up login and the confirmation asked before sensitive actions.
// Accepted only for a user the account store knows with the typed password; acceptance makes
// that user the current user of the context.
class CAutorizationDialog : public QDialog {
    Q_OBJECT

public:
    explicit CAutorizationDialog(CMainApp& app, QWidget* parent = nullptr);

    // "Ввод": checks the typed name and password; stays open with the reason otherwise, the
    // focus in the field to retype (the name when none was typed, else the password).
    void accept() override;

    QLineEdit* m_pUserName;
    QLineEdit* m_pPassword;
    QPushButton* m_pEnter;
    QPushButton* m_pCancel;

private:
    CMainApp& m_app;
};
