#pragma once

#include <QFontMetrics>
#include <QPushButton>
#include <QWidget>

// The forms were laid out in dialog units: a quarter of the average character width across,
// an eighth of the line height down. Converting with the widget's own font keeps the
// proportions whatever the font and the screen scaling.
namespace dlu {

inline int X(const QWidget* widget, int units) {
    return units * widget->fontMetrics().averageCharWidth() / 4;
}

inline int Y(const QWidget* widget, int units) {
    return units * widget->fontMetrics().height() / 8;
}

inline QSize Size(const QWidget* widget, int width, int height) {
    return {X(widget, width), Y(widget, height)};
}

// A push button of the form: its size in dialog units, never the default of Enter (the forms
// decide that themselves).
inline QPushButton* Button(QWidget* dialog, const QString& caption, const char* name, int width,
                           int height) {
    auto* button = new QPushButton(caption, dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setMinimumSize(Size(dialog, width, height));
    return button;
}

}  // namespace dlu
