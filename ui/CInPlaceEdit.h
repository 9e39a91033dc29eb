#pragma once

#include <QLineEdit>

// The edit a configuration page lays over a list cell. Enter and Esc are its own: they are
// reported to whoever stores the value (the main window) and never reach the dialog.
class CInPlaceEdit : public QLineEdit {
    Q_OBJECT

public:
    // controlId names the cell rule the main window applies; column is the list column edited.
    CInPlaceEdit(int controlId, int column, QWidget* page);

    int ControlId() const { return m_nControlId; }
    int Column() const { return m_nColumn; }
    // The record the edit was opened over: Enter stores into it, whatever row is selected by
    // then.
    int Row() const { return m_nRow; }
    void SetRow(int row) { m_nRow = row; }

signals:
    void Committed(CInPlaceEdit* edit);
    void Cancelled(CInPlaceEdit* edit);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_nControlId;
    int m_nColumn;
    int m_nRow = -1;
};
