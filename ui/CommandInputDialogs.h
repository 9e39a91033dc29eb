#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class CMainApp;
class ClockSetting;
class CommandRun;
class QDateEdit;
class QLineEdit;
class QTimeEdit;
class QToolButton;
class QPushButton;

// The up-down arrows beside the address edit: a position in a range, stopping at either end.
// The arrows ask for a step; their owner steps, after taking in what the operator typed.
class CUpDownControl : public QWidget {
    Q_OBJECT

public:
    explicit CUpDownControl(QWidget* parent = nullptr);

    void SetRange(int lowest, int highest);
    void SetPosition(int position);
    int Position() const { return m_nPosition; }
    // Moves by delta within the range and emits Scrolled, also at an end.
    void StepBy(int delta);

    QToolButton* m_pUp;
    QToolButton* m_pDown;

signals:
    void StepRequested(int delta);
    void Scrolled(int position);

private:
    int m_nLowest = 0;
    int m_nHighest = 0;
    int m_nPosition = 0;
};

// "Записать байт по адресу": a recorder memory address and a byte value, written into every
// observed unit of every port. Modal; "Закрыть" is the default button, so Enter in an edit
// closes it without writing.
class CByteWriterDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kAddressRange =
        QStringLiteral("Ошибка ввода данных ! Значение адреса должно быть в диапазоне 0 - FF");
    static inline const QString kValueRange =
        QStringLiteral("Ошибка ввода данных ! Введите значение в диапазоне 0 - FF");

    explicit CByteWriterDialog(CMainApp& app, QWidget* parent = nullptr);

    // "Записать": reads both operands as hexadecimal (a range message keeps the dialog open),
    // is silently refused while anything runs, otherwise starts the command's run (a writer
    // on every port with observed objects) and closes with OK, also when no port has any.
    void accept() override;
    // The run "Записать" started, for the page to wait for and tell; null before.
    std::shared_ptr<CommandRun> Run() const { return m_pRun; }

    QLineEdit* m_pAddress;
    QLineEdit* m_pValue;
    CUpDownControl* m_pSpin;
    QPushButton* m_pWrite;
    QPushButton* m_pClose;

protected:
    // Up and Down in the address edit move the spin.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The spin takes a typed address from the edit before it steps, then shows its position.
    void OnSpin(int delta);

    CMainApp& m_app;
    std::shared_ptr<CommandRun> m_pRun;
};

// "Установить дату/время": a date and a time of day sent to every observed unit of every port,
// whose clocks are then read back. Modal.
class CDateTimeInputDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kSetDateAction = QStringLiteral("Установка даты");

    explicit CDateTimeInputDialog(CMainApp& app, QWidget* parent = nullptr);

    // The setting the pickers are captured into; the workers share it, so it outlives the
    // dialog as long as any of them runs.
    std::shared_ptr<ClockSetting> Setting() const { return m_pSetting; }

    // "Установить" (or Enter): captures the pickers; when that succeeds, starts the command's
    // run (a worker that sets and reads back the clocks on every port with observed objects)
    // and logs the action, also when no port has any. Closes with OK in every case.
    void accept() override;
    // The run "Установить" started; null when none was (the pickers gave no value).
    std::shared_ptr<CommandRun> Run() const { return m_pRun; }

    QDateEdit* m_pDate;
    QTimeEdit* m_pTime;
    QPushButton* m_pSet;
    QPushButton* m_pClose;

private:
    CMainApp& m_app;
    std::shared_ptr<ClockSetting> m_pSetting;
    std::shared_ptr<CommandRun> m_pRun;
};
