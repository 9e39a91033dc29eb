#pragma once

#include "comm/ResultRecords.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class CMainApp;
class QListView;
class QPushButton;
class QTableWidget;

// The windows that show what a unit command brought back. Each is a modeless top-level window
// of its own, holding a snapshot taken when it was made; it never talks to units.
//
// Closing: "Закрыть", the caption's close box and Esc all hide the window and emit Closed
// once, queued, so the owner may delete the window right in its slot.

class CDateTimeRqstResultatesBrowseDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Текущие установки даты/времени");

    // Shows every result, in the given order.
    CDateTimeRqstResultatesBrowseDialog(const QList<ClockResult>& results, QWidget* parent);

    void reject() override;

    QList<ClockResult> m_arrResults;
    QTableWidget* m_pList;
    QPushButton* m_pClose;

signals:
    void Closed();

private:
    bool m_bClosed = false;
};

// The decoded recorder contents of one object, which the operator can save to a text file.
class CJournalBrowseDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kSaveFailure =
        QStringLiteral("Ошибка создания/открытия/записи в файл регистратора !");

    // Keeps the entries of objectId alone, in the given order.
    CJournalBrowseDialog(CMainApp& app, const QList<RecorderEntry>& entries, int objectId,
                         QWidget* parent);

    // Writes the view to path: the object's name, a line of twenty "=", then per entry state,
    // message and time three blanks apart; Windows-1251, CR LF. A file already there is
    // truncated. False after showing the failure message; what was written stays.
    bool SaveTo(const QString& path);

    // "Сохранить": asks for the path (confirming an overwrite), keeps it, and writes there.
    void OnSave();

    void reject() override;

    int m_nObjectId;
    int m_nSlot = -1;
    QString m_strSavedPath;
    QList<RecorderEntry> m_arrEntries;
    QTableWidget* m_pList;
    QPushButton* m_pSave;
    QPushButton* m_pClose;

signals:
    void Closed(int slot);

private:
    // The save dialog, owned by this window; empty when the operator cancelled.
    QString AskSavePath();

    CMainApp& m_app;
    bool m_bClosed = false;
};

// The raw recorder memory of one object, four bytes a row, texts as the dump made them.
class CRgstrDumpBrowseDialog : public QDialog {
    Q_OBJECT

public:
    // Keeps the rows of objectId alone, in the given order.
    CRgstrDumpBrowseDialog(CMainApp& app, const QList<DumpRow>& rows, int objectId,
                           QWidget* parent);

    void reject() override;

    int m_nObjectId;
    int m_nSlot = -1;
    QList<DumpRow> m_arrRows;
    QTableWidget* m_pList;
    QPushButton* m_pClose;

signals:
    void Closed(int slot);

private:
    bool m_bClosed = false;
};

// A journal file's text as the browser shows it: Windows-1251, split on LF with a CR before it
// dropped, no empty line after the last line end. Lines are decoded when asked for, so a
// journal of a million lines costs its bytes and an index, not a million strings.
class JournalLines {
public:
    // Reads the file under a shared lock (writers append whole lines under an exclusive one).
    // A missing file is created empty; a file that is there is never written. Nothing when
    // the file cannot be created, opened or read.
    static std::optional<JournalLines> Read(const QString& path);

    int Count() const { return static_cast<int>(m_lines.size()); }
    // Line index of the file, 0 the first.
    QString Line(int index) const;

private:
    struct Span {
        qsizetype start;
        qsizetype length;
    };
    QByteArray m_bytes;
    std::vector<Span> m_lines;
};

// The lines of an object's journal file, newest (last appended) first. A journal that is not
// there yet is created empty; one that is there is only read, whatever its permissions.
class CLogFileBrowseDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitlePrefix = QStringLiteral("Журнал событий объекта ");
    static inline const QString kReadFailure =
        QStringLiteral("Ошибка открытия/чтения журнального файла ");

    // Reads the journal at once; a failure is shown and leaves the list empty.
    CLogFileBrowseDialog(CMainApp& app, int objectId, QWidget* parent);

    void reject() override;

    int m_nObjectId;
    int m_nSlot = -1;
    // One row per line over a model of the file's lines; row 0 is the file's last line.
    QListView* m_pList;
    QPushButton* m_pClose;

signals:
    void Closed(int slot);

private:
    bool m_bClosed = false;
};
