#pragma once

#include <QDialog>

class CPortChannel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// "Трасса : порт N": the frames the port's line sends and receives, a line each (time in ms,
// direction, address, bytes, meaning, check verdict), newest at the bottom. Tracing is on
// while the window is open; the view keeps the latest lines only, as the channel's ring does.
// "Пауза" freezes the view (frames go on into the ring; those pushed out meanwhile are
// counted), "Очистить" empties both, "Сохранить..." writes the shown lines to a text file.
class CWireTraceDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 200;
    static constexpr int kShownLines = 5000;

    CWireTraceDialog(CPortChannel& channel, QWidget* parent = nullptr);
    ~CWireTraceDialog() override;

    // Takes in the frames recorded since the last refresh, unless paused.
    void Refresh();
    void SetPaused(bool paused);
    void Clear();
    // Writes the shown lines (UTF-8) to the file; false with the reason shown when it cannot.
    bool SaveTo(const QString& path);
    QString ShownText() const;

private:
    void OnSave();

    CPortChannel& m_channel;
    qint64 m_nLastSequence = 0;
    bool m_bPaused = false;
    QPlainTextEdit* m_pView;
    QLabel* m_pStatus;
    QPushButton* m_pPause;
    QPushButton* m_pClear;
    QPushButton* m_pSave;
    QTimer* m_pTimer;
};
