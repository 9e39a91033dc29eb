#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>

class CAlarmDialog;
class CMainApp;
class IAlarmWindow;
class QProgressBar;
class QPushButton;
class QTableWidget;

// One line of the observation list, as read from the objects file.
struct ObservationRow {
    int nId = 0;
    QString strName;
};

// "Объекты наблюдения": the objects of the objects file, in which the operator marks ("V")
// the objects to observe, and the buttons of the unit commands. The list is read from the
// file each time the page is shown; a row is tied to the object of the context list by its
// identifier, so unsaved edits on the objects page never make a mark land on another object.
class CObservationPropertyPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMarkColumn = 2;
    static inline const QString kMark = QStringLiteral("V");
    static inline const QString kStartPollingAction = QStringLiteral("Старт опроса");
    static inline const QString kNothingMarked =
        QStringLiteral("Не выбран ни один объект наблюдения !");
    static constexpr int kCascadeStep = 20;

    explicit CObservationPropertyPage(CMainApp& app, QWidget* parent = nullptr);
    // Takes the alarm windows along; no poll thread runs by then (the main window closes only
    // while nothing runs).
    ~CObservationPropertyPage() override;

    // Reads the rows from the objects file; false when it is missing (the list is emptied)
    // or unreadable (reported).
    bool LoadRows();
    void FillList();
    // The object of the context list that a row shows, or -1 when it is not in the list (it
    // was deleted on the objects page and not saved yet).
    int ObjectIndexOfRow(int row) const;
    // The port's alarm window object: the one its channel holds.
    IAlarmWindow* AlarmWindow(int port) const;
    // The port's alarm window object, made on first use and kept as long as the page; the
    // factory of alarm windows that the workstation installs in the context.
    CAlarmDialog* CreateAlarmWindow(int port);
    // Hides the port's alarm window, if the port has one.
    void HideAlarmWindow(int port);

    // "Опрос КВЕРН": shows the alarm windows and starts one poll thread per port with
    // observed objects; refused without a mark or while anything runs.
    void OnStartPolling();
    // "Остановить опрос": after a confirming login, every polled port stops after its cycle.
    void OnStopPolling();

    QTableWidget* m_pObjectList;
    QProgressBar* m_pProgress;
    int m_nCurrentRow = -1;
    QList<ObservationRow> m_arrRows;
    // Where the next window the page opens goes, in screen coordinates.
    int m_nCascadeX = 0;
    int m_nCascadeY = 0;
    // By COM port 1..9; entry 0 is never used.
    std::array<std::unique_ptr<CAlarmDialog>, 10> m_apAlarmWnds;

    // The unit commands; they are wired up together with polling.
    QPushButton* m_pStartPolling;
    QPushButton* m_pStopPolling;
    QPushButton* m_pRequestDate;
    QPushButton* m_pRecorder;
    QPushButton* m_pSetDate;
    QPushButton* m_pWriteByte;
    QPushButton* m_pResetUnits;
    QPushButton* m_pDump;
    QPushButton* m_pClearRecorder;
    QPushButton* m_pJournal;

protected:
    void showEvent(QShowEvent* event) override;
    // Space or Enter on the "Выбор" cell marks the row's object, as a double-click does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnListDoubleClick(int row, int column);
    QPushButton* MakeButton(const QString& caption, const char* name);

    CMainApp& m_app;
};
