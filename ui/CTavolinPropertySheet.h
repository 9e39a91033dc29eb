#pragma once

#include <QDialog>

class CInPlaceEdit;
class CListPropertyPage;
class CMainApp;
class CObservationPropertyPage;
class QLabel;
class QPushButton;
class QTimer;
class QTabWidget;

// The main window: the pages in tabs, "Свернуть" and "Закрыть" below them. It is left only
// through a confirming login and never while a worker runs. It also validates and stores the
// cell edits of the configuration pages.
class CTavolinPropertySheet : public QDialog {
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("Ирвена. v.3.1.");

    explicit CTavolinPropertySheet(CMainApp& app, QWidget* parent = nullptr);

    // Adds a page as the next tab; the cell edits of a list page are handled from then on.
    void AddPage(QWidget* page, const QString& caption);
    // The observation page among the tabs; null while there is none. It lives as long as the
    // sheet, which stops its polling and commands on a termination signal.
    CObservationPropertyPage* ObservationPage() const { return m_pObservationPage; }

    // Esc and the dialog's cancel never close the main window.
    void reject() override;

    // The guarded exit of "Закрыть" and of the caption's close box: true when it closed.
    // While polling is only finishing its last cycle, a confirmed exit waits for it to stop.
    bool TryExit();

    // A termination signal (system shutdown, kill): stops polling and the command in hand
    // after the unit in hand, then closes without a login; what changed is saved at exit.
    void EndAfterSignal(int signalNumber);

    static inline const QString kStoppingText = QStringLiteral("Опрос останавливается...");
    static inline const QString kExitWhenStoppedText =
        QStringLiteral("Опрос останавливается. Программа закроется после его остановки.");

    QTabWidget* m_pTabs;
    QLabel* m_pStatus;
    // Said once when no sound device opens: alarms come up but cannot be heard.
    QLabel* m_pSoundStatus;
    void ShowSoundUnavailable();
    static inline const QString kNoSoundText =
        QStringLiteral("Звуковое устройство недоступно: сигналы тревог не будут слышны.");
    QPushButton* m_pMinimize;
    QPushButton* m_pClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Follows the polling state: says when polling is stopping and ends an exit that waited.
    void OnStateTimer();
    void FinishExit();
    void OnEditCommitted(CListPropertyPage* page, CInPlaceEdit* edit);
    // Applies the control's rule to the text; on success stores it into record row (the one
    // the edit was opened over). False (the reason shown) keeps the edit open.
    bool StoreCellValue(int row, int controlId, const QString& text);

    CMainApp& m_app;
    CObservationPropertyPage* m_pObservationPage = nullptr;
    QTimer* m_pStateTimer;
    bool m_bExitConfirmed = false;
    bool m_bExitWhenStopped = false;
    bool m_bEndWhenIdle = false;
};

// The integer of a cell: optional blanks and sign, then the leading decimal digits; text
// without digits gives 0 ("5x" is 5, "abc" is 0).
int LeadingInteger(const QString& text);
