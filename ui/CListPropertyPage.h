#pragma once

#include "ui/ReportList.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>

class CInPlaceEdit;
class CMainApp;
class QPushButton;
class QTableWidget;

// What the objects, rules and accounts pages share: a list of the records of one list of the
// context, an edit laid over a clicked cell (stored by the main window on Enter), and
// "Создать", "Сохранить", "Удалить". Nothing is changed while a worker runs.
class CListPropertyPage : public QWidget {
    Q_OBJECT

public:
    struct Column {
        ReportColumn report;
        int nEditId;  // 0: not editable
    };
    // The form's geometry in dialog units: the list's size, each button's size and left edge.
    struct Form {
        QSize listSize;
        QSize buttonSize;
        std::array<int, 3> buttonLeft;
    };

    CListPropertyPage(CMainApp& app, const QList<Column>& columns, const Form& form,
                      QWidget* parent = nullptr);

    // Shows the records again, one row each, and keeps the selected record selected, in the
    // column that was current.
    void RefreshList();
    // Hides an edit after Enter stored its value or Esc dropped it; the list gets the focus.
    void HideInPlaceEdit(CInPlaceEdit* edit);
    CInPlaceEdit* Edit(int controlId) const;
    QList<CInPlaceEdit*> Edits() const { return m_edits; }

    QTableWidget* m_pList;
    QPushButton* m_pCreate;
    QPushButton* m_pSave;
    QPushButton* m_pDelete;
    // The record the edits and "Удалить" act on: the row last made current; -1 at first.
    int m_nSelectedRow = -1;

protected:
    virtual int RecordCount() const = 0;
    virtual QStringList RowTexts(int row) const = 0;
    // The row "Создать" appends before the list is shown again.
    virtual QStringList NewRowTexts() const = 0;
    virtual void CreateRecord() = 0;
    virtual void SaveRecords() = 0;
    virtual void DeleteRecord(int row) = 0;
    // The text an edit opens with over a cell showing cellText.
    virtual QString EditStartText(int column, const QString& cellText) const;
    // Whether "Удалить" selects the first row afterwards (the objects page keeps its place).
    virtual bool SelectsFirstAfterDelete() const { return true; }
    // Fills the list from the context; the pages call it once they are built.
    void ShowInitialContent();
    // F2 or Enter on the list opens the edit of the current cell (or of the first editable
    // column when the current one has none), as a click on it would.
    bool eventFilter(QObject* watched, QEvent* event) override;

    CMainApp& m_app;

private:
    void SelectRow(int row, int column = 0);
    void OnCellClicked(int row, int column);
    CInPlaceEdit* EditOfColumn(int column) const;
    void OnCreate();
    void OnSave();
    void OnDelete();

    QList<CInPlaceEdit*> m_edits;
};
