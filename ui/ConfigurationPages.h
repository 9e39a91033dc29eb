#pragma once

#include "ui/CListPropertyPage.h"

class QCheckBox;

// "Настройки": the automatic time synchronisation switch, saved the moment it is clicked,
// whether or not a worker runs.
class CPortSetupPropertyPage : public QWidget {
    Q_OBJECT

public:
    explicit CPortSetupPropertyPage(CMainApp& app, QWidget* parent = nullptr);

    QCheckBox* m_pAutoTimeSync;

private:
    CMainApp& m_app;
};

// "Конфигурация объектов": the observation objects.
class CObjectConfigurationPropertyPage : public CListPropertyPage {
    Q_OBJECT

public:
    static constexpr int kPortEdit = 1007;
    static constexpr int kAddressEdit = 1008;
    static constexpr int kNameEdit = 1012;

    explicit CObjectConfigurationPropertyPage(CMainApp& app, QWidget* parent = nullptr);

protected:
    int RecordCount() const override;
    QStringList RowTexts(int row) const override;
    QStringList NewRowTexts() const override;
    void CreateRecord() override;
    void SaveRecords() override;
    void DeleteRecord(int row) override;
    bool SelectsFirstAfterDelete() const override { return false; }
};

// "События наблюдения": the event rules.
class CObservationEventsPropertyPage : public CListPropertyPage {
    Q_OBJECT

public:
    static constexpr int kLSEdit = 1031;
    static constexpr int kMTZEdit = 1032;
    static constexpr int kMessageEdit = 1033;

    explicit CObservationEventsPropertyPage(CMainApp& app, QWidget* parent = nullptr);

protected:
    int RecordCount() const override;
    QStringList RowTexts(int row) const override;
    QStringList NewRowTexts() const override;
    void CreateRecord() override;
    void SaveRecords() override;
    void DeleteRecord(int row) override;
};

// "Учетные записи": the user accounts. Passwords are never shown, and what is typed into the
// password cell is hidden and hashed before the account keeps it.
class CUserAccountsPropertyPage : public CListPropertyPage {
    Q_OBJECT

public:
    static constexpr int kNameEdit = 1042;
    static constexpr int kPasswordEdit = 1043;
    static constexpr int kGroupEdit = 1044;
    static inline const QString kHiddenPassword = QStringLiteral("*******");

    explicit CUserAccountsPropertyPage(CMainApp& app, QWidget* parent = nullptr);

protected:
    int RecordCount() const override;
    QStringList RowTexts(int row) const override;
    QStringList NewRowTexts() const override;
    void CreateRecord() override;
    void SaveRecords() override;
    void DeleteRecord(int row) override;
    QString EditStartText(int column, const QString& cellText) const override;
};
