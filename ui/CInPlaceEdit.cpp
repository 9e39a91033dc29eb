/*
 * Turns Enter and Esc in a cell edit into the Committed and Cancelled signals, each carrying the
 * edit itself, and leaves the other keys to QLineEdit.
 */
#include "ui/CInPlaceEdit.h"

#include <QKeyEvent>

CInPlaceEdit::CInPlaceEdit(int controlId, int column, QWidget* page)
    : QLineEdit(page), m_nControlId(controlId), m_nColumn(column) {
    setObjectName(QStringLiteral("edit%1").arg(controlId));
    hide();
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit Committed(this);
            return;
        case Qt::Key_Escape:
            emit Cancelled(this);
            return;
        default:
            QLineEdit::keyPressEvent(event);
    }
}
