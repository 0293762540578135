/*
 * Adds clearing to the base text field: a trailing button and the Escape key both empty the line
 * edit, and its textChanged signal then hides the button, lays the field out again and passes the
 * new text on. The button's visibility thus follows the text, however it changed.
 */
#include "widgets/search_field.h"

#include "widgets/icon_button.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace pagora {

SearchField::SearchField(QWidget *parent) : TextField(Look::pill, parent) {
    setLeadingIcon(QStringLiteral("search"));
    _clear = setTrailingButton(QStringLiteral("cancel_filled"), QString());
    _clear->setColorRole(ColorRole::onSurfaceVariant);
    _clear->hide();
    setFixedHeight(kHeight);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
        _clear->setVisible(!text.isEmpty());
        arrange();
        emit textChanged(text);
    });
    connect(_clear, &QAbstractButton::clicked, this, [this] {
        lineEdit()->clear();
        lineEdit()->setFocus(Qt::OtherFocusReason);
    });
}

void SearchField::setClearLabel(const QString &label) {
    _clear->setLabel(label);
}

bool SearchField::eventFilter(QObject *watched, QEvent *event) {
    // Escape is consumed only while there is text to clear; on an empty field it goes on to the
    // base class.
    if (watched == lineEdit() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !text().isEmpty()) {
        lineEdit()->clear();
        return true;
    }
    return TextField::eventFilter(watched, event);
}

} // namespace pagora
